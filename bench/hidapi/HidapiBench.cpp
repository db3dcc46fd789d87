// hidapi's interface as its programs use it, timed inside the kernel guest
// on uhid devices. The same source is built against every library of that
// interface the build has (bench/hidapi/CMakeLists.txt): Debian's
// libhidapi-hidraw, and hidport's own when its target exists. Each case is
// named SIDE/CASE, SIDE the library this program was built against
// (HIDAPI_BENCH_SIDE):
//   ReadRoundTrip, ReadQueued, Device125Hz, Device1kHz, Device8kHz and
//   their Within twins: hid_read, and hid_read_timeout(1000), in the read
//   cases of bench/device/GuestHarness.h
//   Enumerate/N  hid_enumerate(0, 0) and hid_free_enumeration, N devices
//   OpenClose    hid_open_path and hid_close of the read device
// bench/hidapi/run-guest-bench runs the builds in turn in one guest and
// prints the tables of bench/device/guest-ratios, their ratios to hidapi's.
#include "GuestHarness.h"
#include "HidapiReader.h"

#include <hidapi/hidapi.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#ifndef HIDAPI_BENCH_SIDE
#error "HIDAPI_BENCH_SIDE names the library the program is built against"
#endif

namespace hidport::bench {
namespace {

void OpenClose(benchmark::State& state) {
    for (auto _ : state) {
        hid_device* device = hid_open_path(hidapiPath.c_str());
        if (device == nullptr) {
            state.SkipWithError("hid_open_path failed");
            break;
        }
        hid_close(device);
    }
    state.SetItemsProcessed(state.iterations());
}

void Register(const std::string& side) {
    RegisterReads<HidapiReader>(side);
    for (int devices : {1, 64}) {
        benchmark::RegisterBenchmark((side + "/Enumerate").c_str(), EnumerateHidapi)->Arg(devices)->UseRealTime();
    }
    benchmark::RegisterBenchmark((side + "/OpenClose").c_str(), OpenClose)->UseRealTime();
}

}  // namespace
}  // namespace hidport::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("%s: hidapi interface %s\n", HIDAPI_BENCH_SIDE, hid_version_str());
    std::string error;
    if (hid_init() != 0 || !hidport::bench::guest.Start(error) || !hidport::bench::FindHidapiPath(error)) {
        std::fprintf(stderr, "%s bench: %s\n", HIDAPI_BENCH_SIDE, error.c_str());
        return 1;
    }
    hidport::bench::Register(HIDAPI_BENCH_SIDE);
    hidport::bench::ConsoleAndJsonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    hid_exit();
    hidport::bench::guest = {};
    return 0;
}
