// Each reading handle's input queue, on virtual devices: its size, what a
// full one drops, that one collection's reports never take another's room,
// and that the node's one parse is what every path hands out.
#include "LinuxTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

// Reports of kTwoCollections carrying the number `n`: report 1 of the first
// collection (input length 3), report 2 of the second (input length 4).
Bytes First(unsigned n) { return {1, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}; }
Bytes Second(unsigned n) { return {2, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0}; }

void Feed(VirtualDevice& device, Bytes (*report)(unsigned), unsigned from, unsigned count) {
    for (unsigned n = from; n < from + count; ++n) {
        device.FeedInput(report(n));
    }
}

// Reads exactly reports `from`..`from + count - 1`, then finds none.
void ExpectOnly(Reader& reader, Bytes (*report)(unsigned), unsigned from, unsigned count) {
    Bytes got;
    for (unsigned n = from; n < from + count; ++n) {
        ASSERT_TRUE(reader.Next(got)) << "report " << n << " missing";
        ASSERT_EQ(got, report(n));
    }
    EXPECT_FALSE(reader.Next(got)) << "a report beyond " << from + count - 1;
}

class TwoCollectionDevice : public testing::Test {
protected:
    VirtualDevice device{kTwoCollections, 1, 2, 3};
    const std::string first = device.Paths()[0];
    const std::string second = device.Paths()[1];
};

struct SizeCase {
    const char* name;
    ULONG size;  // 0: the default
    unsigned sent;
    unsigned firstKept;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class QueueSize : public TwoCollectionDevice, public testing::WithParamInterface<SizeCase> {};

TEST_P(QueueSize, AFullQueueKeepsItsNewestReports) {
    const SizeCase& c = GetParam();
    Reader reader(first, 3);
    ASSERT_TRUE(reader.Valid());
    if (c.size != 0) {
        ASSERT_TRUE(backend::SetInputQueueLength(reader.Get(), c.size));
    }
    EXPECT_EQ(backend::InputQueueLength(reader.Get()), c.size != 0 ? c.size : 32u);
    Feed(device, First, 0, c.sent);
    ExpectOnly(reader, First, c.firstKept, c.sent - c.firstKept);
}

// The node's source holds 63 unread reports, as hidraw does.
INSTANTIATE_TEST_SUITE_P(Sizes, QueueSize,
                         testing::Values(SizeCase{"Default", 0, 40, 8}, SizeCase{"Smallest", 2, 5, 3},
                                         SizeCase{"Larger", 50, 60, 10}, SizeCase{"Largest", 512, 63, 0}),
                         [](const testing::TestParamInfo<SizeCase>& row) { return std::string(row.param.name); });

TEST_F(TwoCollectionDevice, SizesOutsideTwoTo512AreRefused) {
    Reader reader(first, 3);
    ASSERT_TRUE(reader.Valid());
    for (unsigned long size : {0ul, 1ul, 513ul, 0xFFFFFFFFul}) {
        EXPECT_FALSE(backend::SetInputQueueLength(reader.Get(), size)) << size;
    }
    EXPECT_EQ(backend::InputQueueLength(reader.Get()), 32u);
    // A device not connected keeps the size it is given for its connection.
    backend::Description description;
    auto idle = backend::Attach(first, description);
    backend::FreePreparsed(description.preparsed);
    ASSERT_TRUE(backend::SetInputQueueLength(*idle, 100));
    EXPECT_EQ(backend::InputQueueLength(*idle), 100u);
}

TEST_F(TwoCollectionDevice, ShrinkingAQueueKeepsItsNewestReports) {
    Reader reader(first, 3);
    ASSERT_TRUE(reader.Valid());
    Feed(device, First, 0, 10);
    Bytes got;
    ASSERT_TRUE(reader.Next(got));  // moves all ten into the queue
    EXPECT_EQ(got, First(0));
    ASSERT_TRUE(backend::SetInputQueueLength(reader.Get(), 3));
    ExpectOnly(reader, First, 7, 3);
}

// A hundred reports of the first collection go by, read as they come, while
// the second collection's handle reads nothing: its reports stay, and a
// second handle on the first collection, not read either, keeps its newest.
TEST_F(TwoCollectionDevice, AFloodOfOneCollectionTakesNoRoomOfAnother) {
    Reader one(first, 3), idleOne(first, 3), two(second, 4);
    ASSERT_TRUE(one.Valid() && idleOne.Valid() && two.Valid());
    device.FeedInput(Second(0));
    for (unsigned batch = 0; batch < 5; ++batch) {
        Feed(device, First, batch * 20, 20);
        Bytes got;
        for (unsigned n = batch * 20; n < batch * 20 + 20; ++n) {
            ASSERT_TRUE(one.Next(got));
            ASSERT_EQ(got, First(n));
        }
    }
    device.FeedInput(Second(1));
    ExpectOnly(two, Second, 0, 2);
    ExpectOnly(idleOne, First, 68, 32);
}

// Reports that came before a handle opened are not its own, even when no
// read had moved them off the node yet.
TEST_F(TwoCollectionDevice, AHandleOpenedLateGetsOnlyTheReportsAfterItsOpen) {
    Reader one(first, 3);
    ASSERT_TRUE(one.Valid());
    device.FeedInput(Second(0));
    device.FeedInput(First(0));
    Reader two(second, 4);
    ASSERT_TRUE(two.Valid());
    device.FeedInput(Second(1));
    ExpectOnly(two, Second, 1, 1);
    ExpectOnly(one, First, 0, 1);
}

// Both collections read on their own threads, each wait moving the other's
// reports too; the feeder stays within the queues' size.
TEST_F(TwoCollectionDevice, EachCollectionReadOnItsOwnThreadGetsAllItsReports) {
    constexpr unsigned kEach = 2000;
    constexpr unsigned kAhead = 16;
    Reader one(first, 3), two(second, 4);
    ASSERT_TRUE(one.Valid() && two.Valid());
    std::atomic<unsigned> got[2] = {0, 0};
    auto readAll = [&](Reader& reader, Bytes (*report)(unsigned), std::atomic<unsigned>& count) {
        Bytes bytes;
        for (unsigned n = 0; n < kEach; ++n) {
            if (!reader.Next(bytes, 10000) || bytes != report(n)) {
                ADD_FAILURE() << "report " << n << " lost or wrong";
                return;
            }
            ++count;
        }
    };
    std::thread readOne(readAll, std::ref(one), First, std::ref(got[0]));
    std::thread readTwo(readAll, std::ref(two), Second, std::ref(got[1]));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (unsigned n = 0; n < kEach; ++n) {
        while ((n - got[0] >= kAhead || n - got[1] >= kAhead) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        device.FeedInput(First(n));
        device.FeedInput(Second(n));
    }
    readOne.join();
    readTwo.join();
    EXPECT_EQ(got[0], kEach);
    EXPECT_EQ(got[1], kEach);
}

// Every path of a node hands out the node's one parse, and a block given
// back leaves the others' intact.
TEST_F(TwoCollectionDevice, PreparsedDataIsTheNodesOneParse) {
    backend::Description a, b, c, twin;
    Reader reading(first, 3);
    ASSERT_TRUE(reading.Valid());
    ASSERT_TRUE(backend::Describe(first, a));
    ASSERT_TRUE(backend::Describe(first, b));
    ASSERT_TRUE(backend::Describe(second, c));
    EXPECT_EQ(a.preparsed, b.preparsed);
    EXPECT_NE(a.preparsed, c.preparsed);

    VirtualDevice other(kTwoCollections, 1, 2, 3);
    ASSERT_TRUE(backend::Describe(other.Paths()[0], twin));
    EXPECT_NE(twin.preparsed, a.preparsed) << "another device shares no parse";

    backend::FreePreparsed(a.preparsed);
    HIDP_CAPS caps{};
    ASSERT_EQ(HidP_GetCaps(b.preparsed, &caps), HIDP_STATUS_SUCCESS);  // still lent once
    EXPECT_EQ(caps.InputReportByteLength, 3);
    backend::FreePreparsed(b.preparsed);
    backend::FreePreparsed(c.preparsed);
    backend::FreePreparsed(twin.preparsed);
}

}  // namespace
}  // namespace hidport::linuxtest
