// Thousands of open, transfer and close cycles, and of watchers, leave no fd
// behind.
#include "LinuxTestSupport.h"
#include "OpenFds.h"

#include <hidport/HidWatcher.h>

#include <gtest/gtest.h>

#include <thread>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;

using testsupport::OpenFdCount;

TEST(Leaks, CyclesOfOpenTransferCloseKeepTheFdCount) {
    VirtualDevice device(kNumbered, 1, 2, 3);
    const std::string path = device.Paths()[0];
    const int before = OpenFdCount();
    for (int cycle = 0; cycle < 3000; ++cycle) {
        std::vector<std::uint8_t> buffer(5);
        OVERLAPPED read{}, write{};
        Handle event(NewEvent());
        Handle reader(Open(path, GENERIC_READ));
        Handle writer(Open(path, GENERIC_WRITE));
        Handle query(Open(path, 0, 0));
        ASSERT_TRUE(event.Valid() && reader.Valid() && writer.Valid() && query.Valid());
        read.hEvent = write.hEvent = event.Get();

        device.FeedInput({2, 1, 2, 3, 4});
        DWORD bytes;
        ASSERT_TRUE(ReadFile(reader.Get(), buffer.data(), 5, &bytes, &read));
        const std::uint8_t report[3] = {3, 1, 2};
        ASSERT_TRUE(WriteFile(writer.Get(), report, 3, &bytes, &write));
        std::vector<std::uint8_t> taken;
        ASSERT_TRUE(device.TakeOutput(taken, 1000));
        // Every other cycle ends with a read left pending, for the close.
        if (cycle % 2) {
            ASSERT_FALSE(ReadFile(reader.Get(), buffer.data(), 5, &bytes, &read));
        }
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(query.Get(), &preparsed));
        HidD_FreePreparsedData(preparsed);
    }
    EXPECT_EQ(OpenFdCount(), before);
}

TEST(Leaks, SynchronousReadsKeepTheFdCount) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle reader(Open(device.Paths()[0], GENERIC_READ, 0));
    const int before = OpenFdCount();
    for (int cycle = 0; cycle < 2000; ++cycle) {
        device.FeedInput({1, 2, 3, 4});
        std::vector<std::uint8_t> buffer(5);
        DWORD bytes = 0;
        ASSERT_TRUE(ReadFile(reader.Get(), buffer.data(), 5, &bytes, nullptr));
    }
    EXPECT_EQ(OpenFdCount(), before);
}

// A handle keeps the event of its last transfer: a long-lived handle whose
// every read names a new event, closed after the read, holds at most the
// last one's fd, and none once it is closed.
TEST(Leaks, ALongLivedHandleKeepsAtMostOneClosedEvent) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    const int before = OpenFdCount();
    Handle reader(Open(device.Paths()[0], GENERIC_READ));
    const int open = OpenFdCount();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        Handle event(NewEvent());
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        device.FeedInput({1, 2, 3, 4});
        std::vector<std::uint8_t> buffer(5);
        ASSERT_TRUE(ReadFile(reader.Get(), buffer.data(), 5, nullptr, &overlapped));
    }
    EXPECT_LE(OpenFdCount(), open + 1);
    reader.Reset();
    EXPECT_EQ(OpenFdCount(), before);
}

// Watchers closed idle, closed while another thread waits, and destroyed
// without Close, each with a device arriving meanwhile.
TEST(Leaks, ManyWatchersMadeAndClosedKeepTheFdCount) {
    const int before = OpenFdCount();
    for (int cycle = 0; cycle < 300; ++cycle) {
        HidWatcher watcher(HidWatcher::Filter(), true);
        ASSERT_TRUE(watcher.IsOpen());
        VirtualDevice device(kUnnumbered, 1, 2, 3);
        std::vector<HidWatcher::Event> events;
        switch (cycle % 3) {
            case 0: watcher.Close(); break;
            case 1: {
                std::thread waiter([&] { watcher.Wait(-1, events); });
                watcher.Close();
                waiter.join();
                break;
            }
            default: ASSERT_TRUE(watcher.Wait(0, events)); break;
        }
    }
    EXPECT_EQ(OpenFdCount(), before);
}

}  // namespace
}  // namespace hidport::linuxtest
