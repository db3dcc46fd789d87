// hidport against the kernel's own cost inside the kernel guest, on the same
// uhid devices: hidport's Read against a plain read() of the node's hidraw
// fd, and its device listing against a walk of /sys/class/hidraw. Each case
// runs once per side, alternated by running with
// --benchmark_enable_random_interleaving and repetitions. After the usual
// output it prints the same runs as JSON between two marker lines, from
// which bench/device/guest-ratios makes the tables of medians and ratios
// (run-guest-bench runs both).
#include "Descriptors.h"
#include "GuestSupport.h"
#include "UhidDevice.h"

#include <hidport/HidDevice.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The system calls of the reads: read(), write() and poll() are defined here,
// ahead of the C library's, so that the library's calls and the plain
// reader's come through them; while a thread's `counting` is on, each call
// is counted for that thread (the device's own writes are not).
namespace {

struct SystemCalls {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t polls = 0;
};
thread_local bool counting = false;
thread_local SystemCalls calls;

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    calls.reads += counting;
    return syscall(SYS_read, fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    calls.writes += counting;
    return syscall(SYS_write, fd, buffer, count);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    calls.polls += counting;
    return static_cast<int>(syscall(SYS_poll, fds, count, timeout));
}

namespace hidport::bench {
namespace {

// Counts the calling thread's system calls while it lives.
struct Counting {
    Counting() { counting = true; }
    ~Counting() { counting = false; }
};

// The calls counted so far on this thread, per report, as the case's counters.
void CountCalls(benchmark::State& state, double reports) {
    state.counters["read_calls"] = double(calls.reads) / reports;
    state.counters["poll_calls"] = double(calls.polls) / reports;
    state.counters["write_calls"] = double(calls.writes) / reports;
    calls = {};
}

using kerneltest::HidrawNodes;
using kerneltest::UhidDevice;
using kerneltest::WaitUntil;

constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kReadProduct = 0xB002;   // the device both sides read
constexpr std::uint16_t kExtraProduct = 0xB003;  // the others, for enumeration
// Reports queued before a timed batch of reads: well below what the kernel
// keeps for each reader of a hidraw node.
constexpr int kBatch = 16;
// The limit of a time-limited read: far beyond any report's arrival.
constexpr int kReadLimitMs = 1000;
// The fast device's report interval: 8 kHz, USB's fastest polling.
constexpr auto kFastInterval = std::chrono::microseconds(125);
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
// without limit (Read) or at most a second (ReadWithin).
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

// Where a reader puts each report: the plain reader's buffer on its stack.
struct StackBuffer {
    template <class ReadInto>
    static bool Take(ReadInto readInto) {
        unsigned char report[64];
        return readInto(report, sizeof report);
    }
};

// What every Read must do beside the read(), with no code of hidport: hand
// out a new report, which the caller deletes. That is one heap block laid
// out as a Report's (the object, its bytes' holders count, aligned as
// operator new aligns, then the input report: byte 0 the report ID, the
// node's report after it), allocated before the read() into it and freed
// after. With `Clock`, also the one look at the monotonic clock a read
// makes (to know when a full drain of its node is due).
template <bool Clock>
struct ReportBlock {
    static constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    static constexpr std::size_t kBytesAt = (sizeof(HidDevice::Report) + kAlign - 1) / kAlign * kAlign + kAlign;

    template <class ReadInto>
    static bool Take(ReadInto readInto) {
        if constexpr (Clock) {
            benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        }
        auto* block = static_cast<unsigned char*>(::operator new(kBytesAt + 1 + kWireReport.size()));
        unsigned char* bytes = block + kBytesAt;
        bytes[0] = 0;  // the keyboard's reports are unnumbered
        const bool taken = readInto(bytes + 1, kWireReport.size());
        ::operator delete(block);
        return taken;
    }
};

// The kernel's own cost: one read() of the node's hidraw fd per report (for
// a limited wait, poll() first), what a program on hidraw alone does; the
// report goes where `Into` puts it.
template <class Into = StackBuffer>
class HidrawReader {
public:
    ~HidrawReader() {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool Open() {
        fd = open(guest.hidrawPath.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0;
    }
    bool Read() {
        return Into::Take(
            [this](unsigned char* out, std::size_t size) { return read(fd, out, size) == kWireReportLength; });
    }
    bool ReadWithin() {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, kReadLimitMs) == 1 && Read();
    }

protected:
    int Fd() const { return fd; }

private:
    int fd = -1;
};

// The system calls a waiting Read needs at least: one poll() of the node's
// fd beside `Quiet` fds that stay quiet (two as the read's event and its
// queue's signal do; one as the event alone would), then the read(). Not
// hidport: the kernel's cost of that shape.
template <int Quiet, class Into = StackBuffer>
class HidrawPollReader : public HidrawReader<Into> {
public:
    HidrawPollReader() {
        for (int& quiet : quiets) {
            quiet = -1;
        }
    }
    ~HidrawPollReader() {
        for (int quiet : quiets) {
            if (quiet >= 0) {
                close(quiet);
            }
        }
    }
    bool Open() {
        for (int& quiet : quiets) {
            quiet = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (quiet < 0) {
                return false;
            }
        }
        return HidrawReader<Into>::Open();
    }
    bool ReadWithin() {
        pollfd fds[Quiet + 1];
        for (int i = 0; i < Quiet; ++i) {
            fds[i] = {quiets[i], POLLIN, 0};
        }
        fds[Quiet] = {this->Fd(), POLLIN, 0};
        return poll(fds, Quiet + 1, kReadLimitMs) == 1 && this->Read();
    }

private:
    int quiets[Quiet];
};

// An input report made by the device, then taken by the reader.
template <class Reader>
void ReadRoundTrip(benchmark::State& state) {
    Reader reader;
    if (!reader.Open()) {
        state.SkipWithError("open failed");
        return;
    }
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
    CountCalls(state, double(state.iterations()));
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
    CountCalls(state, double(state.iterations() * kBatch));
}

// The reader's own CPU time per report while a device sends a report every
// kFastInterval from another thread, the reader waiting for each one that
// has not arrived yet.
template <class Reader, bool (Reader::*read)()>
void FastDevice(benchmark::State& state) {
    Reader reader;
    if (!reader.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread device([&stop] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            next += kFastInterval;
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
    CountCalls(state, double(state.iterations() * kBatch));
}

// What one reading of the monotonic clock costs in this guest (a read
// looks at it once, to know when a full drain of its node is due).
void ClockNow(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
    state.SetItemsProcessed(state.iterations());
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

// Wall-clock time throughout: the kernel's part of a read or an enumeration
// counts as much as the library's.
void Register() {
    using Floor = HidrawReader<ReportBlock<false>>;
    using FloorWithClock = HidrawReader<ReportBlock<true>>;
    using PollFloor = HidrawPollReader<2, ReportBlock<false>>;
    using PollFloorWithClock = HidrawPollReader<2, ReportBlock<true>>;
    benchmark::RegisterBenchmark("hidport/ReadRoundTrip", ReadRoundTrip<HidportReader>)->UseRealTime();
    benchmark::RegisterBenchmark("hidraw/ReadRoundTrip", ReadRoundTrip<HidrawReader<>>)->UseRealTime();
    benchmark::RegisterBenchmark("hidraw/ReadRoundTripWithReportBlock", ReadRoundTrip<Floor>)->UseRealTime();
    benchmark::RegisterBenchmark("hidraw/ReadRoundTripWithReportBlockAndClock", ReadRoundTrip<FloorWithClock>)
        ->UseRealTime();
    benchmark::RegisterBenchmark("hidport/ReadQueued", ReadQueued<HidportReader>)->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/ReadQueued", ReadQueued<HidrawReader<>>)->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/ReadQueuedWithReportBlock", ReadQueued<Floor>)->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/ReadQueuedWithReportBlockAndClock", ReadQueued<FloorWithClock>)
        ->UseManualTime();
    // Thread CPU time, not wall time: the device's pace sets the latter.
    benchmark::RegisterBenchmark("hidport/FastDevice", FastDevice<HidportReader, &HidportReader::Read>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/FastDevice", FastDevice<HidrawReader<>, &HidrawReader<>::Read>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidport/FastDeviceWithin", FastDevice<HidportReader, &HidportReader::ReadWithin>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/FastDeviceWithin", FastDevice<HidrawReader<>, &HidrawReader<>::ReadWithin>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/FastDeviceTwoFds",
                                 FastDevice<HidrawPollReader<1>, &HidrawPollReader<1>::ReadWithin>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/FastDeviceThreeFds",
                                 FastDevice<HidrawPollReader<2>, &HidrawPollReader<2>::ReadWithin>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/FastDeviceThreeFdsWithReportBlock",
                                 FastDevice<PollFloor, &PollFloor::ReadWithin>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("hidraw/FastDeviceThreeFdsWithReportBlockAndClock",
                                 FastDevice<PollFloorWithClock, &PollFloorWithClock::ReadWithin>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("guest/ClockNow", ClockNow);
    for (int devices : {1, 16}) {
        benchmark::RegisterBenchmark("hidport/Enumerate", EnumerateHidport)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidraw/Enumerate", EnumerateHidraw, false)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidport/EnumerateWithIds", EnumerateWithIdsHidport)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidraw/EnumerateWithIds", EnumerateHidraw, true)->Arg(devices)->UseRealTime();
    }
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
    std::string error;
    if (!hidport::bench::guest.Start(error)) {
        std::fprintf(stderr, "guest bench: %s\n", error.c_str());
        return 1;
    }
    hidport::bench::Register();
    hidport::bench::ConsoleAndJsonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    hidport::bench::guest = {};
    return 0;
}
