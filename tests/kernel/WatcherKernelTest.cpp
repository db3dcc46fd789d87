// HidWatcher against the kernel's uevents: uhid devices made and destroyed
// arrive and leave with the paths DevicePaths lists, their IDs and each
// collection's usage; the filter, Close from another thread, and a Read on
// a device that goes.
#include "GuestSupport.h"
#include "KernelDescriptors.h"
#include "UhidDevice.h"

#include <hidport/HidDevice.h>
#include <hidport/HidWatcher.h>
#include <linux/Monitor.h>

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace hidport::kerneltest {
namespace {

using Event = HidWatcher::Event;

// Six top-level collections, among them a keyboard (page 1, usage 6).
const std::vector<std::uint8_t>& kReceiver = k046D_B010_0006_0001;
constexpr std::size_t kReceiverCollections = 6;
// One collection: a keyboard.
const std::vector<std::uint8_t>& kKeyboard = k046A_0011_0006_0001;
constexpr std::uint16_t kVendor = 0x1209;

// Waits for `count` events (or a limit only a fault reaches), then takes
// whatever else is reported within a short quiet time.
std::vector<Event> WaitFor(HidWatcher& watcher, std::size_t count) {
    std::vector<Event> events;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (events.size() < count && std::chrono::steady_clock::now() < giveUp && watcher.Wait(100, events)) {}
    watcher.Wait(50, events);
    return events;
}

// What the watcher reports until it has been quiet for `quietMs`.
std::vector<Event> UntilQuiet(HidWatcher& watcher, int quietMs) {
    std::vector<Event> events;
    std::size_t seen;
    do {
        seen = events.size();
        watcher.Wait(quietMs, events);
    } while (events.size() != seen);
    return events;
}

std::unique_ptr<UhidDevice> Make(const std::vector<std::uint8_t>& descriptor, std::uint16_t product) {
    std::string error;
    auto device = UhidDevice::Create(descriptor, kVendor, product, "hidport watcher", error);
    EXPECT_NE(device, nullptr) << error;
    return device;
}

std::vector<std::string> Listed() {
    std::vector<std::string> paths;
    EXPECT_TRUE(HidDevice::DevicePaths(paths));
    return paths;
}

// Each event checked against what a HidDevice on its path reports.
void ExpectDescribes(const Event& event, Event::Kind kind, std::uint16_t product) {
    SCOPED_TRACE(event.path);
    EXPECT_EQ(event.kind, kind);
    EXPECT_EQ(event.vendorId, kVendor);
    EXPECT_EQ(event.productId, product);
}

TEST(KernelWatcher, SeveralDevicesAtOnceArriveAndLeaveWithTheirPathsAndUsages) {
    const std::vector<std::string> before = Listed();
    HidWatcher watcher(HidWatcher::Filter{kVendor, 0, 0, 0});
    ASSERT_TRUE(watcher.IsOpen());
    std::vector<std::unique_ptr<UhidDevice>> devices;
    devices.push_back(Make(kReceiver, 0x0001));
    constexpr std::uint16_t kKeyboards = 24;
    for (std::uint16_t product = 2; product < 2 + kKeyboards; ++product) {
        devices.push_back(Make(kKeyboard, product));
    }
    const std::size_t expected = kReceiverCollections + kKeyboards;
    std::vector<Event> arrivals = WaitFor(watcher, expected);
    ASSERT_EQ(arrivals.size(), expected);

    // The paths are the new ones DevicePaths lists, each once, each with the
    // usage of its collection.
    std::set<std::string> listedNew;
    for (const std::string& path : Listed()) {
        if (std::find(before.begin(), before.end(), path) == before.end()) {
            listedNew.insert(path);
        }
    }
    std::set<std::string> arrived;
    std::map<std::uint16_t, std::size_t> perProduct;
    for (Event& event : arrivals) {
        EXPECT_EQ(event.kind, Event::Arrival);
        EXPECT_EQ(event.vendorId, kVendor);
        arrived.insert(event.path);
        ++perProduct[event.productId];
        HidDevice device(event.path);
        EXPECT_EQ(event.productId, device.ProductId()) << event.path;
        EXPECT_EQ(event.usagePage, device.Caps().UsagePage) << event.path;
        EXPECT_EQ(event.usage, device.Caps().Usage) << event.path;
    }
    EXPECT_EQ(arrived, listedNew);
    EXPECT_EQ(perProduct[0x0001], kReceiverCollections);
    for (std::uint16_t product = 2; product < 2 + kKeyboards; ++product) {
        EXPECT_EQ(perProduct[product], 1u) << product;
    }

    devices.clear();  // all at once
    std::vector<Event> removals = WaitFor(watcher, expected);
    ASSERT_EQ(removals.size(), expected);
    std::set<std::string> removed;
    for (const Event& event : removals) {
        EXPECT_EQ(event.kind, Event::Removal);
        removed.insert(event.path);
    }
    EXPECT_EQ(removed, arrived);
}

TEST(KernelWatcher, FilterSelectsDevicesAndCollections) {
    HidWatcher byProduct(HidWatcher::Filter{kVendor, 0x0012, 0, 0});
    HidWatcher keyboards(HidWatcher::Filter{0, 0, 0x0001, 0x0006});
    HidWatcher otherVendor(HidWatcher::Filter{0x1208, 0, 0, 0});
    auto receiver = Make(kReceiver, 0x0011);
    auto keyboard = Make(kKeyboard, 0x0012);

    std::vector<Event> events = WaitFor(byProduct, 1);
    ASSERT_EQ(events.size(), 1u);
    ExpectDescribes(events[0], Event::Arrival, 0x0012);

    events = WaitFor(keyboards, 2);  // the receiver's keyboard collection and the keyboard
    ASSERT_EQ(events.size(), 2u);
    std::set<std::uint16_t> products;
    for (const Event& event : events) {
        EXPECT_EQ(event.usagePage, 0x0001);
        EXPECT_EQ(event.usage, 0x0006);
        products.insert(event.productId);
    }
    EXPECT_EQ(products, (std::set<std::uint16_t>{0x0011, 0x0012}));

    EXPECT_TRUE(UntilQuiet(otherVendor, 100).empty());  // the others have had theirs

    keyboard.reset();
    events = WaitFor(byProduct, 1);
    ASSERT_EQ(events.size(), 1u);
    ExpectDescribes(events[0], Event::Removal, 0x0012);
}

TEST(KernelWatcher, InitialListHoldsThePresentDevicesOnce) {
    auto keyboard = Make(kKeyboard, 0x0021);
    ASSERT_TRUE(WaitUntil([] {
        for (std::string path : Listed()) {
            if (HidDevice(path).ProductId() == 0x0021) {
                return true;
            }
        }
        return false;
    })) << "the keyboard never listed";
    HidWatcher watcher(HidWatcher::Filter{kVendor, 0x0021, 0, 0}, true);
    std::vector<Event> events = WaitFor(watcher, 1);
    ASSERT_EQ(events.size(), 1u);
    ExpectDescribes(events[0], Event::Arrival, 0x0021);
    keyboard.reset();
    events = WaitFor(watcher, 1);
    ASSERT_EQ(events.size(), 1u);
    ExpectDescribes(events[0], Event::Removal, 0x0021);
}

TEST(KernelWatcher, ADeviceGoneBeforeTheWaitIsBothOrNeither) {
    HidWatcher watcher(HidWatcher::Filter{kVendor, 0x0031, 0, 0});
    for (int round = 0; round < 5; ++round) {
        auto passing = Make(kKeyboard, 0x0031);
        passing.reset();
        std::vector<Event> events = UntilQuiet(watcher, 300);
        std::size_t arrivals = 0, removals = 0;
        for (const Event& event : events) {
            (event.kind == Event::Arrival ? arrivals : removals)++;
        }
        EXPECT_EQ(arrivals, removals) << "round " << round;
        EXPECT_LE(arrivals, 1u);
    }
}

// More uevents at once than the socket holds: the kernel drops some, the
// watcher says so, and what it reports afterwards follows on from the list.
TEST(KernelWatcher, AnOverflowOfTheKernelsQueueIsReportedAndRelisted) {
    // Room for the uevents of one device, not for those of eight.
    linuxhid::SetUeventBufferForTesting(8192);
    HidWatcher watcher(HidWatcher::Filter{kVendor, 0x0051, 0, 0});
    linuxhid::SetUeventBufferForTesting(0);
    std::vector<std::unique_ptr<UhidDevice>> devices;
    for (int i = 0; i < 8; ++i) {
        devices.push_back(Make(kKeyboard, 0x0051));
    }
    std::vector<std::string> made;
    ASSERT_TRUE(WaitUntil([&] {
        made.clear();
        for (std::string path : Listed()) {
            if (HidDevice(path).ProductId() == 0x0051) {
                made.push_back(path);
            }
        }
        return made.size() == devices.size();
    }));
    std::vector<Event> events = UntilQuiet(watcher, 100);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Overflow; }));
    // After the overflow the watcher holds every device as present: each
    // removed alone is reported.
    std::set<std::string> removed;
    while (!devices.empty()) {
        devices.pop_back();
        for (const Event& event : WaitFor(watcher, 1)) {
            EXPECT_EQ(event.kind, Event::Removal);
            removed.insert(event.path);
        }
    }
    EXPECT_EQ(removed, std::set<std::string>(made.begin(), made.end()));
}

TEST(KernelWatcher, CloseFromAnotherThreadWakesAWait) {
    HidWatcher watcher;
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<Event> events;
        while (watcher.Wait(-1, events)) {  // other devices' news does not end it
        }
        return true;
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    watcher.Close();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(kSettleMs)), std::future_status::ready);
}

// Sends uevents to the kernel's uevent group as fast as it can, from
// `senders` threads, until destroyed: messages the watcher refuses (they
// come from a process), which root may send.
class UeventFlood {
public:
    explicit UeventFlood(int senders) {
        for (int i = 0; i < senders; ++i) {
            threads.emplace_back([this] { Send(); });
        }
    }
    ~UeventFlood() {
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    long Sent() const { return sent.load(); }

private:
    void Send() {
        const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        static const char kMessage[] = "add@/x\0ACTION=add\0SUBSYSTEM=hidraw\0DEVNAME=hidraw99";
        sockaddr_nl group{};
        group.nl_family = AF_NETLINK;
        group.nl_groups = 1;
        while (!stop) {
            if (sendto(fd, kMessage, sizeof kMessage, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) > 0) {
                ++sent;
            }
        }
        close(fd);
    }

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> threads;
};

// A flood of uevents from a sender other than the kernel neither holds a
// Wait past its time limit (each Wait reads a bounded part of it per turn)
// nor keeps Close from ending a Wait without one.
TEST(KernelWatcher, AFloodOfForeignUeventsHoldsNoWaitAndNoClose) {
    HidWatcher watcher;
    ASSERT_TRUE(watcher.IsOpen());
    UeventFlood flood(3);
    ASSERT_TRUE(WaitUntil([&] { return flood.Sent() > 10000; })) << "the flood did not start";
    for (int round = 0; round < 3; ++round) {
        std::vector<Event> events;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(watcher.Wait(100, events));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Its time limit and a turn of the monitor, with room for a slow
        // guest: a Wait held by the flood reads until the senders pause
        // (on the one-processor guest, 250 to 750 ms; on a host's many
        // processors, as long as the flood lasts).
        EXPECT_LT(took.count(), 500) << "Wait(100) took " << took.count() << " ms";
        for (const Event& event : events) {
            EXPECT_EQ(event.kind, Event::Overflow);  // the flood may fill the socket; nothing else is news
        }
    }
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<Event> events;
        while (watcher.Wait(-1, events)) {}
        return true;
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    watcher.Close();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(2000)), std::future_status::ready);
    waiting.wait();
}

TEST(KernelWatcher, AReadOnADestroyedDeviceEndsWithNullAsItsRemovalIsReported) {
    HidWatcher watcher(HidWatcher::Filter{kVendor, 0x0041, 0, 0});
    auto keyboard = Make(kKeyboard, 0x0041);
    std::vector<Event> events = WaitFor(watcher, 1);
    ASSERT_EQ(events.size(), 1u);
    std::string path = events[0].path;
    HidDevice device(path);
    ASSERT_TRUE(device.Connect());
    auto read = std::async(std::launch::async, [&] { return std::unique_ptr<HidDevice::Report>(device.Read()); });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(keyboard->Destroy());
    events = WaitFor(watcher, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Removal);
    EXPECT_EQ(events[0].path, path);
    ASSERT_EQ(read.wait_for(std::chrono::milliseconds(kSettleMs)), std::future_status::ready);
    EXPECT_EQ(read.get(), nullptr);
    device.Disconnect();
}

}  // namespace
}  // namespace hidport::kerneltest
