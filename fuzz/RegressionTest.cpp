// Replays the committed fuzz inputs (the findings in regressions/ and the
// seed corpus) through the fuzz case; built in every test build, and under
// the sanitizers with HIDPORT_SANITIZE=address.
#include "FuzzOne.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Lists the regular files directly in a folder under FUZZ_DIR, without README.md. Sorted because
// directory_iterator gives no fixed order.
std::vector<std::filesystem::path> Inputs(const char* folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(FUZZ_DIR) / folder))
        if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

template <typename Case>
void ReplayAll(const char* folder, Case fuzzCase) {
    auto files = Inputs(folder);
    // With no inputs the loop would check nothing and the test would pass. ASSERT returns from the
    // function, which therefore has to return void.
    ASSERT_FALSE(files.empty()) << folder << " is empty";
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // EXPECT rather than ASSERT, so that one failing input does not hide those after it; the
        // file name is added to the message.
        EXPECT_EQ(fuzzCase(bytes.data(), bytes.size()), "") << f;
    }
}

TEST(FuzzRegressions, FindingsStayFixed) { ReplayAll("regressions", hidport::fuzz::FuzzOne); }
TEST(FuzzRegressions, SeedCorpusHoldsEveryProperty) { ReplayAll("corpus", hidport::fuzz::FuzzOne); }
TEST(FuzzRegressions, RecordingSeedCorpusHoldsEveryProperty) {
    ReplayAll("recording-corpus", hidport::fuzz::FuzzRecording);
}
#ifndef _WIN32
// These two cases are for Linux, and the guard keeps Windows builds from needing their
// definitions.
TEST(FuzzRegressions, DeviceSeedCorpusHoldsEveryProperty) { ReplayAll("device-corpus", hidport::fuzz::FuzzDevice); }
TEST(FuzzRegressions, UeventSeedCorpusHoldsEveryProperty) { ReplayAll("uevent-corpus", hidport::fuzz::FuzzUevent); }
#endif

}  // namespace
