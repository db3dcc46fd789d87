// Thousands of connect, transfer and disconnect cycles, and of watchers,
// leave no fd behind.
#include "LinuxTestSupport.h"
#include "OpenFds.h"

#include <hidport/HidWatcher.h>

#include <gtest/gtest.h>

#include <thread>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;

using testsupport::OpenFdCount;

// Connect, read, write, a read given up on every other cycle, a query, and
// the device let go: nothing stays open.
TEST(Leaks, CyclesOfConnectTransferDisconnectKeepTheFdCount) {
    VirtualDevice device(kNumbered, 1, 2, 3);
    const std::string path = device.Paths()[0];
    const int before = OpenFdCount();
    for (int cycle = 0; cycle < 3000; ++cycle) {
        Reader connection(path, 5);
        ASSERT_TRUE(connection.Valid());
        device.FeedInput({2, 1, 2, 3, 4});
        std::vector<std::uint8_t> buffer;
        ASSERT_TRUE(connection.Next(buffer));
        const std::uint8_t report[3] = {3, 1, 2};
        DWORD bytes = 0;
        ASSERT_TRUE(backend::Write(connection.Get(), report, 3, 1000, bytes));
        std::vector<std::uint8_t> taken;
        ASSERT_TRUE(device.TakeOutput(taken, 1000));
        if (cycle % 2) {
            ASSERT_FALSE(connection.Next(buffer, 0));
        }
        backend::Description description;
        ASSERT_TRUE(backend::Describe(path, description));
        backend::FreePreparsed(description.preparsed);
    }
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
