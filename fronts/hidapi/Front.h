// The pieces of the hidapi front that its two sources share: the open
// device, its failure messages, and the enumeration entries.
#pragma once

#include <hidapi/hidapi.h>

#include <hidport/HidDevice.h>

#include "RawNode.h"
#include "ReportLengths.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hidport::backend {
struct Device;
}

namespace hidport::hidapi {

// One failure message: set by a failing call, cleared by a succeeding one.
class ErrorText {
public:
    // Without a failure to clear, no lock: the read path calls this for
    // every report.
    void Clear() {
        if (failed.load(std::memory_order_acquire)) {
            ClearFailure();
        }
    }
    void Set(const std::wstring& message) {
        std::lock_guard<std::mutex> lock(mutex);
        text = message;
        failed.store(true, std::memory_order_release);
    }
    static const wchar_t kSuccess[];
    const wchar_t* Get() {
        std::lock_guard<std::mutex> lock(mutex);
        return failed.load(std::memory_order_acquire) ? text.c_str() : kSuccess;
    }

private:
    [[gnu::noinline]] void ClearFailure() {
        std::lock_guard<std::mutex> lock(mutex);
        failed.store(false, std::memory_order_release);
    }

    std::mutex mutex;
    std::wstring text;
    std::atomic<bool> failed{false};
};

// The failures of calls without a device, per thread.
ErrorText& GlobalError();

std::wstring Widen(const std::string& utf8);

// The present collections whose IDs match (0: any), nodes in hidapi's order
// (by sysfs path; hidport's virtual devices after the hidraw nodes), each
// node's collections in descriptor order; NULL, with GlobalError set, for
// none. `collectionPaths`: each entry has its collection's own path instead
// of its node's.
hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId, bool collectionPaths);

// The entry of the collection `device` is on, with `path` as its path.
hid_device_info* MakeInfo(const std::string& path, const HidDevice& device);

void FreeInfo(hid_device_info* info);

// A collection of an open device: its HidDevice and the report IDs it moves.
struct Collection {
    explicit Collection(const std::string& path) : device(path) {}
    HidDevice device;
    HIDP_CAPS caps{};
    std::vector<unsigned char> outputIds;
    std::vector<unsigned char> featureIds;
    std::vector<unsigned char> inputIds;
};

}  // namespace hidport::hidapi

// An open device: a node (all of its collections) or one collection.
struct hid_device_ {
    std::string node;      // the node's path
    std::string infoPath;  // the path the device's entry names
    std::vector<std::unique_ptr<hidport::hidapi::Collection>> collections;

    // What the first call that needs them reads (opening reads neither): the
    // report descriptor with its reports' lengths, and the device's entry.
    const hidport::hidapi::ReportLengths& Lengths();
    const std::vector<unsigned char>& Descriptor();
    hid_device_info* Info();

    // The connection of the one collection, when the device is one with
    // input reports: the read's straight way.
    hidport::backend::Device* onlyReader = nullptr;

    std::atomic<bool> nonblocking{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> gone{false};
    std::atomic<int> users{0};
    std::size_t nextCollection = 0;  // where a read of several collections looks first

    // The node itself, for the reports hidport's model does not move.
    std::unique_ptr<hidport::hidapi::RawNode> raw;

    hidport::hidapi::ErrorText error;
    hidport::hidapi::ErrorText readError;

    ~hid_device_();

private:
    // Set once what they guard is made (std::call_once would write two
    // thread-locals on every read).
    std::mutex firstUse;
    std::atomic<bool> descriptorRead{false};
    std::vector<unsigned char> descriptor;
    hidport::hidapi::ReportLengths lengths;
    std::atomic<bool> infoMade{false};
    hid_device_info* info = nullptr;

public:
    // The collection that moves reports of this type and ID; null for none.
    hidport::hidapi::Collection* ForReport(HIDP_REPORT_TYPE type, unsigned char id);
};
