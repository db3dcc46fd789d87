// A reader of the guest's keyboard through hidapi's interface, as hidapi's
// programs read (the shape of bench/device/GuestHarness.h): the device found
// with hid_enumerate and opened by its path, blocking reads into the
// caller's buffer; and the listing case of that interface. Written against <hidapi/hidapi.h> alone, so that it runs
// on any library of that interface.
#pragma once

#include "GuestHarness.h"

#include <hidapi/hidapi.h>

#include <string>

namespace hidport::bench {

// The read device's path as hid_enumerate gives it, once FindHidapiPath has
// found it.
inline std::string hidapiPath;

inline bool FindHidapiPath(std::string& error) {
    hid_device_info* devices = hid_enumerate(kVendor, kReadProduct);
    if (devices != nullptr && devices->path != nullptr) hidapiPath = devices->path;
    hid_free_enumeration(devices);
    if (hidapiPath.empty()) error = "hid_enumerate did not list the read device " + guest.hidrawPath;
    return !hidapiPath.empty();
}

class HidapiReader {
public:
    HidapiReader() = default;
    HidapiReader(const HidapiReader&) = delete;
    HidapiReader& operator=(const HidapiReader&) = delete;
    ~HidapiReader() {
        if (device != nullptr) hid_close(device);
    }
    bool Open() {
        device = hid_open_path(hidapiPath.c_str());
        return device != nullptr;
    }
    bool Read() {
        unsigned char report[64];
        return hid_read(device, report, sizeof report) == kWireReportLength;
    }
    bool ReadWithin() {
        unsigned char report[64];
        return hid_read_timeout(device, report, sizeof report, kReadLimitMs) == kWireReportLength;
    }

private:
    hid_device* device = nullptr;
};

// hid_enumerate(0, 0) of every device, which gives the IDs, and its
// hid_free_enumeration, with state.range(0) devices present.
inline void EnumerateHidapi(benchmark::State& state) {
    if (!guest.Ensure(static_cast<std::size_t>(state.range(0)))) {
        state.SkipWithError("the devices did not appear");
        return;
    }
    std::size_t count = 0;
    for (auto _ : state) {
        hid_device_info* devices = hid_enumerate(0, 0);
        count = 0;
        for (const hid_device_info* device = devices; device != nullptr; device = device->next) {
            benchmark::DoNotOptimize(device->vendor_id);
            ++count;
        }
        hid_free_enumeration(devices);
    }
    state.counters["listed"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace hidport::bench
