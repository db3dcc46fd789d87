// What the copies of one HidDevice share: preparsed data, descriptors, the
// device's hold on the platform (its connection) and a freed report block.
// The last copy to go releases them, once.
#pragma once

#include <hidport/HidDevice.h>
#include <hidport/Usage.h>

#include "Backend.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace hidport::detail {

// One freed report block of the device's input report length, kept for the
// next report of that length (Read's), so that reading reports and deleting
// each before the next is read allocates nothing. Report.cpp makes the
// blocks and decides which are kept.
//
// Lock-free, and safe with reports deleted on any thread while a Read runs on
// another: the field changes only by whole exchanges. Take empties it and
// owns what it held; Keep stores a block and owns (frees) the one it
// replaces. So a block that enters the field leaves it exactly once, to one
// thread, however the calls interleave, and with no compare-and-swap there
// is no ABA. The exchanges acquire and release: what the thread that gave a
// block back did to it (the report's last reads of its bytes, its
// destruction) happens before the next owner writes to it or frees it. A
// report does not outlive its device, so no block comes back after the last
// copy of the device has freed the one kept.
class SpareReportBlock {
public:
    SpareReportBlock() = default;
    SpareReportBlock(const SpareReportBlock&) = delete;
    SpareReportBlock& operator=(const SpareReportBlock&) = delete;
    ~SpareReportBlock() { Free(block.exchange(nullptr, std::memory_order_acquire)); }

    // The block kept, now the caller's; null when none is.
    void* Take() { return block.exchange(nullptr, std::memory_order_acquire); }
    // Keeps a free block, freeing the one kept before.
    void Keep(void* freed) { Free(block.exchange(freed, std::memory_order_acq_rel)); }

private:
    static void Free(void* b) {
        if (b != nullptr) {
            ::operator delete(b);
        }
    }

    std::atomic<void*> block{nullptr};
};

struct DeviceResources {
    DeviceResources() = default;
    DeviceResources(const DeviceResources&) = delete;
    DeviceResources& operator=(const DeviceResources&) = delete;
    // Frees the preparsed data, deletes the descriptors, then lets go of the
    // platform (which disconnects); then the kept report block goes.
    ~DeviceResources();

    PHIDP_PREPARSED_DATA preparsedData = nullptr;
    std::vector<std::unique_ptr<Usage>> descriptors;
    std::unique_ptr<backend::Device, void (*)(backend::Device*)> device{nullptr, nullptr};
    // The platform answered for the path at construction; a path it does not
    // answer for (a plain file, a pipe) never connects.
    bool answersAsHid = false;
    backend::BusType bus = backend::BusType::Unknown;
    int interfaceNumber = -1;
    SpareReportBlock spareReport;
};

// What the library's fronts (built from its objects) use of a HidDevice
// beyond its interface: its hold on the platform, for the backend's calls.
struct DeviceAccess {
    static backend::Device& PlatformDevice(HidDevice& device) { return *device.resources->device; }
};

}  // namespace hidport::detail
