// hidapi's calls timed on real hidraw nodes of uhid devices, inside the
// kernel guest. The same source builds against Debian's hidapi and against
// ours (HIDAPI_BENCH_LIBRARY names which), so the two programs differ in the
// library only. The devices are made through /dev/uhid here, without hidport.
//
//   hidapi_bench_{debian,hidport} [BENCHMARK-ARG...]   Google Benchmark
//   hidapi_bench_{debian,hidport} --count-reads N      N queued reads, for callgrind
#include <hidapi.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <time.h>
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

constexpr unsigned short kVendor = 0x1209;
constexpr std::size_t kReportSize = 64;

// A vendor collection with one 64-byte input and output report, no IDs.
const std::vector<unsigned char> kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                                0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03,
                                                0x91, 0x02, 0xC0};

class Uhid {
public:
    Uhid(unsigned short product) : fd(open("/dev/uhid", O_RDWR | O_CLOEXEC)) {
        if (fd < 0) {
            std::perror("/dev/uhid");
            std::exit(1);
        }
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name, "bench %04x",
                      product);
        event.u.create2.rd_size = static_cast<__u16>(kDescriptor.size());
        event.u.create2.bus = 0x03;
        event.u.create2.vendor = kVendor;
        event.u.create2.product = product;
        std::memcpy(event.u.create2.rd_data, kDescriptor.data(), kDescriptor.size());
        Write(event);
    }
    ~Uhid() {
        uhid_event event{};
        event.type = UHID_DESTROY;
        Write(event);
        close(fd);
    }
    void Input(const unsigned char* report) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = kReportSize;
        std::memcpy(event.u.input2.data, report, kReportSize);
        Write(event);
    }

private:
    void Write(const uhid_event& event) {
        if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
            std::perror("uhid write");
            std::exit(1);
        }
    }
    int fd;
};

// The node of the device with this product ID, once the kernel made it.
std::string PathOf(unsigned short product) {
    for (int i = 0; i < 500; ++i) {
        if (hid_device_info* list = hid_enumerate(kVendor, product)) {
            std::string path = list->path;
            hid_free_enumeration(list);
            if (access(path.c_str(), R_OK | W_OK) == 0) return path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "no node for %04x:%04x\n", kVendor, product);
    std::exit(1);
}

struct Fixture {
    Uhid device{0xD000};
    std::string path = PathOf(0xD000);
};

Fixture& TheDevice() {
    static Fixture fixture;
    return fixture;
}

hid_device* Open() {
    hid_device* dev = hid_open_path(TheDevice().path.c_str());
    if (dev == nullptr) {
        std::fprintf(stderr, "hid_open_path failed\n");
        std::exit(1);
    }
    return dev;
}

constexpr int kBatch = 30;  // within every queue on the way (hidraw 64, hidport 32)

// hid_read of a report that is already queued; the feeding is not timed.
void BM_ReadQueued(benchmark::State& state) {
    hid_device* dev = Open();
    hid_set_nonblocking(dev, 1);
    unsigned char report[kReportSize] = {1, 2, 3};
    unsigned char buffer[kReportSize + 1];
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) TheDevice().device.Input(report);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            if (hid_read(dev, buffer, sizeof buffer) != static_cast<int>(kReportSize)) {
                state.SkipWithError("hid_read did not give the report");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    hid_close(dev);
}
BENCHMARK(BM_ReadQueued);

// A reader in hid_read_timeout while the device sends 1,000 reports a second:
// the reader thread's CPU time per report.
void BM_ReadWaiting1kHz(benchmark::State& state) {
    hid_device* dev = Open();
    constexpr int kReports = 1000;
    unsigned char buffer[kReportSize + 1];
    double cpuSeconds = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            unsigned char report[kReportSize] = {7};
            timespec next;
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (int i = 0; i < kReports && !stop; ++i) {
                next.tv_nsec += 1000000;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                TheDevice().device.Input(report);
            }
        });
        timespec start, end;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        int got = 0;
        while (got < kReports) {
            const int n = hid_read_timeout(dev, buffer, sizeof buffer, 1000);
            if (n <= 0) break;
            ++got;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        stop = true;
        feeder.join();
        if (got < kReports) state.SkipWithError("reports were lost");
        cpuSeconds += (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    }
    state.counters["reader_cpu_us_per_report"] = cpuSeconds * 1e6 / (double(state.iterations()) * kReports);
    hid_close(dev);
}
BENCHMARK(BM_ReadWaiting1kHz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenClose(benchmark::State& state) {
    TheDevice();
    for (auto _ : state) hid_close(Open());
}
BENCHMARK(BM_OpenClose)->Unit(benchmark::kMicrosecond);

// hid_enumerate of every device, 64 of them.
void BM_Enumerate64(benchmark::State& state) {
    TheDevice();
    static std::vector<std::unique_ptr<Uhid>> more;
    if (more.empty()) {
        for (unsigned short p = 1; p < 64; ++p) more.push_back(std::make_unique<Uhid>(0xD000 + p));
        PathOf(0xD000 + 63);
        for (int i = 0; i < 500; ++i) {
            int count = 0;
            hid_device_info* list = hid_enumerate(kVendor, 0);
            for (hid_device_info* d = list; d != nullptr; d = d->next) ++count;
            hid_free_enumeration(list);
            if (count == 64) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int count = 0;
    for (auto _ : state) {
        hid_device_info* list = hid_enumerate(0, 0);
        count = 0;
        for (hid_device_info* d = list; d != nullptr; d = d->next) ++count;
        hid_free_enumeration(list);
    }
    state.counters["devices"] = count;
}
BENCHMARK(BM_Enumerate64)->Unit(benchmark::kMillisecond);

int CountReads(long count) {
    hid_device* dev = Open();
    hid_set_nonblocking(dev, 1);
    unsigned char report[kReportSize] = {1};
    unsigned char buffer[kReportSize + 1];
    for (long done = 0; done < count; done += kBatch) {
        for (int i = 0; i < kBatch; ++i) TheDevice().device.Input(report);
        for (int i = 0; i < kBatch; ++i) {
            if (hid_read_timeout(dev, buffer, sizeof buffer, 0) != static_cast<int>(kReportSize)) {
                std::fprintf(stderr, "hid_read_timeout did not give the report\n");
                return 1;
            }
        }
    }
    hid_close(dev);
    std::printf("%s: %ld queued reads done\n", HIDAPI_BENCH_LIBRARY, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--count-reads") == 0) {
        return CountReads(std::atol(argv[2]));
    }
    std::printf("library: %s, %s\n", HIDAPI_BENCH_LIBRARY, hid_version_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
