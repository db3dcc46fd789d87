// hidport against hidapi (hidraw backend) inside the kernel guest, on the
// same uhid devices: reads of one device and enumeration, each case once per
// library, alternated by running with --benchmark_enable_random_interleaving
// and repetitions. After the usual output it prints one table of medians with
// the ratio hidport/hidapi per case (run-guest-bench runs it).
#include "Descriptors.h"
#include "GuestSupport.h"
#include "UhidDevice.h"

#include <hidport/HidDevice.h>

#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hidport::bench {
namespace {

using kerneltest::HidrawNodes;
using kerneltest::UhidDevice;
using kerneltest::WaitUntil;

constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kReadProduct = 0xB002;   // the device both libraries read
constexpr std::uint16_t kExtraProduct = 0xB003;  // the others, for enumeration
// Reports queued before a timed batch of reads: well below what the kernel
// keeps for each reader of a hidraw node.
constexpr int kBatch = 16;

// The uhid devices of the run and the paths of the one that is read.
struct Guest {
    std::unique_ptr<UhidDevice> readDevice;
    std::vector<std::unique_ptr<UhidDevice>> extras;
    std::string hidportPath;
    std::string hidapiPath;

    bool Start(std::string& error) {
        readDevice = UhidDevice::Create(KeyboardDescriptor(), kVendor, kReadProduct,
                                        "hidport bench keyboard", error);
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
        if (hid_device_info* found = hid_enumerate(kVendor, kReadProduct)) {
            hidapiPath = found->path;
            hid_free_enumeration(found);
        }
        if (hidportPath.empty() || hidapiPath.empty()) {
            error = "a library did not list the read device (hidport: '" + hidportPath +
                    "', hidapi: '" + hidapiPath + "')";
            return false;
        }
        return true;
    }

    // Makes or removes extra devices until `devices` are present in all.
    bool Ensure(std::size_t devices) {
        const std::size_t wanted = devices - 1;
        std::string error;
        while (extras.size() < wanted) {
            extras.push_back(UhidDevice::Create(KeyboardDescriptor(), kVendor, kExtraProduct,
                                                "hidport bench extra", error));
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

// The two readers, behind one shape: Open, then Read one report.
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

private:
    std::unique_ptr<HidDevice> device;
};

class HidapiReader {
public:
    ~HidapiReader() {
        if (device != nullptr) {
            hid_close(device);
        }
    }
    bool Open() {
        device = hid_open_path(guest.hidapiPath.c_str());
        return device != nullptr;
    }
    bool Read() {
        unsigned char report[64];
        return hid_read(device, report, sizeof report) == 8;
    }

private:
    hid_device* device = nullptr;
};

const Bytes kWireReport = KeyboardInput(0);

// An input report made by the device, then taken by the library.
template <class Reader>
void ReadRoundTrip(benchmark::State& state) {
    Reader reader;
    if (!reader.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (!guest.readDevice->Input(kWireReport) || !reader.Read()) {
            state.SkipWithError("the report did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// kBatch reports already queued in the kernel, then taken by the library:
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
        for (int i = 0; i < kBatch; ++i) {
            if (!reader.Read()) {
                state.SkipWithError("a report did not arrive");
                break;
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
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

void EnumerateHidapi(benchmark::State& state) {
    if (!guest.Ensure(static_cast<std::size_t>(state.range(0)))) {
        state.SkipWithError("the devices did not appear");
        return;
    }
    std::size_t count = 0;
    for (auto _ : state) {
        hid_device_info* devices = hid_enumerate(0, 0);
        count = 0;
        for (hid_device_info* d = devices; d != nullptr; d = d->next) {
            ++count;
        }
        hid_free_enumeration(devices);
    }
    Listed(state, count);
}

// What hid_enumerate also answers, vendor and product IDs: with hidport,
// DevicePaths and a HidDevice for each path.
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

// Prints the console output and then, per case, the medians (or the single
// runs) of both libraries and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // No colours: the output comes through the guest's serial console.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end() || rate->second.value <= 0) {
                continue;
            }
            // "hidport/ReadQueued" with args "16": library, then case "ReadQueued/16".
            const std::string& function = run.run_name.function_name;
            const std::size_t slash = function.find('/');
            std::string name = function.substr(slash + 1);
            if (!run.run_name.args.empty()) {
                name += "/" + run.run_name.args;
            }
            Entry& entry = cases[name];
            double& slot = function.compare(0, slash, "hidport") == 0 ? entry.hidport : entry.hidapi;
            // A median replaces the single runs of its repetitions.
            if (median || slot == 0) {
                slot = 1e9 / rate->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %14s %14s %10s\n", "case (ns per item)", "hidport", "hidapi",
                    "ratio");
        for (const auto& [name, entry] : cases) {
            std::printf("%-24s %14.0f %14.0f %10.2f\n", name.c_str(), entry.hidport, entry.hidapi,
                        entry.hidapi > 0 ? entry.hidport / entry.hidapi : 0.0);
        }
        std::fflush(stdout);
    }

private:
    struct Entry {
        double hidport = 0;
        double hidapi = 0;
    };
    std::map<std::string, Entry> cases;
};

// Wall-clock time throughout: the kernel's part of a read or an enumeration
// counts as much as the library's.
void Register() {
    benchmark::RegisterBenchmark("hidport/ReadRoundTrip", ReadRoundTrip<HidportReader>)->UseRealTime();
    benchmark::RegisterBenchmark("hidapi/ReadRoundTrip", ReadRoundTrip<HidapiReader>)->UseRealTime();
    benchmark::RegisterBenchmark("hidport/ReadQueued", ReadQueued<HidportReader>)->UseManualTime();
    benchmark::RegisterBenchmark("hidapi/ReadQueued", ReadQueued<HidapiReader>)->UseManualTime();
    for (int devices : {1, 16}) {
        benchmark::RegisterBenchmark("hidport/Enumerate", EnumerateHidport)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidapi/Enumerate", EnumerateHidapi)->Arg(devices)->UseRealTime();
        benchmark::RegisterBenchmark("hidport/EnumerateWithIds", EnumerateWithIdsHidport)
            ->Arg(devices)->UseRealTime();
        // hid_enumerate answers the IDs itself: the same call is the peer.
        benchmark::RegisterBenchmark("hidapi/EnumerateWithIds", EnumerateHidapi)
            ->Arg(devices)->UseRealTime();
    }
}

}  // namespace
}  // namespace hidport::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (hid_init() != 0) {
        std::fprintf(stderr, "hid_init failed\n");
        return 1;
    }
    std::string error;
    if (!hidport::bench::guest.Start(error)) {
        std::fprintf(stderr, "guest bench: %s\n", error.c_str());
        return 1;
    }
    hidport::bench::Register();
    hidport::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    hidport::bench::guest = {};
    hid_exit();
    return 0;
}
