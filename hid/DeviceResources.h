// What the copies of one HidDevice share: preparsed data, descriptors, the two
// connection handles, the two events, the connection flag and a freed report
// block. The last copy to go releases them, once.
#pragma once

#include <hidport/Usage.h>

#include "Platform.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace hidport::detail {

// Closes a handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    HANDLE Get() const { return handle; }
    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};

// A handle for queries only (access 0), as construction opens it.
inline HANDLE OpenQueryHandle(const std::string& path) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One connection handle that a transfer on another thread may be using.
//
// A transfer borrows the handle for its whole length: the field then holds a
// marker instead of the handle, so Disconnect cannot close the handle under a
// pending transfer. Disconnect empties the field (and, when the handle is lent,
// wakes the borrower, who cancels its transfer, waits for the cancellation and
// closes the handle itself). Every step is one atomic exchange, so the handle
// is closed exactly once, by whoever held it last.
class HandleSlot {
public:
    HandleSlot() = default;
    HandleSlot(const HandleSlot&) = delete;
    HandleSlot& operator=(const HandleSlot&) = delete;
    ~HandleSlot() { Close(); }

    // Stores a newly opened handle (or INVALID_HANDLE_VALUE), closing any
    // handle the field held before.
    void Fill(HANDLE handle);
    // True when the field holds a handle, lent or not.
    bool IsOpen() const { return value.load() != INVALID_HANDLE_VALUE; }
    // Takes the handle for one transfer; INVALID_HANDLE_VALUE when there is
    // none to take (not open, or already lent).
    HANDLE Borrow();
    // True while the handle taken by Borrow is still this field's.
    bool StillLent() const { return value.load() == Lent(); }
    // Ends a borrow: puts the handle back, or closes it when the field was
    // emptied or refilled meanwhile.
    void GiveBack(HANDLE handle);
    // Empties the field, closing the handle unless it is lent. True when it
    // was lent: the borrower then closes it.
    bool Close();

private:
    static HANDLE Lent();
    static bool IsHandle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != Lent(); }

    std::atomic<HANDLE> value{INVALID_HANDLE_VALUE};
};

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
    // Frees the preparsed data, deletes the descriptors, disconnects, closes
    // the write event, then the read event; then the kept report block goes.
    ~DeviceResources();

    // Wakes a Read waiting on readEvent, closes both handles.
    void Disconnect();

    PHIDP_PREPARSED_DATA preparsedData = nullptr;
    std::vector<std::unique_ptr<Usage>> descriptors;
    HandleSlot readHandle;
    HandleSlot writeHandle;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    std::atomic<bool> connected{false};
    // The HID class library answered for the path at construction; a path
    // it does not answer for (a plain file, a pipe) never connects.
    bool answersAsHid = false;
    SpareReportBlock spareReport;
};

}  // namespace hidport::detail
