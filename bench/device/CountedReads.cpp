// Reads input reports of a uhid keyboard in the kernel guest through one
// reader, for callgrind to count the instructions of each read:
//
//   hidport_counted_reads SIDE N
//
// SIDE is hidport (HidDevice::Read through libhidport.so), hidapi (Debian's
// hid_read), minimal (MinimalDevice.h, the floor of HidDevice's contract)
// or hidraw (a plain read()). Each read and the delete of its report run in
// a function of their own, counted_read_SIDE, which callgrind counts alone
// (--collect-atstart=no --toggle-collect=counted_read_*). In turn:
//   queued   N reports, 16 at a time queued in the kernel, then read;
//   waiting  N reports, each sent by another thread 5 ms after the reader
//            has begun its read, so that every read waits for its report;
// each twice, with a callgrind dump after each N reads, named
// MODE-1 and MODE-2. The second dump of a mode is the cost of N reads once
// the first N have paid for what is done once (the libraries' first calls,
// the lazy binding, the report block): bench/device/callgrind-guest divides
// it by N. Outside callgrind the dumps do nothing.
#include "Descriptors.h"
#include "GuestSupport.h"
#include "MinimalDevice.h"
#include "UhidDevice.h"

#include <hidport/HidDevice.h>

#include <hidapi/hidapi.h>
#include <valgrind/callgrind.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using hidport::bench::Bytes;
using hidport::bench::MinimalDevice;

constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kProduct = 0xB004;
constexpr int kBatch = 16;  // well below what the kernel keeps per reader
const Bytes kWireReport = hidport::bench::KeyboardInput(0);
const auto kWireReportLength = static_cast<int>(kWireReport.size());

// The readers; only the chosen one is opened.
std::unique_ptr<HidDevice> hidportDevice;
hid_device* hidapiDevice = nullptr;
MinimalDevice minimalDevice;
int hidrawFd = -1;

}  // namespace

// One read each, and the delete of its report: what callgrind counts.
extern "C" {
__attribute__((noinline)) bool counted_read_hidport() {
    const std::unique_ptr<HidDevice::Report> report(hidportDevice->Read());
    return report != nullptr;
}
__attribute__((noinline)) bool counted_read_hidapi() {
    unsigned char report[64];
    return hid_read(hidapiDevice, report, sizeof report) == kWireReportLength;
}
__attribute__((noinline)) bool counted_read_minimal() {
    MinimalDevice::Report* report = minimalDevice.Read();
    const bool taken = report != nullptr;
    minimalDevice.Delete(report);
    return taken;
}
__attribute__((noinline)) bool counted_read_hidraw() {
    unsigned char report[64];
    return read(hidrawFd, report, sizeof report) == kWireReportLength;
}
}

namespace {

// Opens the node through SIDE; the reader's read, or null.
bool (*Open(const std::string& side, const std::string& hidrawPath))() {
    if (side == "hidport") {
        std::vector<std::string> paths;
        HidDevice::DevicePaths(paths);
        for (const std::string& path : paths) {
            auto device = std::make_unique<HidDevice>(path);
            if (device->ProductId() == kProduct && device->Connect()) {
                hidportDevice = std::move(device);
                return counted_read_hidport;
            }
        }
    } else if (side == "hidapi") {
        hidapiDevice = hid_open_path(hidrawPath.c_str());
        if (hidapiDevice != nullptr) return counted_read_hidapi;
    } else if (side == "minimal") {
        if (minimalDevice.Open(hidrawPath.c_str())) return counted_read_minimal;
    } else if (side == "hidraw") {
        hidrawFd = open(hidrawPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (hidrawFd >= 0) return counted_read_hidraw;
    }
    return nullptr;
}

bool Queued(hidport::tool::UhidDevice& device, bool (*readOne)(), int reports) {
    for (int done = 0; done < reports; done += kBatch) {
        for (int i = 0; i < kBatch; ++i) {
            if (!device.Input(kWireReport)) return false;
        }
        for (int i = 0; i < kBatch; ++i) {
            if (!readOne()) return false;
        }
    }
    return true;
}

// Each report is sent 5 ms after the reader said it begins its read, which
// is far longer than a read takes to reach its wait, even under callgrind.
bool Waiting(hidport::tool::UhidDevice& device, bool (*readOne)(), int reports) {
    std::atomic<int> begun{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int sent = 0; sent < reports && !stop.load(); ++sent) {
            while (begun.load() <= sent && !stop.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            device.Input(kWireReport);
        }
    });
    bool read = true;
    for (int i = 0; i < reports && read; ++i) {
        begun.store(i + 1);
        read = readOne();
    }
    stop.store(true);
    feeder.join();
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    const int reports = argc == 3 ? std::atoi(argv[2]) : 0;
    if (reports <= 0 || reports % kBatch != 0) {
        std::fprintf(stderr, "usage: %s hidport|hidapi|minimal|hidraw N (N a multiple of %d)\n", argv[0], kBatch);
        return 2;
    }
    const std::string side = argv[1];
    std::string error;
    auto device = hidport::tool::UhidDevice::Create(hidport::bench::KeyboardDescriptor(), kVendor, kProduct,
                                                    "hidport counted reads", error);
    if (!device || !hidport::kerneltest::WaitUntil(
                       [] { return hidport::kerneltest::HidrawNodes(kVendor, kProduct).size() == 1; })) {
        std::fprintf(stderr, "counted reads: the device did not appear %s\n", error.c_str());
        return 1;
    }
    const std::string hidrawPath = "/dev/" + hidport::kerneltest::HidrawNodes(kVendor, kProduct).front();
    bool (*readOne)() = Open(side, hidrawPath);
    if (readOne == nullptr) {
        std::fprintf(stderr, "counted reads: %s did not open %s\n", side.c_str(), hidrawPath.c_str());
        return 1;
    }
    struct Mode {
        const char* name;
        bool (*run)(hidport::tool::UhidDevice&, bool (*)(), int);
    };
    for (const Mode& mode : {Mode{"queued", Queued}, Mode{"waiting", Waiting}}) {
        for (int half = 1; half <= 2; ++half) {
            if (!mode.run(*device, readOne, reports)) {
                std::fprintf(stderr, "counted reads: %s: a %s read failed\n", side.c_str(), mode.name);
                return 1;
            }
            const std::string dump = std::string(mode.name) + "-" + std::to_string(half);
            CALLGRIND_DUMP_STATS_AT(dump.c_str());
        }
    }
    std::printf("counted reads: %s read 4 x %d reports\n", side.c_str(), reports);
    if (hidapiDevice != nullptr) hid_close(hidapiDevice);
    hidportDevice.reset();
    return 0;
}
