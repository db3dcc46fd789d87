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
#include "Descriptors.h"
#include "GuestSupport.h"
#include "MinimalDevice.h"
#include "UhidDevice.h"

#include <hidport/HidDevice.h>

#include <hidapi/hidapi.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The system calls of the reads: read(), write() and the waits (poll(),
// ppoll(), epoll_wait(), epoll_pwait()) are defined here, ahead of the C
// library's, so that the libraries' calls and the plain reader's come
// through them (the fortified entries too); while a thread's `counting` is
// on, each call is counted for that thread (the device's own writes are
// not). The kernel's own count of the thread's read calls (syscr of
// /proc/thread-self/io) is taken beside it, so a call that passes the shim
// still shows. The program is built with hidden symbols, so these are made
// visible: the shared libraries bind to them only through the program's
// dynamic symbols.
#define SHIM extern "C" __attribute__((visibility("default")))
namespace {

struct SystemCalls {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t waits = 0;
};
thread_local bool counting = false;
thread_local SystemCalls calls;

}  // namespace

SHIM ssize_t read(int fd, void* buffer, size_t count) {
    calls.reads += counting;
    return syscall(SYS_read, fd, buffer, count);
}

SHIM ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
    if (count > size) std::abort();
    return read(fd, buffer, count);
}

SHIM ssize_t write(int fd, const void* buffer, size_t count) {
    calls.writes += counting;
    return syscall(SYS_write, fd, buffer, count);
}

SHIM int poll(pollfd* fds, nfds_t count, int timeout) {
    calls.waits += counting;
    return static_cast<int>(syscall(SYS_poll, fds, count, timeout));
}

SHIM int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t size) {
    if (count > size / sizeof *fds) std::abort();
    return poll(fds, count, timeout);
}

SHIM int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    calls.waits += counting;
    // The kernel's timeout is written back, so it gets a copy; _NSIG / 8 is
    // the size of the kernel's signal set.
    timespec left{};
    if (timeout != nullptr) left = *timeout;
    return static_cast<int>(syscall(SYS_ppoll, fds, count, timeout ? &left : nullptr, mask, _NSIG / 8));
}

SHIM int epoll_wait(int epfd, epoll_event* events, int count, int timeout) {
    calls.waits += counting;
    return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, count, timeout, nullptr, _NSIG / 8));
}

SHIM int epoll_pwait(int epfd, epoll_event* events, int count, int timeout, const sigset_t* mask) {
    calls.waits += counting;
    return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, count, timeout, mask, _NSIG / 8));
}

namespace hidport::bench {
namespace {

// The kernel's count of the calling thread's read calls so far (read,
// readv, pread...), or -1 without I/O accounting. Read with one read(), so
// one read of the file's own counts between two looks.
double KernelReads() {
    const int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t got = syscall(SYS_read, fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    const char* at = std::strstr(text, "syscr: ");
    return at != nullptr ? std::strtod(at + 7, nullptr) : -1;
}

// Counts the calling thread's system calls while it lives.
struct Counting {
    Counting() { counting = true; }
    ~Counting() { counting = false; }
};

// The kernel's and the shim's counts of one case's reading thread, from the
// reader's open to the end of its reads.
class CallCount {
public:
    CallCount() : kernelReadsAtStart(KernelReads()) { calls = {}; }

    // The calls counted since, per report, as the case's counters.
    void Report(benchmark::State& state, double reports) const {
        const double kernelReads = KernelReads();
        state.counters["read_calls"] = double(calls.reads) / reports;
        state.counters["wait_calls"] = double(calls.waits) / reports;
        state.counters["write_calls"] = double(calls.writes) / reports;
        if (kernelReadsAtStart >= 0 && kernelReads >= 0) {
            // Less the first look's own read.
            state.counters["syscr"] = (kernelReads - kernelReadsAtStart - 1) / reports;
        }
        calls = {};
    }

private:
    double kernelReadsAtStart;
};

using kerneltest::HidrawNodes;
using kerneltest::UhidDevice;
using kerneltest::WaitUntil;

constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kReadProduct = 0xB002;   // the device every side reads
constexpr std::uint16_t kExtraProduct = 0xB003;  // the others, for enumeration
// Reports queued before a timed batch of reads: well below what the kernel
// keeps for each reader of a hidraw node.
constexpr int kBatch = 16;
// The limit of a time-limited read: far beyond any report's arrival.
constexpr int kReadLimitMs = 1000;
const Bytes kWireReport = KeyboardInput(0);
const auto kWireReportLength = static_cast<ssize_t>(kWireReport.size());

// The uhid devices of the run and the paths of the one that is read.
struct Guest {
    std::unique_ptr<UhidDevice> readDevice;
    std::vector<std::unique_ptr<UhidDevice>> extras;
    std::string hidportPath;
    std::string hidrawPath;

    bool Start(std::string& error) {
        readDevice = UhidDevice::Create(KeyboardDescriptor(), kVendor, kReadProduct, "hidport bench keyboard", error);
        if (!readDevice || !WaitUntil([] { return HidrawNodes(kVendor, kReadProduct).size() == 1; })) {
            error = "the read device did not appear: " + error;
            return false;
        }
        std::vector<std::string> paths;
        HidDevice::DevicePaths(paths);
        for (std::string& path : paths) {
            if (HidDevice(path).ProductId() == kReadProduct) {
                hidportPath = path;
            }
        }
        hidrawPath = "/dev/" + HidrawNodes(kVendor, kReadProduct).front();
        if (hidportPath.empty()) {
            error = "hidport did not list the read device " + hidrawPath;
            return false;
        }
        return true;
    }

    // Makes or removes extra devices until `devices` are present in all.
    bool Ensure(std::size_t devices) {
        const std::size_t wanted = devices - 1;
        std::string error;
        while (extras.size() < wanted) {
            extras.push_back(
                UhidDevice::Create(KeyboardDescriptor(), kVendor, kExtraProduct, "hidport bench extra", error));
            if (!extras.back()) {
                extras.pop_back();
                return false;
            }
        }
        extras.resize(wanted);
        return WaitUntil([wanted] { return HidrawNodes(kVendor, kExtraProduct).size() == wanted; });
    }
};

Guest guest;

// The readers, behind one shape: Open, then Read one report, waiting
// without limit (Read) or at most kReadLimitMs (ReadWithin).
class HidportReader {
public:
    bool Open() {
        device = std::make_unique<HidDevice>(guest.hidportPath);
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

// hidapi as its programs use it: the node opened by path, blocking reads into
// the caller's buffer.
class HidapiReader {
public:
    ~HidapiReader() {
        if (device != nullptr) hid_close(device);
    }
    bool Open() {
        device = hid_open_path(guest.hidrawPath.c_str());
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

// An input report made by the device, then taken by the reader.
template <class Reader>
void ReadRoundTrip(benchmark::State& state) {
    Reader reader;
    if (!reader.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    const CallCount count;
    for (auto _ : state) {
        bool arrived = guest.readDevice->Input(kWireReport);
        if (arrived) {
            const Counting counted;  // the read's calls, not the device's write
            arrived = reader.Read();
        }
        if (!arrived) {
            state.SkipWithError("the report did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    count.Report(state, double(state.iterations()));
}

// kBatch reports already queued in the kernel, then taken by the reader:
// only the reads are timed.
template <class Reader>
void ReadQueued(benchmark::State& state) {
    Reader reader;
    if (!reader.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    const CallCount count;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            guest.readDevice->Input(kWireReport);
        }
        const auto start = std::chrono::steady_clock::now();
        const Counting counted;
        for (int i = 0; i < kBatch; ++i) {
            if (!reader.Read()) {
                state.SkipWithError("a report did not arrive");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    count.Report(state, double(state.iterations() * kBatch));
}

// The reader's own CPU time per report while a device sends a report every
// `interval` from another thread, the reader waiting for each one that has
// not arrived yet.
template <class Reader, bool (Reader::*read)()>
void Device(benchmark::State& state, std::chrono::microseconds interval) {
    Reader reader;
    if (!reader.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    const CallCount count;
    std::atomic<bool> stop{false};
    std::thread device([&stop, interval] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            next += interval;
            std::this_thread::sleep_until(next);
            guest.readDevice->Input(kWireReport);
        }
    });
    // Timed in batches, so that the clock's own system calls weigh little.
    for (auto _ : state) {
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        bool arrived = true;
        {
            const Counting counted;
            for (int i = 0; i < kBatch && arrived; ++i) {
                arrived = (reader.*read)();
            }
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        if (!arrived) {
            state.SkipWithError("a report did not arrive");
            break;
        }
        state.SetIterationTime(double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) * 1e-9);
    }
    stop.store(true);
    device.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
    count.Report(state, double(state.iterations() * kBatch));
}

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

// With hidapi: hid_enumerate of every device, which gives the IDs.
void EnumerateWithIdsHidapi(benchmark::State& state) {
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
    Listed(state, count);
}

// The console's output (no colours: it comes through the guest's serial
// console), then the same runs as JSON between two marker lines, as the
// console is all the host sees of the guest.
class ConsoleAndJsonReporter : public benchmark::ConsoleReporter {
public:
    ConsoleAndJsonReporter() : ConsoleReporter(OO_Tabular) { json.SetOutputStream(&jsonText); }

    bool ReportContext(const Context& context) override {
        json.ReportContext(context);
        return ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        json.ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        json.Finalize();
        std::printf("HIDPORT-BENCH-JSON-BEGIN\n%s\nHIDPORT-BENCH-JSON-END\n", jsonText.str().c_str());
        std::fflush(stdout);
    }

private:
    benchmark::JSONReporter json;
    std::ostringstream jsonText;
};

// The device cases: their name, the device's report interval, and the
// batches of kBatch reports a repetition reads (about half a second).
struct DeviceRate {
    const char* name;
    std::chrono::microseconds interval;
    benchmark::IterationCount batches;
};
constexpr DeviceRate kRates[] = {
    {"Device125Hz", std::chrono::microseconds(8000), 4},
    {"Device1kHz", std::chrono::microseconds(1000), 32},
    {"Device8kHz", std::chrono::microseconds(125), 250},
};

// Every read case of one side.
template <class Reader>
void RegisterReads(const std::string& side) {
    benchmark::RegisterBenchmark((side + "/ReadRoundTrip").c_str(), ReadRoundTrip<Reader>)->UseRealTime();
    benchmark::RegisterBenchmark((side + "/ReadQueued").c_str(), ReadQueued<Reader>)->UseManualTime();
    // Thread CPU time, not wall time: the device's pace sets the latter.
    for (const DeviceRate& rate : kRates) {
        benchmark::RegisterBenchmark((side + "/" + rate.name).c_str(), Device<Reader, &Reader::Read>, rate.interval)
            ->Iterations(rate.batches)
            ->UseManualTime();
        benchmark::RegisterBenchmark((side + "/" + rate.name + "Within").c_str(), Device<Reader, &Reader::ReadWithin>,
                                     rate.interval)
            ->Iterations(rate.batches)
            ->UseManualTime();
    }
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
        benchmark::RegisterBenchmark("hidapi/EnumerateWithIds", EnumerateWithIdsHidapi)->Arg(devices)->UseRealTime();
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
    const bool woke = WaitUntil([&] { return returned.load(); }, 1000);
    if (!woke) {
        guest.readDevice->Input(kWireReport);  // so that the reader ends
    }
    reader.join();
    if (!woke) error = "Disconnect did not wake a waiting Read";
    return woke;
}

bool ContractHolds(std::string& error) {
    HidDevice device(guest.hidportPath);
    if (!device.Connect()) {
        error = "hidport did not connect " + guest.hidportPath;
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
    if (hid_init() != 0 || !hidport::bench::guest.Start(error) || !hidport::bench::ContractHolds(error)) {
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
