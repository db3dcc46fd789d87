// The input queues of a device's top-level collections on a real hidraw
// node: each collection path holds its own reports however busy the others
// are, drops its oldest when full, and holds as many as it is told to.
#include "GuestSupport.h"
#include "KernelDescriptors.h"
#include "UhidDevice.h"

#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace hidport::kerneltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A connected HidDevice on one collection path, read report by report.
class Reader {
public:
    Reader(const std::string& path, unsigned long) : device(path) { connected = device.Connect(); }

    bool Valid() const { return connected; }
    HidDevice& Device() { return device; }

    // The next report, queued or arriving within `timeoutMs`; false when
    // none came.
    bool Next(std::vector<std::uint8_t>& report, int timeoutMs = 0) {
        std::unique_ptr<HidDevice::Report> read(device.Read(timeoutMs));
        if (!read) {
            return false;
        }
        report.assign(read->Bytes(), read->Bytes() + read->Length());
        return true;
    }

private:
    HidDevice device;
    bool connected = false;
};

constexpr std::uint16_t kVendor = 0x1209;
constexpr unsigned long kReportLength = 3;  // of both collections, report ID included

// Report `id` of the two-collection device carrying the sequence number `n`.
Bytes Numbered(std::uint8_t id, unsigned n) {
    return {id, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
}

// A uhid device with the two vendor collections, and its two paths.
class TwoCollections : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Make(0x0061)); }
    void TearDown() override { Remove(); }

    void Make(std::uint16_t productId) {
        product = productId;
        std::string error;
        device = UhidDevice::Create(kTwoVendorCollections, kVendor, product, "hidport queues", error);
        ASSERT_NE(device, nullptr) << error;
        ASSERT_TRUE(device->WaitStarted(kSettleMs));
        std::vector<std::string> nodes;
        ASSERT_TRUE(WaitUntil([&] {
            nodes = HidrawNodes(kVendor, product);
            return nodes.size() == 1;
        }));
        node = nodes[0];
        first = "/dev/" + node + "&col01";
        second = "/dev/" + node + "&col02";
    }
    void Remove() {
        device.reset();
        EXPECT_TRUE(WaitUntil([&] { return HidrawNodes(kVendor, product).empty(); }));
    }

    // Sends `count` reports of collection `id`, numbered from `from`.
    void Send(std::uint8_t id, unsigned from, unsigned count) {
        for (unsigned n = from; n < from + count; ++n) {
            ASSERT_TRUE(device->Input(Numbered(id, n)));
        }
    }
    // Reads reports `from`..`from + count - 1` of collection `id`, in order.
    static void Expect(Reader& reader, std::uint8_t id, unsigned from, unsigned count) {
        Bytes report;
        for (unsigned n = from; n < from + count; ++n) {
            ASSERT_TRUE(reader.Next(report, kSettleMs)) << "report " << n << " of " << int(id) << " lost";
            ASSERT_EQ(report, Numbered(id, n));
        }
    }

    std::unique_ptr<UhidDevice> device;
    std::uint16_t product = 0;
    std::string node, first, second;
};

// The kernel holds 63 unread reports per open file; the second collection's
// reports must not be pushed out of its path by the first collection's.
TEST_F(TwoCollections, AFloodOfOneCollectionLosesNothingOfAnotherThatWaits) {
    Reader one(first, kReportLength), two(second, kReportLength);
    ASSERT_TRUE(one.Valid() && two.Valid());
    Send(2, 0, 1);
    for (unsigned batch = 0; batch < 5; ++batch) {  // 100 reports, read as they come
        Send(1, batch * 20, 20);
        Expect(one, 1, batch * 20, 20);
    }
    Send(2, 1, 1);
    Expect(two, 2, 0, 2);
    Bytes none;
    EXPECT_FALSE(two.Next(none, 50));
}

// The library starts no thread: while no handle of the process reads or
// waits, the node's reports wait in the kernel's ring of 64 slots (one always
// free), the newest dropped beyond them, whichever collection they belong
// to. The quiet collection's report after 62 of the busy one's, with no read
// between, reaches its reader; after 63 it is lost.
class RingBound : public TwoCollections, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RingBound, WhileNothingReadsTheNodesRingIsAllThereIs) {
    const unsigned busy = GetParam();
    HidDevice loud(first), quiet(second);
    ASSERT_TRUE(loud.Connect());
    ASSERT_TRUE(quiet.Connect());
    Send(2, 0, 1);
    std::unique_ptr<HidDevice::Report> handled(quiet.Read(kSettleMs));
    ASSERT_NE(handled, nullptr);
    // While the quiet reader handles its report, nobody reads.
    Send(1, 0, busy);
    Send(2, 1, 1);
    // uhid hands reports on at once; give the kernel time to take them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::unique_ptr<HidDevice::Report> next(quiet.Read(200));
    if (busy <= 62) {
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(Bytes(next->Bytes(), next->Bytes() + next->Length()), Numbered(2, 1));
    } else {
        EXPECT_EQ(next, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(BusyReports, RingBound, ::testing::Values(62u, 63u));

// Each collection read on its own thread while the reports of both arrive
// interleaved; the sender keeps within the queues' size, so nothing may go.
TEST_F(TwoCollections, BothCollectionsReadOnTheirOwnThreadsGetAllTheirReports) {
    constexpr unsigned kEach = 300;
    constexpr unsigned kAhead = 16;
    Reader one(first, kReportLength), two(second, kReportLength);
    ASSERT_TRUE(one.Valid() && two.Valid());
    std::atomic<unsigned> got[2] = {0, 0};
    auto readAll = [&](Reader& reader, std::uint8_t id) {
        Bytes report;
        for (unsigned n = 0; n < kEach; ++n) {
            if (!reader.Next(report, kSettleMs) || report != Numbered(id, n)) {
                ADD_FAILURE() << "collection " << int(id) << " report " << n << " lost or wrong";
                return;
            }
            ++got[id - 1];
        }
    };
    std::thread readOne(readAll, std::ref(one), 1), readTwo(readAll, std::ref(two), 2);
    for (unsigned n = 0; n < kEach; ++n) {
        const bool keptUp = WaitUntil([&] { return n - got[0] < kAhead && n - got[1] < kAhead; });
        if (!keptUp) {
            ADD_FAILURE() << "the readers stopped at " << got[0] << " and " << got[1];
            break;
        }
        ASSERT_TRUE(device->Input(Numbered(1, n)));
        ASSERT_TRUE(device->Input(Numbered(2, n)));
    }
    readOne.join();
    readTwo.join();
    EXPECT_EQ(got[0], kEach);
    EXPECT_EQ(got[1], kEach);
}

// A path opened while the node is already being read gets only the reports
// that arrive after it opened, as a Windows handle's buffer starts empty.
TEST_F(TwoCollections, APathOpenedLateGetsOnlyTheReportsAfterItsOpen) {
    Reader one(first, kReportLength);
    ASSERT_TRUE(one.Valid());
    Send(2, 0, 1);  // nobody reads the second collection yet
    Send(1, 0, 1);
    Reader two(second, kReportLength);
    ASSERT_TRUE(two.Valid());
    Send(2, 1, 1);
    Expect(two, 2, 1, 1);
    Expect(one, 1, 0, 1);
    Bytes none;
    EXPECT_FALSE(two.Next(none, 50));
}

// A queue holds its collection's newest reports: 32 unless told otherwise
// (the kernel holds 63 for the node until they are read).
struct QueueCase {
    const char* name;
    ULONG size;  // 0: the default
    unsigned sent;
    unsigned firstKept;
    friend void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }
};

class QueueSize : public TwoCollections, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueSize, AFullQueueKeepsItsNewestReports) {
    const QueueCase& c = GetParam();
    Reader one(first, kReportLength);
    ASSERT_TRUE(one.Valid());
    if (c.size != 0) {
        ASSERT_TRUE(one.Device().SetInputQueueLength(c.size));
    }
    EXPECT_EQ(one.Device().InputQueueLength(), c.size != 0 ? c.size : 32u);
    Send(1, 0, c.sent);
    Expect(one, 1, c.firstKept, c.sent - c.firstKept);
    Bytes none;
    EXPECT_FALSE(one.Next(none, 50));
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueueSize,
                         ::testing::Values(QueueCase{"Default", 0, 40, 8}, QueueCase{"Smallest", 2, 5, 3},
                                           QueueCase{"Larger", 60, 60, 0}),
                         [](const ::testing::TestParamInfo<QueueCase>& row) { return std::string(row.param.name); });

// A device made after a removed one gets the removed one's node number
// unless an fd on the old node is still open; either way its paths read its
// own reports, and a handle left on the removed device reads nothing more.
TEST_F(TwoCollections, ADeviceMadeAfterARemovedOneReadsItsOwnReports) {
    {
        // A device never connected keeps the node's parse, but no fd on it.
        HidDevice query(first);
        ASSERT_NE(query.Caps().InputReportByteLength, 0);
        const std::string removed = node;
        Remove();
        ASSERT_NO_FATAL_FAILURE(Make(0x0062));
        EXPECT_EQ(node, removed);
        Reader fresh(first, kReportLength);
        ASSERT_TRUE(fresh.Valid());
        Send(1, 5, 1);
        Expect(fresh, 1, 5, 1);
    }
    Reader stale(first, kReportLength);
    ASSERT_TRUE(stale.Valid());
    const std::string removed = node;
    Remove();
    ASSERT_NO_FATAL_FAILURE(Make(0x0063));
    EXPECT_NE(node, removed) << "hidraw keeps a node's number while an fd on it is open";
    Bytes none;
    EXPECT_FALSE(stale.Next(none, 50));
    Reader fresh(first, kReportLength);
    ASSERT_TRUE(fresh.Valid());
    Send(1, 6, 1);
    Expect(fresh, 1, 6, 1);
}

}  // namespace
}  // namespace hidport::kerneltest
