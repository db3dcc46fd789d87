// The process-wide thread registry and the thread entry.
#include <hidport/ThreadManager.h>

#include "CountingNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Allocation can be made to fail in this program (it links the counting
// operator new), to see the registry release its lock when an allocation
// failure leaves an operation.
using namespace hidport::win;  // the platform's type names, on every platform
using hidport::testsupport::kNoAllocationLimit;
using hidport::testsupport::SetAllocationsLeft;

namespace {

IThreadManager& Registry() { return IThreadManager::Instance(); }

// Each test leaves the registry as it found it: empty.
class ThreadRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        Registry().GetThreads(keys, names);
        for (int key : keys) Registry().RemoveThread(key);
    }

    unsigned int Snapshot() { return Registry().GetThreads(keys, names); }

    std::list<int> keys;
    std::list<std::string> names;
};

TEST_F(ThreadRegistryTest, InstanceIsOneObject) { EXPECT_EQ(&IThreadManager::Instance(), &IThreadManager::Instance()); }

TEST_F(ThreadRegistryTest, FirstNameOfAKeyStays) {
    Registry().AddThread(7, "reader");
    Registry().AddThread(7, "writer");
    EXPECT_EQ(Snapshot(), 1u);
    EXPECT_EQ(keys, std::list<int>{7});
    EXPECT_EQ(names, std::list<std::string>{"reader"});
}

TEST_F(ThreadRegistryTest, ListsInAscendingSignedKeyOrder) {
    Registry().AddThread(5, "five");
    Registry().AddThread(-1, "minus one");
    Registry().AddThread(2, "two");
    EXPECT_EQ(Snapshot(), 3u);
    EXPECT_EQ(keys, (std::list<int>{-1, 2, 5}));
    EXPECT_EQ(names, (std::list<std::string>{"minus one", "two", "five"}));
}

TEST_F(ThreadRegistryTest, RemovingAnAbsentKeyChangesNothing) {
    Registry().AddThread(1, "one");
    Registry().RemoveThread(2);
    EXPECT_EQ(Snapshot(), 1u);
    Registry().RemoveThread(1);
    EXPECT_EQ(Snapshot(), 0u);
}

TEST_F(ThreadRegistryTest, GetThreadsEmptiesTheCallersListsFirst) {
    keys = {10, 11, 12};
    names = {"stale"};
    EXPECT_EQ(Snapshot(), 0u);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(names.empty());

    Registry().AddThread(3, "three");
    keys = {1, 2};
    names = {"a", "b", "c"};
    EXPECT_EQ(Snapshot(), 1u);
    EXPECT_EQ(keys, std::list<int>{3});
    EXPECT_EQ(names, std::list<std::string>{"three"});
}

TEST_F(ThreadRegistryTest, NameIsCopied) {
    std::string name = "original";
    Registry().AddThread(4, name);
    name = "changed";
    Snapshot();
    EXPECT_EQ(names, std::list<std::string>{"original"});
}

// An allocation failure passes to the caller and leaves the lock free: another
// thread can still use the registry.
TEST_F(ThreadRegistryTest, AllocationFailureReleasesTheLock) {
    const std::string longName(100, 'x');  // too long for the small-string buffer
    SetAllocationsLeft(0);
    EXPECT_THROW(Registry().AddThread(9, longName), std::bad_alloc);
    SetAllocationsLeft(kNoAllocationLimit);

    Registry().AddThread(8, "other");
    Registry().AddThread(9, longName);
    SetAllocationsLeft(0);
    EXPECT_THROW(Registry().GetThreads(keys, names), std::bad_alloc);
    SetAllocationsLeft(kNoAllocationLimit);

    auto other = std::async(std::launch::async, [] {
        std::list<int> k;
        std::list<std::string> n;
        return Registry().GetThreads(k, n);
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the registry's lock was left held";
    EXPECT_EQ(other.get(), 2u);
}

// Writers add and remove while readers take snapshots; every snapshot must be
// consistent: keys ascending, each name the one registered for its key, the
// count equal to each list's length.
TEST_F(ThreadRegistryTest, SnapshotsStayConsistentUnderConcurrentChange) {
    constexpr int kWriters = 4;
    constexpr int kReaders = 3;
    constexpr int kRounds = 2000;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < kRounds; ++i) {
                const int key = w * kRounds + i - kWriters * kRounds / 2;
                Registry().AddThread(key, "thread " + std::to_string(key));
                if (i % 3 != 0) Registry().RemoveThread(key - 1);
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&failed] {
            std::list<int> k;
            std::list<std::string> n;
            for (int i = 0; i < kRounds / 4; ++i) {
                const unsigned int count = Registry().GetThreads(k, n);
                bool ok = count == k.size() && count == n.size();
                auto name = n.begin();
                for (auto key = k.begin(); ok && key != k.end(); ++key, ++name) {
                    ok = *name == "thread " + std::to_string(*key) && (key == k.begin() || *std::prev(key) < *key);
                }
                if (!ok) failed = true;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(failed) << "a snapshot was inconsistent";
}

class Counter final : public IRunnable {
public:
    unsigned int Run() override {
        ranOn = std::this_thread::get_id();
        return 42;
    }
    std::thread::id ranOn;
};

TEST(StartThreadTest, RunsTheObjectsFirstOperationOnANewThread) {
    Counter counter;
#ifdef _WIN32
    HANDLE thread = CreateThread(nullptr, 0, StartThread, &counter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 42u);
#else
    DWORD exitCode = 0;
    std::thread thread([&] { exitCode = StartThread(&counter); });
    const std::thread::id id = thread.get_id();
    thread.join();
    EXPECT_EQ(exitCode, 42u);
    EXPECT_EQ(counter.ranOn, id);
#endif
    EXPECT_NE(counter.ranOn, std::this_thread::get_id());
}

}  // namespace
