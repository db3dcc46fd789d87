// What the guest benchmarks share (hidport_guest_bench and the programs of
// bench/hidapi): the uhid keyboard they read, the read cases over a reader
// of one shape, the count of the reader's system calls, and the console
// reporter that hands the host the runs as JSON.
//
// A reader has Open() and two reads of one report that answer whether it
// came: Read(), waiting without limit, and ReadWithin(), waiting at most
// kReadLimitMs. RegisterReads<Reader>(side) registers its cases as
// SIDE/ReadRoundTrip, SIDE/ReadQueued and SIDE/DeviceRATE[Within].
#pragma once

#include "Descriptors.h"
#include "Uhid.h"

#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hidport::bench {

using tool::UhidDevice;

constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kReadProduct = 0xB002;   // the device every reader reads
constexpr std::uint16_t kExtraProduct = 0xB003;  // the others, for enumeration
// Reports queued before a timed batch of reads: well below what the kernel
// keeps for each reader of a hidraw node.
constexpr int kBatch = 16;
// The limit of a time-limited read: far beyond any report's arrival.
constexpr int kReadLimitMs = 1000;
inline const Bytes kWireReport = KeyboardInput(0);
inline const auto kWireReportLength = static_cast<ssize_t>(kWireReport.size());

// The uhid devices of the run: the keyboard that is read, and the extra
// ones the listing cases ask for.
struct GuestDevices {
    std::unique_ptr<UhidDevice> readDevice;
    std::vector<std::unique_ptr<UhidDevice>> extras;
    std::string hidrawPath;  // the read device's node

    // Makes the read device and waits for its node.
    bool Start(std::string& error);
    // Makes or removes extra devices until `devices` are present in all.
    bool Ensure(std::size_t devices);
};
inline GuestDevices guest;

// Waits up to 5 s for `done`: the kernel makes and removes nodes after the
// uhid call has returned.
bool WaitUntil(bool (*done)(std::size_t), std::size_t wanted);

// The calls of the calling thread that the program's read(), write() and
// waits (poll(), ppoll(), epoll_wait(), epoll_pwait()) count while a
// Counting lives (GuestHarness.cpp defines them, ahead of the C library's).
struct SystemCalls {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t waits = 0;
};
extern thread_local bool counting;
extern thread_local SystemCalls calls;

// Counts the calling thread's system calls while it lives.
struct Counting {
    Counting() { counting = true; }
    ~Counting() { counting = false; }
};

// The kernel's and the shim's counts of one case's reading thread, from the
// reader's open to the end of its reads.
class CallCount {
public:
    CallCount();

    // The calls counted since, per report, as the case's counters.
    void Report(benchmark::State& state, double reports) const;

private:
    double kernelReadsAtStart;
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

// The device cases: their name, the device's report interval, and the
// batches of kBatch reports a repetition reads (1 s at the low rates, where
// a report's cost varies most; half a second at 8 kHz).
struct DeviceRate {
    const char* name;
    std::chrono::microseconds interval;
    benchmark::IterationCount batches;
};
constexpr DeviceRate kRates[] = {
    {"Device125Hz", std::chrono::microseconds(8000), 8},
    {"Device1kHz", std::chrono::microseconds(1000), 64},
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

}  // namespace hidport::bench
