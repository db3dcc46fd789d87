// Events, waits, handles and error codes.
#include "LinuxTestSupport.h"
#include "linux/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace hidport::linuxtest {
namespace {

// One step on an event and what it must give.
enum class Op { Set, Reset, Wait0 };
// A Set or Reset step gives 0 here as filler, since the test checks only that the call succeeds
// and never looks at this value.
struct Step {
    Op op;
    DWORD expected;  // for Wait0: WAIT_OBJECT_0 or WAIT_TIMEOUT
};

// The steps run in order on one event, so what a wait must give depends on the steps before it as
// well as on the two flags.
struct EventCase {
    const char* name;
    bool manualReset;
    bool initialState;
    std::vector<Step> steps;
};

class EventSequence : public testing::TestWithParam<EventCase> {};

// Plays one table row against a fresh event, on one thread. A failing step does not stop the rest;
// the trace names its index.
TEST_P(EventSequence, GivesEachWaitItsResult) {
    const EventCase& c = GetParam();
    Handle event(NewEvent(c.manualReset, c.initialState));
    ASSERT_TRUE(event.Valid());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        const Step& step = c.steps[i];
        switch (step.op) {
            case Op::Set: EXPECT_TRUE(SetEvent(event.Get())); break;
            case Op::Reset: EXPECT_TRUE(ResetEvent(event.Get())); break;
            // A timeout of 0 polls without blocking, yet it is a real wait: on an auto-reset event
            // a successful poll takes the signal, so the next poll must time out.
            case Op::Wait0: EXPECT_EQ(WaitForSingleObject(event.Get(), 0), step.expected); break;
        }
    }
}

constexpr DWORD kSignalled = WAIT_OBJECT_0;
constexpr DWORD kNot = WAIT_TIMEOUT;

// In AutoSetTwiceIsOneSignal, for example, two sets come before any wait. The first poll gives
// kSignalled and the second kNot, because an event holds a state and does not count its sets.
INSTANTIATE_TEST_SUITE_P(
    Events, EventSequence,
    testing::Values(
        EventCase{"AutoStartsClear", false, false, {{Op::Wait0, kNot}}},
        EventCase{"AutoInitiallySetReleasesOnce", false, true, {{Op::Wait0, kSignalled}, {Op::Wait0, kNot}}},
        EventCase{"AutoSetReleasesOneWait", false, false, {{Op::Set, 0}, {Op::Wait0, kSignalled}, {Op::Wait0, kNot}}},
        EventCase{"AutoSetTwiceIsOneSignal",
                  false,
                  false,
                  {{Op::Set, 0}, {Op::Set, 0}, {Op::Wait0, kSignalled}, {Op::Wait0, kNot}}},
        EventCase{"AutoResetClearsSignal", false, false, {{Op::Set, 0}, {Op::Reset, 0}, {Op::Wait0, kNot}}},
        EventCase{"ManualStaysSet", true, false, {{Op::Set, 0}, {Op::Wait0, kSignalled}, {Op::Wait0, kSignalled}}},
        EventCase{"ManualResetClears", true, true, {{Op::Wait0, kSignalled}, {Op::Reset, 0}, {Op::Wait0, kNot}}}),
    [](const testing::TestParamInfo<EventCase>& p) { return std::string(p.param.name); });

TEST(EventWait, SetFromAnotherThreadWakesAnInfiniteWait) {
    Handle event(NewEvent());
    // Starts as a value the test does not accept, so only a wait that really returned
    // WAIT_OBJECT_0 can pass.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(event.Get(), INFINITE); });
    // Gives the waiter time to fall asleep, so that the set has to wake it. The result does not
    // hang on the timing: a waiter that comes late finds the event still set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(SetEvent(event.Get()));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);  // consumed by the waiter
}

TEST(EventWait, AutoResetReleasesOneOfTwoWaiters) {
    Handle event(NewEvent());
    std::atomic<int> released{0}, timedOut{0};
    // The wait is finite because one of the two threads must go unreleased; with INFINITE its join
    // would never return. The conditional picks which counter to increment.
    auto wait = [&] { (WaitForSingleObject(event.Get(), 300) == WAIT_OBJECT_0 ? released : timedOut)++; };
    std::thread first(wait), second(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(SetEvent(event.Get()));
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
}

TEST(EventWait, ManualResetReleasesEveryWaiter) {
    // Manual reset: no wait clears the signal, so both threads pass, even one that begins waiting
    // after the set. A waiter left asleep shows as a hang in join.
    Handle event(NewEvent(true));
    std::atomic<int> released{0};
    auto wait = [&] {
        if (WaitForSingleObject(event.Get(), INFINITE) == WAIT_OBJECT_0) {
            released++;
        }
    };
    std::thread first(wait), second(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(SetEvent(event.Get()));
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(EventWait, NoSignalIsLostBetweenTwoThreads) {
    // Two threads hand a token back and forth over two auto-reset events, so
    // that sets come both before a wait and while it sleeps.
    const int kRounds = StressRounds(2000);
    // Bounds each wait, so that a lost signal ends both loops and shows as a wrong count instead
    // of a hang.
    constexpr DWORD kPatienceMs = 10000;
    Handle ping(NewEvent()), pong(NewEvent());
    std::atomic<int> answered{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(ping.Get(), kPatienceMs) != WAIT_OBJECT_0) {
                return;
            }
            // The partner has already taken ping when it sets pong, and the main thread sets ping
            // again only after taking pong. So no set lands on an event still signalled, where two
            // would merge into one.
            answered++;
            SetEvent(pong.Get());
        }
    });
    int completed = 0;
    while (completed < kRounds && SetEvent(ping.Get()) &&
           WaitForSingleObject(pong.Get(), kPatienceMs) == WAIT_OBJECT_0) {
        ++completed;
    }
    // After the join the partner sets nothing more, so the counts and the two final polls see a
    // settled state.
    partner.join();
    EXPECT_EQ(completed, kRounds);
    EXPECT_EQ(answered.load(), kRounds);
    // Each signal was taken by exactly one wait.
    EXPECT_EQ(WaitForSingleObject(ping.Get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(pong.Get(), 0), WAIT_TIMEOUT);
}

TEST(FastLock, ExcludesAndWakesEveryContender) {
    // Enough threads and rounds that contenders sleep on the lock and must be
    // woken; a lost update or a lost wake-up shows as a wrong count or a hang.
    constexpr int kThreads = 8;
    const int kRounds = StressRounds(20000);
    linuxhid::FastLock lock;
    long counter = 0;  // guarded by lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Taken and released for each single increment, to make the threads contend as
                // often as possible.
                std::lock_guard<linuxhid::FastLock> hold(lock);
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The braces make the product a long: 8 threads of 20000 rounds, for instance, must give
    // 160000.
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(Handles, ClosedOrUnknownHandlesFailWithInvalidHandle) {
    // A raw handle, since the test closes it itself and goes on using the stale value.
    HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    ASSERT_NE(event, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(event));

    // Clears the code left by earlier calls, so the one read next must come from the failed second
    // close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));

    // A later handle never takes a closed one's value.
    Handle next(NewEvent());
    EXPECT_NE(next.Get(), event);
}

TEST(Handles, FileAndEventHandlesAreNotInterchangeable) {
    linuxhid::VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    ASSERT_TRUE(file.Valid());
    // An open device handle is valid but is no event, so waiting on it fails at once instead of
    // timing out.
    EXPECT_EQ(WaitForSingleObject(file.Get(), 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(file.Get()));
    Handle event(NewEvent());
    std::uint8_t buffer[5];
    OVERLAPPED overlapped{};
    EXPECT_FALSE(ReadFile(event.Get(), buffer, sizeof buffer, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts nonzero, so that the ERROR_SUCCESS expected below must have been read in the new
    // thread.
    DWORD seenThere = 1;
    std::thread other([&] {
        seenThere = GetLastError();
        SetLastError(ERROR_GEN_FAILURE);
    });
    other.join();
    EXPECT_EQ(seenThere, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Several errno values may share one code: ENODEV and ENXIO both mean a device that is gone, while
// EIO and EPIPE both give ERROR_GEN_FAILURE.
TEST(ErrnoTranslation, MapsTheErrorsCallersTellApart) {
    const struct {
        int error;
        DWORD expected;
    } cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EBADF, ERROR_INVALID_HANDLE},
        {EIO, ERROR_GEN_FAILURE},
        {EPIPE, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linuxhid::ErrorFromErrno(c.error), c.expected) << "errno " << c.error;
    }
}

}  // namespace
}  // namespace hidport::linuxtest
