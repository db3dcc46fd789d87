// The device code on in-process virtual devices: report round trips,
// construction for the real devices of the corpus, enumeration.
#include "CountingNew.h"
#include "DeviceCost.h"

#include "linux/VirtualDevice.h"

#include <hidport/HidDevice.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace hidport::bench {
namespace {

// Operator new calls per item of the timed loop, as a counter.
class AllocationsPerItem {
public:
    AllocationsPerItem() : start(testsupport::AllocationsMade()) {}
    void Report(benchmark::State& state) const {
        const double items = static_cast<double>(state.iterations());
        if (items > 0) {
            state.counters["allocs_per_report"] = static_cast<double>(testsupport::AllocationsMade() - start) / items;
        }
    }

private:
    std::size_t start;
};

// A connected keyboard on a virtual device.
struct ConnectedKeyboard {
    std::unique_ptr<linuxhid::VirtualDevice> device;
    std::unique_ptr<HidDevice> hid;

    explicit ConnectedKeyboard(benchmark::State& state) : device(MakeVirtualDevice(state, KeyboardDescriptor())) {
        if (!device) {
            return;
        }
        std::string path = device->Paths().front();
        hid = std::make_unique<HidDevice>(path);
        if (!hid->Connect()) {
            state.SkipWithError("Connect failed");
            hid.reset();
        }
    }
};

// One input report fed to the device, then taken by Read.
void BM_ReadRoundTrip(benchmark::State& state) {
    ConnectedKeyboard keyboard(state);
    if (!keyboard.hid) {
        return;
    }
    const Bytes wire = KeyboardInput(0);
    const AllocationsPerItem allocations;
    for (auto _ : state) {
        keyboard.device->FeedInput(wire);
        std::unique_ptr<HidDevice::Report> report(keyboard.hid->Read());
        if (!report) {
            state.SkipWithError("Read returned null");
            break;
        }
    }
    allocations.Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRoundTrip);

// A Read that has to wait (`timeout` as Read takes it): another thread feeds
// the report 0.3 ms after the Read began (or was about to). The time is the
// feeder's pace; the case is for the reader's instructions (callgrind) and
// allocations.
void ReadWaiting(benchmark::State& state, int timeout) {
    ConnectedKeyboard keyboard(state);
    if (!keyboard.hid) {
        return;
    }
    const Bytes wire = KeyboardInput(0);
    std::atomic<long> asked{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (long fed = 0; !stop.load();) {
            if (asked.load() > fed) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                keyboard.device->FeedInput(wire);
                ++fed;
            } else {
                std::this_thread::yield();
            }
        }
    });
    const AllocationsPerItem allocations;
    for (auto _ : state) {
        ++asked;
        std::unique_ptr<HidDevice::Report> report(keyboard.hid->Read(timeout));
        if (!report) {
            state.SkipWithError("Read returned null");
            break;
        }
    }
    allocations.Report(state);
    stop.store(true);
    feeder.join();
    state.SetItemsProcessed(state.iterations());
}
void BM_ReadWaiting(benchmark::State& state) { ReadWaiting(state, -1); }
BENCHMARK(BM_ReadWaiting)->UseRealTime();
// The same with a time limit, as Read(1000).
void BM_ReadWaitingWithin(benchmark::State& state) { ReadWaiting(state, 1000); }
BENCHMARK(BM_ReadWaitingWithin)->UseRealTime();

// One output report sent, then taken off the device.
void BM_SendRoundTrip(benchmark::State& state) {
    ConnectedKeyboard keyboard(state);
    if (!keyboard.hid) {
        return;
    }
    std::unique_ptr<HidDevice::Report> report(keyboard.hid->CreateOutputReport());
    Bytes arrived;
    const AllocationsPerItem allocations;
    for (auto _ : state) {
        if (!keyboard.hid->Send(report.get(), 1000) || !keyboard.device->TakeOutput(arrived, 1000)) {
            state.SkipWithError("the report did not arrive");
            break;
        }
    }
    allocations.Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRoundTrip);

// DevicePaths with N virtual keyboards present.
void BM_DevicePaths(benchmark::State& state) {
    std::vector<std::unique_ptr<linuxhid::VirtualDevice>> devices;
    for (int64_t i = 0; i < state.range(0); ++i) {
        devices.push_back(MakeVirtualDevice(state, KeyboardDescriptor()));
    }
    std::vector<std::string> paths;
    for (auto _ : state) {
        paths.clear();
        if (!HidDevice::DevicePaths(paths)) {
            state.SkipWithError("DevicePaths failed");
            break;
        }
    }
    state.counters["paths"] = static_cast<double>(paths.size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DevicePaths)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Complexity();

// Construction for each real device's descriptor in the corpus.
void RegisterCorpus() {
    for (const NamedDescriptor& descriptor : RealDeviceDescriptors(HIDPORT_BENCH_CORPUS)) {
        benchmark::RegisterBenchmark(
            ("BM_Construct/" + descriptor.name).c_str(),
            [bytes = descriptor.bytes](benchmark::State& state) { BenchConstruction(state, bytes); });
    }
}

}  // namespace
}  // namespace hidport::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    hidport::bench::RegisterCorpus();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
