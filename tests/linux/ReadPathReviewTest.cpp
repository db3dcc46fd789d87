// The read path under threads: a connection alone on an unnumbered node
// takes reports straight into the caller's buffer, so the hand-over between
// that way and the queues (connections opening and closing on the node
// meanwhile) must lose and duplicate nothing.
#include "LinuxTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

// kUnnumbered's report carrying `n`: as fed (no ID byte) and as read.
Bytes Wire(unsigned n) { return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0x5A, 0xA5}; }
Bytes Shaped(unsigned n) {
    Bytes report = Wire(n);
    report.insert(report.begin(), 0);
    return report;
}

// One thread reads every report the device is fed, in order, with waiting
// reads, while the feeding thread opens a second reader on the node now and
// then, feeds a few reports while it is open and closes it. The first
// reader's reads go straight into its buffer while it is alone and through
// its queue while it is not; the second must get exactly the reports fed
// while it was open.
TEST(ReadPath, ALoneReaderLosesNothingWhileOtherReadersComeAndGo) {
    const unsigned kReports = static_cast<unsigned>(StressRounds(3000));
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    const std::string path = device.Paths()[0];
    Reader first(path, 5);
    ASSERT_TRUE(first.Valid());

    std::atomic<unsigned> received{0};
    std::atomic<bool> stopped{false};
    std::thread reader([&] {
        Bytes report;
        for (unsigned n = 0; n < kReports; ++n) {
            const bool read = first.Next(report, 10000);
            EXPECT_TRUE(read) << "report " << n << " missing";
            EXPECT_EQ(report, Shaped(n));
            if (!read || report != Shaped(n)) {
                break;
            }
            received.store(n + 1);
        }
        stopped = true;
    });
    auto keepWithinTheQueue = [&](unsigned n) {
        while (n - received.load() >= 16 && !stopped) {
            std::this_thread::yield();
        }
    };
    // In a function of its own, so that a failed check still joins the reader.
    auto feed = [&] {
        for (unsigned n = 0; n < kReports;) {
            // Alone for a few reports, then a second reader for a few.
            for (unsigned alone = n + 1 + n % 5; n < alone && n < kReports; ++n) {
                keepWithinTheQueue(n);
                device.FeedInput(Wire(n));
            }
            Reader second(path, 5);
            ASSERT_TRUE(second.Valid());
            const unsigned from = n;
            for (unsigned shared = n + 1 + n % 3; n < shared && n < kReports; ++n) {
                keepWithinTheQueue(n);
                device.FeedInput(Wire(n));
            }
            Bytes report;
            for (unsigned each = from; each < n; ++each) {
                ASSERT_TRUE(second.Next(report)) << "second reader: report " << each << " missing";
                ASSERT_EQ(report, Shaped(each)) << "second reader";
            }
            EXPECT_FALSE(second.Next(report)) << "second reader: a report fed before its open or twice";
        }
    };
    feed();
    reader.join();
    EXPECT_EQ(received.load(), kReports);
}

}  // namespace
}  // namespace hidport::linuxtest
