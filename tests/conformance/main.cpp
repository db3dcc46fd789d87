// hidport-conformance GOLDEN.json...: replays the reference answers of the
// Windows HID parser against ours, prints every mismatch, the Wine
// differences applied, the number of answers compared, and "N passed, N
// failed".
#include "Replay.h"

#include <cstdio>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hidport-conformance GOLDEN.json...\n");
        return 2;
    }
    int passed = 0, failed = 0;
    long long compared = 0;
    std::map<std::string, int> differences;
    for (int i = 1; i < argc; ++i) {
        hidport::conformance::FileResult r = hidport::conformance::ReplayGoldenFile(argv[i]);
        for (const auto& m : r.mismatches)
            std::printf("%s: %s: %s: expected %s, got %s\n", r.file.c_str(), m.collection.c_str(), m.what.c_str(),
                        m.expected.c_str(), m.got.c_str());
        for (const auto& [name, count] : r.wineDifferences) differences[name] += count;
        compared += r.compared;
        (r.Passed() ? passed : failed)++;
    }
    std::string line = "wine-differences:";
    for (const auto& [name, count] : differences)
        line += (line.back() == ':' ? " " : ", ") + name + " " + std::to_string(count);
    std::printf("%s\nanswers compared: %lld\n%d passed, %d failed\n",
                differences.empty() ? "wine-differences: none" : line.c_str(), compared, passed, failed);
    return failed == 0 ? 0 : 1;
}
