// hidport against its peer and the kernel's own cost inside the kernel guest,
// on the same uhid devices, linked as users link it (libhidport.so). Four
// readers of one hidraw node:
//   hidport  HidDevice::Read() and Read(1000)
//   hidapi   Debian's libhidapi-hidraw: hid_read and hid_read_timeout(1000)
//   minimal  MinimalDevice.h: the least a program keeping HidDevice's read
//            contract does (a new report per Read, Disconnect wakes a Read)
//   hidraw   a plain read() of the node (poll() first for a limited wait)
// each in the same cases: a report made and then read, 16 reports queued
// and read, and a device that sends at 125 Hz, 1 kHz and 8 kHz from another
// thread while the reader waits for each report. The device listing runs
// beside them (DevicePaths, hid_enumerate, a walk of /sys/class/hidraw).
// Each case runs once per side, alternated by running with
// --benchmark_enable_random_interleaving and repetitions. After the usual
// output it prints the same runs as JSON between two marker lines, from
// which bench/device/guest-ratios makes the tables (run-guest-bench runs
// both).
#include "GuestHarness.h"
#include "HidapiReader.h"
#include "MinimalDevice.h"

#include <hidport/HidDevice.h>

#include <hidapi/hidapi.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hidport::bench {
namespace {

// The read device's path as hidport lists it.
std::string hidportPath;

bool FindHidportPath(std::string& error) {
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    for (std::string& path : paths) {
        if (HidDevice(path).ProductId() == kReadProduct) {
            hidportPath = path;
            return true;
        }
    }
    error = "hidport did not list the read device " + guest.hidrawPath;
    return false;
}

// The readers (the shape of GuestHarness.h).
class HidportReader {
public:
    bool Open() {
        device = std::make_unique<HidDevice>(hidportPath);
        return device->Connect();
    }
    bool Read() {
        const std::unique_ptr<HidDevice::Report> report(device->Read());
        return report != nullptr;
    }
    bool ReadWithin() {
        const std::unique_ptr<HidDevice::Report> report(device->Read(kReadLimitMs));
        return report != nullptr;
    }

private:
    std::unique_ptr<HidDevice> device;
};

// The least a program that keeps HidDevice's read contract does.
class MinimalReader {
public:
    bool Open() { return device.Open(guest.hidrawPath.c_str()); }
    bool Read() { return Take(device.Read()); }
    bool ReadWithin() { return Take(device.Read(kReadLimitMs)); }

private:
    bool Take(MinimalDevice::Report* report) {
        const bool taken = report != nullptr && report->length == std::size_t(kWireReportLength) + 1;
        device.Delete(report);
        return taken;
    }
    MinimalDevice device;
};

// The kernel's own cost: one read() of the node's hidraw fd per report (for
// a limited wait, poll() first), what a program on hidraw alone does.
class HidrawReader {
public:
    ~HidrawReader() {
        if (fd >= 0) close(fd);
    }
    bool Open() {
        fd = open(guest.hidrawPath.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0;
    }
    bool Read() {
        unsigned char report[64];
        return read(fd, report, sizeof report) == kWireReportLength;
    }
    bool ReadWithin() {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, kReadLimitMs) == 1 && Read();
    }

private:
    int fd = -1;
};

void Listed(benchmark::State& state, std::size_t count) {
    state.counters["listed"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations());
}

// The paths of all present devices.
void EnumerateHidport(benchmark::State& state) {
    if (!guest.Ensure(static_cast<std::size_t>(state.range(0)))) {
        state.SkipWithError("the devices did not appear");
        return;
    }
    std::vector<std::string> paths;
    for (auto _ : state) {
        paths.clear();
        HidDevice::DevicePaths(paths);
    }
    Listed(state, paths.size());
}

// The kernel's listing: the names in /sys/class/hidraw, and with
// `withIds` each node's device uevent too, which holds its bus, vendor and
// product IDs.
std::size_t ListHidraw(bool withIds) {
    std::size_t count = 0;
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        ++count;
        if (withIds) {
            const std::string uevent = std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent";
            const int fd = open(uevent.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char text[512];
                benchmark::DoNotOptimize(read(fd, text, sizeof text));
                close(fd);
            }
        }
    }
    closedir(dir);
    return count;
}

void EnumerateHidraw(benchmark::State& state, bool withIds) {
    if (!guest.Ensure(static_cast<std::size_t>(state.range(0)))) {
        state.SkipWithError("the devices did not appear");
        return;
    }
    std::size_t count = 0;
    for (auto _ : state) {
        count = ListHidraw(withIds);
    }
    Listed(state, count);
}

// The paths with vendor and product IDs: with hidport, DevicePaths and a
// HidDevice for each path.
void EnumerateWithIdsHidport(benchmark::State& state) {
    if (!guest.Ensure(static_cast<std::size_t>(state.range(0)))) {
        state.SkipWithError("the devices did not appear");
        return;
    }
    std::vector<std::string> paths;
    for (auto _ : state) {
        paths.clear();
        HidDevice::DevicePaths(paths);
        for (std::string& path : paths) {
            HidDevice device(path);
            benchmark::DoNotOptimize(device.VendorId());
        }
    }
    Listed(state, paths.size());
}

// Wall-clock time throughout, but for the device cases: the kernel's part of
// a read or an enumeration counts as much as the library's.
void Register() {
    RegisterReads<HidportReader>("hidport");
    RegisterReads<HidapiReader>("hidapi");
    RegisterReads<MinimalReader>("minimal");
    RegisterReads<HidrawReader>("hidraw");
    for (int devices : {1, 16}) {
        benchmark::RegisterBenchmark("hidport/Enumerate", EnumerateHidport)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidraw/Enumerate", EnumerateHidraw, false)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidport/EnumerateWithIds", EnumerateWithIdsHidport)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidapi/EnumerateWithIds", EnumerateHidapi)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidraw/EnumerateWithIds", EnumerateHidraw, true)->Arg(devices)->UseRealTime();
    }
}

// One Read, its report deleted.
void ReadOnce(HidDevice& device) { std::unique_ptr<HidDevice::Report>(device.Read()); }
void ReadOnce(MinimalDevice& device) { device.Delete(device.Read()); }

// Disconnect from another thread ends a Read that waits, for the two sides
// that promise it: a run whose readers do not keep the contract compares
// nothing.
template <class Device>
bool DisconnectWakesRead(Device& device, std::string& error) {
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        ReadOnce(device);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device.Disconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool woke = returned.load();
    if (!woke) {
        guest.readDevice->Input(kWireReport);  // so that the reader ends
    }
    reader.join();
    if (!woke) error = "Disconnect did not wake a waiting Read";
    return woke;
}

bool ContractHolds(std::string& error) {
    HidDevice device(hidportPath);
    if (!device.Connect()) {
        error = "hidport did not connect " + hidportPath;
        return false;
    }
    MinimalDevice minimal;
    if (!minimal.Open(guest.hidrawPath.c_str())) {
        error = "the minimal reader did not open " + guest.hidrawPath;
        return false;
    }
    std::string which;
    if (!DisconnectWakesRead(device, which) || !DisconnectWakesRead(minimal, which)) {
        error = which;
        return false;
    }
    return true;
}

}  // namespace
}  // namespace hidport::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (FILE* clock = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r")) {
        char name[64] = "";
        if (std::fgets(name, sizeof name, clock) != nullptr) {
            std::printf("guest clock source: %s", name);
        }
        std::fclose(clock);
    }
    std::printf("hidapi: %s\n", hid_version_str());
    std::string error;
    if (hid_init() != 0 || !hidport::bench::guest.Start(error) || !hidport::bench::FindHidportPath(error) ||
        !hidport::bench::FindHidapiPath(error) || !hidport::bench::ContractHolds(error)) {
        std::fprintf(stderr, "guest bench: %s\n", error.c_str());
        return 1;
    }
    hidport::bench::Register();
    hidport::bench::ConsoleAndJsonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    hid_exit();
    hidport::bench::guest = {};
    return 0;
}
