// Connection and report transfer on virtual devices, including the hand-over
// between Disconnect and a Read or Send on another thread.
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace hidtest {
namespace {

using Report = HidDevice::Report;

// A bound for waits on other threads, so that a missed wake fails the test
// instead of hanging it.
constexpr auto kHangBound = std::chrono::seconds(30);
// Time for another thread to reach its wait; the outcome may not depend on it.
constexpr auto kSettle = std::chrono::milliseconds(50);

class Transfer : public VirtualDeviceTest {
protected:
    void SetUp() override {
        path = Make(kNumberedPad, virt);
        device = std::make_unique<HidDevice>(path);
    }

    std::unique_ptr<Report> Output(HidDevice& owner, unsigned char value) {
        std::unique_ptr<Report> report(owner.CreateOutputReport());
        std::vector<const Usage*> list;
        owner.GetUsageList(HidP_Output, list);
        EXPECT_TRUE(report->SetValue(Find(list, 0xFF00, 0x03), value));
        return report;
    }

    // A first connection, so that what a process opens once (the virtual
    // device's own signals) is counted before the test's.
    void ConnectOnce() {
        ASSERT_TRUE(device->Connect());
        device->Disconnect();
    }

    std::unique_ptr<VirtualDevice> virt;
    std::string path;
    std::unique_ptr<HidDevice> device;
};

TEST_F(Transfer, ReadAndSendNeedAConnection) {
    std::unique_ptr<Report> report = Output(*device, 1);
    virt->FeedInput({0x01, 0, 0, 0, 0});
    EXPECT_EQ(device->Read(), nullptr);
    EXPECT_FALSE(device->Send(report.get(), 100));
    Bytes written;
    EXPECT_FALSE(virt->TakeOutput(written, 0));
    ASSERT_TRUE(device->Connect());
    EXPECT_FALSE(device->Send(nullptr, 100));
    device->Disconnect();
    EXPECT_FALSE(device->Send(report.get(), 100));  // and again after Disconnect
}

// The input queue's length: 32 unless set, 2 to 512; set before Connect it
// holds from Connect on, set while connected at once; a full queue drops its
// oldest report. (A second reader on the node, so that reports are queued:
// a handle alone on its node reads the node itself.)
TEST_F(Transfer, InputQueueLengthIsSetBeforeOrWhileConnected) {
    EXPECT_EQ(device->InputQueueLength(), 32u);
    for (unsigned long refused : {0ul, 1ul, 513ul}) {
        EXPECT_FALSE(device->SetInputQueueLength(refused)) << refused;
    }
    EXPECT_EQ(device->InputQueueLength(), 32u);
    ASSERT_TRUE(device->SetInputQueueLength(4));
    EXPECT_EQ(device->InputQueueLength(), 4u);
    ASSERT_TRUE(device->Connect());
    EXPECT_EQ(device->InputQueueLength(), 4u);
    HidDevice copy(*device);
    EXPECT_EQ(copy.InputQueueLength(), 4u);
    HidDevice second(path);
    ASSERT_TRUE(second.Connect());
    EXPECT_EQ(second.InputQueueLength(), 32u);

    // Reports that came while the device's reader was away: the other
    // reader's read moves the first into both queues, the device's next
    // read (its reader behind) all the rest; the device's queue keeps the
    // newest of them.
    auto fill = [&](int count) {
        for (int i = 0; i < count; ++i) {
            virt->FeedInput({0x01, static_cast<std::uint8_t>(i), 0, 0, 0});
        }
        std::unique_ptr<Report> taken(second.Read(1000));
        EXPECT_NE(taken, nullptr);
        while (std::unique_ptr<Report> more{second.Read(0)}) {}
    };
    auto readAll = [&] {
        std::vector<int> got;
        while (std::unique_ptr<Report> report{device->Read(20)}) {
            got.push_back(report->Bytes()[1]);
        }
        return got;
    };
    fill(6);
    EXPECT_EQ(readAll(), (std::vector<int>{2, 3, 4, 5}));

    ASSERT_TRUE(device->SetInputQueueLength(2));
    EXPECT_EQ(device->InputQueueLength(), 2u);
    fill(5);
    EXPECT_EQ(readAll(), (std::vector<int>{3, 4}));
    EXPECT_FALSE(device->SetInputQueueLength(600));
    EXPECT_EQ(device->InputQueueLength(), 2u);
}

TEST_F(Transfer, ConnectTwiceOpensNothingMore) {
    ASSERT_TRUE(device->Connect());
    const int fds = OpenFdCount();
    EXPECT_TRUE(device->Connect());
    EXPECT_EQ(OpenFdCount(), fds);
}

// Only one of the two opens succeeds: Connect fails and keeps no handle.
// (Counted after a first connection, whose events the device keeps.)
TEST_F(Transfer, HalfFailedConnectKeepsNoHandle) {
    ConnectOnce();
    for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
        SCOPED_TRACE(access);
        const int fds = OpenFdCount();
        virt->FailOpen(access, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(device->Connect());
        EXPECT_EQ(OpenFdCount(), fds);
        EXPECT_EQ(device->Read(), nullptr);
        virt->FailOpen(access, 0);
        EXPECT_TRUE(device->Connect());
        device->Disconnect();
        EXPECT_EQ(OpenFdCount(), fds);
    }
}

TEST_F(Transfer, ReadHandsOverOnlyWholeReports) {
    ASSERT_TRUE(device->Connect());
    virt->FeedInput({0x01, 0x03});  // short
    EXPECT_EQ(device->Read(), nullptr);
    virt->FailNextRead(ERROR_GEN_FAILURE);
    EXPECT_EQ(device->Read(), nullptr);
    virt->FeedInput({0x01, 0x04, 0x00, 0x11, 0x22});
    std::unique_ptr<Report> report(device->Read());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0x04, 0x00, 0x11, 0x22}));
}

TEST_F(Transfer, SendAcceptsReportsOfTheSamePathOnly) {
    ASSERT_TRUE(device->Connect());
    HidDevice samePath(path);  // another object, not a copy
    std::unique_ptr<Report> own = Output(samePath, 0x41);
    EXPECT_TRUE(device->Send(own.get(), -1));
    Bytes written;
    ASSERT_TRUE(virt->TakeOutput(written, 5000));
    EXPECT_EQ(written, (Bytes{0x02, 0, 0, 0, 0, 0, 0x41}));

    std::unique_ptr<VirtualDevice> otherVirt;
    std::string otherPath = Make(kNumberedPad, otherVirt, 0x0002);
    ASSERT_NE(otherPath, path);
    HidDevice other(otherPath);
    std::unique_ptr<Report> foreign = Output(other, 0x42);
    EXPECT_FALSE(device->Send(foreign.get(), -1));
    EXPECT_FALSE(virt->TakeOutput(written, 100));
    EXPECT_FALSE(otherVirt->TakeOutput(written, 0));
}

TEST_F(Transfer, SendGivesUpOnAStalledWriteAndCancelsIt) {
    ASSERT_TRUE(device->Connect());
    virt->StallWrites(true);
    {
        std::unique_ptr<Report> stalled = Output(*device, 0x01);
        EXPECT_FALSE(device->Send(stalled.get(), 0));
        EXPECT_FALSE(device->Send(stalled.get(), 20));
    }  // freed at once: no write may still use it
    virt->StallWrites(false);
    std::unique_ptr<Report> next = Output(*device, 0x02);
    EXPECT_TRUE(device->Send(next.get(), -1));
    Bytes written;
    ASSERT_TRUE(virt->TakeOutput(written, 5000));
    EXPECT_EQ(written.back(), 0x02);  // the cancelled writes never arrived
    EXPECT_FALSE(virt->TakeOutput(written, 50));
}

TEST_F(Transfer, DisconnectWakesABlockedReadTwiceOver) {
    ASSERT_TRUE(device->Connect());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto reader = std::async(std::launch::async, [this] { return device->Read(); });
        std::this_thread::sleep_for(kSettle);
        device->Disconnect();
        device->Disconnect();  // twice is harmless
        ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
        std::unique_ptr<Report> report(reader.get());
        EXPECT_EQ(report, nullptr);
        ASSERT_TRUE(device->Connect());
    }
    // The connection works after the hand-over.
    virt->FeedInput({0x01, 0, 0, 0, 0});
    std::unique_ptr<Report> report(device->Read());
    EXPECT_NE(report, nullptr);
}

TEST_F(Transfer, DisconnectWakesASendWaitingWithoutLimit) {
    ASSERT_TRUE(device->Connect());
    virt->StallWrites(true);
    std::unique_ptr<Report> report = Output(*device, 0x05);
    auto sender = std::async(std::launch::async, [&] { return device->Send(report.get(), -1); });
    std::this_thread::sleep_for(kSettle);
    device->Disconnect();
    ASSERT_EQ(sender.wait_for(kHangBound), std::future_status::ready);
    EXPECT_FALSE(sender.get());
}

// A read with a time limit gives up with null and leaves nothing pending: the
// report that comes later goes to the next read, whole and once.
TEST_F(Transfer, ReadWithATimeLimitGivesUpAndLosesNothing) {
    EXPECT_EQ(device->Read(0), nullptr);  // not connected
    ASSERT_TRUE(device->Connect());
    for (int timeout : {0, 30}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(device->Read(timeout), nullptr);
    }
    virt->FeedInput({0x01, 0x07, 0x00, 0x11, 0x22});
    std::unique_ptr<Report> late(device->Read(0));  // already there: no wait needed
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(BytesOf(*late), (Bytes{0x01, 0x07, 0x00, 0x11, 0x22}));
    EXPECT_EQ(device->Read(0), nullptr);  // and only once

    // A report fed while a limited read waits is its report.
    auto reader = std::async(std::launch::async, [this] { return device->Read(20000); });
    std::this_thread::sleep_for(kSettle);
    virt->FeedInput({0x01, 0x08, 0x00, 0x00, 0x00});
    ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
    std::unique_ptr<Report> fed(reader.get());
    ASSERT_NE(fed, nullptr);
    EXPECT_EQ(BytesOf(*fed)[1], 0x08);
}

// A limited read that the device wakes early, with reports that are no
// one's (an ID the device does not send), goes on with what is left of its
// time, not with all of it again: it ends at its limit.
TEST_F(Transfer, AReadWokenEarlyStillEndsAtItsLimit) {
    ASSERT_TRUE(device->Connect());
    std::atomic<bool> stop{false};
    std::thread feeder([this, &stop] {
        // Bounded, so that a read that never ends fails the test instead of hanging it.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!stop.load() && std::chrono::steady_clock::now() < bound) {
            virt->FeedInput({0x0F, 0, 0, 0, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Report> none(device->Read(200));
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    feeder.join();
    EXPECT_EQ(none, nullptr);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(2)) << "each early wake began the time anew";
}

// A limited read interrupted by signals (a handler without SA_RESTART, as
// Python's for Ctrl-C) goes on with what is left of its time, not with all
// of it again.
TEST_F(Transfer, AReadInterruptedBySignalsStillEndsAtItsLimit) {
    ASSERT_TRUE(device->Connect());
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    std::atomic<bool> done{false};
    const pthread_t reader = pthread_self();
    std::thread signaller([&done, reader] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done.load() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            if (!done.load()) pthread_kill(reader, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Report> none(device->Read(300));
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "each signal began the time anew";
}

// The process's CPU time.
std::chrono::nanoseconds ProcessCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A reader alone on its node waits without its queue's signal. A second
// connection on the node gives it one and wakes the reader to poll it (the
// reader then waits quietly again), so that a report the second
// connection's read moves into the first one's queue wakes the first.
TEST_F(Transfer, AWaitingReaderWakesForTheReportAnotherConnectionsReadQueuedForIt) {
    ASSERT_TRUE(device->Connect());
    auto reader = std::async(std::launch::async, [this] { return device->Read(); });
    std::this_thread::sleep_for(kSettle);
    HidDevice other(path);
    ASSERT_TRUE(other.Connect());
    const auto cpuBefore = ProcessCpuTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(ProcessCpuTime() - cpuBefore, std::chrono::milliseconds(100)) << "the waiting reader spins";

    virt->FeedInput({0x01, 0x09, 0x00, 0x00, 0x00});
    std::unique_ptr<Report> own(other.Read(1000));  // reads the node for both queues
    ASSERT_NE(own, nullptr);
    if (reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        device->Disconnect();  // ends the read, so that the test ends
        FAIL() << "the first reader did not wake for its queued report";
    }
    std::unique_ptr<Report> got(reader.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(BytesOf(*got)[1], 0x09);
}

// A read that waits takes its byte count from its own transfer: a short
// report that comes while it waits is not handed out, a whole one is, with
// or without a time limit.
TEST_F(Transfer, AWaitingReadHandsOverOnlyAWholeReport) {
    ASSERT_TRUE(device->Connect());
    const struct {
        Bytes wire;
        bool handedOut;
    } cases[] = {
        {{0x01, 0x03}, false},
        {{0x01, 0x05, 0x00, 0x33, 0x44}, true},
    };
    for (int timeout : {-1, 20000}) {
        for (const auto& each : cases) {
            SCOPED_TRACE(::testing::Message() << "timeout " << timeout << ", " << each.wire.size() << " bytes");
            auto reader = std::async(std::launch::async, [this, timeout] { return device->Read(timeout); });
            std::this_thread::sleep_for(kSettle);
            virt->FeedInput(each.wire);
            ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
            std::unique_ptr<Report> report(reader.get());
            if (each.handedOut) {
                ASSERT_NE(report, nullptr);
                EXPECT_EQ(BytesOf(*report), each.wire);
            } else {
                EXPECT_EQ(report, nullptr);
            }
        }
    }
}

// Disconnect ends a limited read long before its limit, with null.
TEST_F(Transfer, DisconnectWakesAReadWithATimeLimit) {
    ASSERT_TRUE(device->Connect());
    auto reader = std::async(std::launch::async, [this] { return device->Read(600000); });
    std::this_thread::sleep_for(kSettle);
    device->Disconnect();
    ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
    std::unique_ptr<Report> report(reader.get());
    EXPECT_EQ(report, nullptr);
}

// A transfer that completed at once stands, even when Disconnect runs before
// the transfer looks at its handle again: the read hands out the report it
// consumed, the send answers true for the report the device got (a caller
// would otherwise send it twice).
TEST_F(Transfer, ATransferCompletedAtOnceStandsWhenDisconnectFollows) {
    // The device's hook disconnects right after it handed over the report
    // or took it, before the library's call returns.
    struct Hooked {
        Hooked(VirtualDevice& virt, HidDevice& device) : virt(virt) {
            virt.SetTransferHook([&device](bool) { device.Disconnect(); });
        }
        ~Hooked() { virt.SetTransferHook(nullptr); }
        VirtualDevice& virt;
    };
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "Send" : "Read");
        ASSERT_TRUE(device->Connect());
        std::unique_ptr<Report> output = Output(*device, 0x33);
        virt->FeedInput({0x01, 0x09, 0x00, 0x44, 0x55});
        const Hooked hooked(*virt, *device);
        if (write) {
            EXPECT_TRUE(device->Send(output.get(), 100));
            Bytes written;
            ASSERT_TRUE(virt->TakeOutput(written, 5000));
            EXPECT_EQ(written.back(), 0x33);
        } else {
            std::unique_ptr<Report> report(device->Read());
            ASSERT_NE(report, nullptr);
            EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0x09, 0x00, 0x44, 0x55}));
        }
        EXPECT_EQ(device->Read(0), nullptr);  // the hook did disconnect
    }
}

TEST_F(Transfer, ConnectReadDisconnectCyclesLeakNoFd) {
    ConnectOnce();
    const int fds = OpenFdCount();
    for (int cycle = 0; cycle < 3000; ++cycle) {
        ASSERT_TRUE(device->Connect());
        virt->FeedInput({0x01, static_cast<std::uint8_t>(cycle), 0, 0, 0});
        std::unique_ptr<Report> report(device->Read());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(device->Read(0), nullptr);  // a read given up on leaves nothing open
        device->Disconnect();
    }
    EXPECT_EQ(OpenFdCount(), fds);
}

// A reader and a sender run while the main thread connects and disconnects
// over and over. Run under the thread and address sanitizers as well.
TEST_F(Transfer, ReaderSenderAndReconnectsTogether) {
    ASSERT_TRUE(device->Connect());
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    std::atomic<int> sent{0};
    std::thread reader([&] {
        while (!stop) {
            std::unique_ptr<Report> report(device->Read());
            if (report) {
                ++reports;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread sender([&] {
        while (!stop) {
            std::unique_ptr<Report> report = Output(*device, 0x07);
            if (device->Send(report.get(), 10)) {
                ++sent;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread drain([&] {
        Bytes written;
        while (!stop) {
            virt->TakeOutput(written, 1);
        }
    });
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < 5; ++i) {
            virt->FeedInput({0x01, static_cast<std::uint8_t>(i), 0, 0, 0});
        }
        device->Disconnect();
        device->Connect();
    }
    // Connected for good now: both threads must get through, however busy
    // the machine is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((reports == 0 || sent == 0) && std::chrono::steady_clock::now() < deadline) {
        virt->FeedInput({0x01, 0, 0, 0, 0});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    device->Disconnect();  // wakes the reader for the last time
    reader.join();
    sender.join();
    drain.join();
    EXPECT_GT(reports.load(), 0);
    EXPECT_GT(sent.load(), 0);
}

}  // namespace
}  // namespace hidtest
