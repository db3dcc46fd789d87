// A steady stream of reads allocates nothing in the layer: neither a read
// that completes at once nor one that waits and is completed by the wait.
// Its own program: it links the counting operator new to count the calls
// each thread makes.
#include "CountingNew.h"
#include "LinuxTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

struct StreamCase {
    const char* name;
    bool inputFirst;  // the report is there before the read: it completes at once
};

class SteadyReads : public testing::TestWithParam<StreamCase> {};

TEST_P(SteadyReads, AllocateNothingOnceWarm) {
    const bool inputFirst = GetParam().inputFirst;
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Reader connection(device.Paths()[0], 5);
    ASSERT_TRUE(connection.Valid());
    Bytes buffer(5);

    // One read; the allocations this thread made for it (the device's own,
    // in FeedInput on the other thread, are left out).
    auto readOnce = [&](std::uint8_t value) {
        const Bytes wire = {value, 2, 3, 4};
        std::thread feeder;
        if (inputFirst) {
            device.FeedInput(wire);
        } else {
            feeder = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                device.FeedInput(wire);
            });
        }
        DWORD bytes = 0;
        const std::size_t start = testsupport::AllocationsOnThisThread();
        EXPECT_TRUE(backend::Read(connection.Get(), buffer.data(), 5, -1, bytes));
        const std::size_t made = testsupport::AllocationsOnThisThread() - start;
        if (feeder.joinable()) {
            feeder.join();
        }
        EXPECT_EQ(bytes, 5u);
        EXPECT_EQ(buffer, (Bytes{0, value, 2, 3, 4}));
        return made;
    };

    for (std::uint8_t i = 0; i < 3; ++i) {
        readOnce(i);  // the first ones may grow the layer's reused buffers
    }
    std::size_t made = 0;
    for (int i = 0; i < 200; ++i) {
        made += readOnce(static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(made, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reads, SteadyReads,
                         testing::Values(StreamCase{"CompletingAtOnce", true}, StreamCase{"CompletedByTheWait", false}),
                         [](const testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hidport::linuxtest
