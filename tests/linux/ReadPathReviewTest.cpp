// The read path under threads: a handle alone on an unnumbered node takes
// reports straight into the caller's buffer, so the hand-over between that
// way and the queues (handles opening and closing on the node meanwhile)
// must lose and duplicate nothing, a read that cancellation or a close ends
// while another thread drives it must leave its buffer alone, and a wait
// must see the reads that start on its event while it sleeps.
#include "LinuxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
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

// A read pends; then, at the same moment, a report arrives and another
// thread cancels the read or closes the handle, while a third waits on the
// read's event (and so completes the read when the report comes first).
// However it ends, the buffer holds the report exactly when the read
// succeeded, and nothing writes it after the read has ended.
TEST(ReadPath, AReadEndedByCancelOrCloseLeavesItsBufferAlone) {
    const Bytes kUntouched(5, 0xEE);
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    const std::string path = device.Paths()[0];
    Handle event(NewEvent(true));
    const int rounds = StressRounds(400);
    for (int round = 0; round < rounds; ++round) {
        const bool close = round % 2 == 1;
        HANDLE file = Open(path, GENERIC_READ);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        Bytes buffer = kUntouched;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        ASSERT_FALSE(ReadFile(file, buffer.data(), 5, nullptr, &overlapped));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

        std::atomic<int> ready{0};
        auto together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 3) {}
        };
        std::thread waiter([&] {
            together();
            EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
        });
        std::thread feeder([&] {
            together();
            device.FeedInput(Wire(round));
        });
        std::thread ender([&] {
            together();
            // Now at once, now a little later, so that the end falls on
            // every step of the waiter's completion of the read.
            for (int i = 0; i < round % 40; ++i) {
                std::this_thread::yield();
            }
            if (close) {
                CloseHandle(file);
            } else {
                CancelIoEx(file, &overlapped);
            }
        });
        waiter.join();
        feeder.join();
        ender.join();

        DWORD error = static_cast<DWORD>(overlapped.Internal);
        if (!close) {
            DWORD bytes = 0;
            error = GetOverlappedResult(file, &overlapped, &bytes, FALSE) ? ERROR_SUCCESS : GetLastError();
        }
        const Bytes after = buffer;
        if (error == ERROR_SUCCESS) {
            EXPECT_EQ(after, Shaped(round)) << "round " << round;
        } else {
            EXPECT_EQ(error, ERROR_OPERATION_ABORTED) << "round " << round;
            EXPECT_EQ(after, kUntouched) << "round " << round << ": an aborted read wrote its buffer";
        }
        if (!close) {
            // The handle's next read, waited for, takes the next report
            // into its own buffer only.
            device.FeedInput(Wire(round + 1));
            Bytes other(5, 0);
            OVERLAPPED next{};
            next.hEvent = event.Get();
            DWORD bytes = 0;
            if (!ReadFile(file, other.data(), 5, nullptr, &next)) {
                ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
                ASSERT_EQ(WaitForSingleObject(event.Get(), 10000), WAIT_OBJECT_0);
                ASSERT_TRUE(GetOverlappedResult(file, &next, &bytes, FALSE));
            }
            EXPECT_EQ(buffer, after) << "round " << round << ": written after the read ended";
            CloseHandle(file);
        }
    }
}

// A handle on an unnumbered device, an event, and a read's buffer and
// OVERLAPPED that name the event.
struct ReadOnAnEvent : ::testing::Test {
    VirtualDevice device{kUnnumbered, 1, 2, 3};
    Handle file{Open(device.Paths()[0], GENERIC_READ)};
    Handle event{NewEvent()};
    Bytes buffer = Bytes(5, 0xEE);
    OVERLAPPED overlapped{};
    ReadOnAnEvent() { overlapped.hEvent = event.Get(); }
};

// One thread waits on an event; another then starts a read that names it
// and pends, and the report comes: the wait, asleep before the read was
// there to poll, must wake when the read completes (as on Windows, where
// the system completes it).
TEST_F(ReadOnAnEvent, AWaitBegunBeforeTheReadWakesWhenTheReadCompletes) {
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most often asleep by now
    ASSERT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    device.FeedInput(Wire(7));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!woke && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(woke) << "the wait slept through the read's completion";
    if (!woke) {
        SetEvent(event.Get());
    }
    waiter.join();
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
    EXPECT_EQ(buffer, Shaped(7));
}

// A timed wait that a read starting on its event wakes to poll the read too
// still ends when its own time is up, not that long after the wake.
TEST_F(ReadOnAnEvent, AWaitWokenByANewReadStillEndsAtItsTime) {
    using std::chrono::milliseconds;
    constexpr long kLimitMs = 1000;
    constexpr long kReadAfterMs = 500;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        std::this_thread::sleep_for(milliseconds(kReadAfterMs));
        EXPECT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    });
    EXPECT_EQ(WaitForSingleObject(event.Get(), kLimitMs), WAIT_TIMEOUT);
    const long waitedMs =
        static_cast<long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count());
    reader.join();
    EXPECT_GE(waitedMs, kLimitMs);
    // A wait that began its time again at the wake would last kReadAfterMs more.
    EXPECT_LT(waitedMs, kLimitMs + kReadAfterMs * 4 / 5);
    EXPECT_TRUE(CancelIoEx(file.Get(), &overlapped));
}

// Two threads read one handle while a third feeds it. The first names one
// event throughout, so that its reads complete under the node's lock alone
// whenever their report is there; the second names a new event for each of
// its reads, waits a moment, cancels and closes the event, so that the event
// the file keeps for the first changes under it, and a read of the second
// pending sends the first's reads the general way meanwhile. Every report is
// read exactly once, by one of the two, each reader's in the order fed.
TEST(ReadPath, ReadsOnTheKeptEventAndReadsOnOtherEventsShareAHandle) {
    // At most as many as Wire numbers apart.
    const unsigned kReports = static_cast<unsigned>(std::min(StressRounds(2000), 1 << 16));
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    ASSERT_TRUE(file.Valid());
    std::atomic<unsigned> taken{0};
    // One read into `report`, waited for at most `ms`, then cancelled; true
    // when it got its report.
    auto read = [&](HANDLE event, Bytes& report, DWORD ms) {
        report.assign(5, 0xEE);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD bytes = 0;
        if (!ReadFile(file.Get(), report.data(), 5, nullptr, &overlapped)) {
            EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
            if (WaitForSingleObject(event, ms) != WAIT_OBJECT_0) {
                CancelIoEx(file.Get(), &overlapped);
            }
            if (!GetOverlappedResult(file.Get(), &overlapped, &bytes, TRUE)) {
                EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
                EXPECT_EQ(report, Bytes(5, 0xEE)) << "an aborted read wrote its buffer";
                return false;
            }
        }
        EXPECT_EQ(report.size(), 5u);
        taken.fetch_add(1);
        return true;
    };
    auto number = [](const Bytes& report) { return unsigned(report[1]) | unsigned(report[2]) << 8; };
    std::vector<unsigned> got[2];
    std::thread first([&] {
        Handle event(NewEvent());
        Bytes report;
        while (taken.load() < kReports) {
            if (read(event.Get(), report, 5)) {
                got[0].push_back(number(report));
                EXPECT_EQ(report, Shaped(got[0].back()));
            }
        }
    });
    std::thread second([&] {
        Bytes report;
        while (taken.load() < kReports) {
            HANDLE event = NewEvent(true);
            if (read(event, report, 1)) {
                got[1].push_back(number(report));
                EXPECT_EQ(report, Shaped(got[1].back()));
            }
            CloseHandle(event);
        }
    });
    for (unsigned n = 0; n < kReports; ++n) {
        while (n - taken.load() >= 16) {
            std::this_thread::yield();
        }
        device.FeedInput(Wire(n));
    }
    first.join();
    second.join();
    std::vector<unsigned> all;
    for (const std::vector<unsigned>& each : got) {
        EXPECT_TRUE(std::is_sorted(each.begin(), each.end())) << "a reader's reports out of order";
        all.insert(all.end(), each.begin(), each.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<unsigned> fed(kReports);
    std::iota(fed.begin(), fed.end(), 0u);
    EXPECT_EQ(all, fed) << "a report lost or read twice";
    EXPECT_GT(got[0].size(), 0u);
    EXPECT_GT(got[1].size(), 0u);
}

}  // namespace
}  // namespace hidport::linuxtest
