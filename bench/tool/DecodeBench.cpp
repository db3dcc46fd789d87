// `hidport decode` of a long recording, in-process: a generated recording
// of 1,000,000 mouse events (numbered report: three buttons, X, Y, wheel),
// decoded with the output to /dev/null through the tool's own output
// buffer, as the program writes it. Reports the time of one decode and the
// peak resident memory of the process.
#include "Output.h"
#include "Tool.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kEvents = 1000000;

// The recording's file, made once per process.
const std::string& RecordingFile() {
    static const std::string file = [] {
        const char* dir = std::getenv("TMPDIR");
        const std::string path =
            std::string(dir != nullptr ? dir : "/tmp") + "/hidport-decode-bench-" + std::to_string(::getpid()) + ".hid";
        std::ofstream out(path, std::ios::binary);
        out << "N: bench mouse\nI: 3 1209 0001\n"
               "R: 54 05 01 09 02 a1 01 85 01 09 01 a1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 "
               "75 05 81 03 05 01 09 30 09 31 09 38 15 81 25 7f 75 08 95 03 81 06 c0 c0\n";
        std::mt19937 random(1);
        std::uint64_t time = 0;
        char line[64];
        for (std::size_t i = 0; i < kEvents; ++i) {
            time += 1000 + random() % 8000;
            std::snprintf(line, sizeof line, "E: %06llu.%06llu 5 01 %02x %02x %02x %02x\n",
                          static_cast<unsigned long long>(time / 1000000),
                          static_cast<unsigned long long>(time % 1000000), static_cast<unsigned>(random() % 8),
                          static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 256),
                          static_cast<unsigned>(random() % 256));
            out << line;
        }
        return path;
    }();
    return file;
}

void BM_DecodeMillionEvents(benchmark::State& state) {
    const std::string& file = RecordingFile();
    const int null = ::open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        hidport::tool::FdOutputBuffer buffer(null);
        std::ostream out(&buffer);
        std::ostringstream err;
        if (hidport::tool::Run({"decode", file}, out, err) != 0) state.SkipWithError(err.str().c_str());
    }
    ::close(null);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["events"] = static_cast<double>(kEvents);
    std::remove(file.c_str());
}
BENCHMARK(BM_DecodeMillionEvents)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
