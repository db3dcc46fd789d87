// HidWatcher on virtual devices: arrivals and removals with their paths, IDs
// and usages, the filter, the initial list, Close from another thread, the
// poll fd, floods and the overflow.
#include "LinuxTestSupport.h"
#include "WatcherChecks.h"
#include "linux/Monitor.h"

#include <hidport/HidWatcher.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;
using Event = HidWatcher::Event;

// Everything the watcher reports within `ms` of quiet.
std::vector<Event> Drain(HidWatcher& watcher, int ms = 50) {
    std::vector<Event> events;
    // Wait returns true on a timeout as well, so its result cannot tell that the events have run
    // out; the size check below ends the loop.
    while (watcher.Wait(ms, events)) {
        // Taken after the timed wait, so it measures what the zero wait alone adds. If the timed
        // wait brings two events and the zero wait none, the size stays 2 and the loop stops; if
        // more come, another timed wait follows.
        const std::size_t before = events.size();
        watcher.Wait(0, events);
        if (events.size() == before) {
            break;
        }
    }
    return events;
}

// Waits until `count` events have come (or a limit only a fault reaches).
std::vector<Event> WaitFor(HidWatcher& watcher, std::size_t count) {
    std::vector<Event> events;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each wait lasts at most 100 ms, so the ten-second limit is looked at often even when nothing
    // comes. The result may hold fewer events than asked for, or more when one wait brings
    // several, so callers assert the size before they index.
    while (events.size() < count && std::chrono::steady_clock::now() < giveUp && watcher.Wait(100, events)) {}
    return events;
}

void ExpectEvent(const Event& event, Event::Kind kind, const std::string& path, unsigned short vendor,
                 unsigned short product, unsigned short page, unsigned short usage) {
    // Many callers share these checks, so the trace adds the path to a failure to tell which event
    // was meant.
    SCOPED_TRACE(path);
    EXPECT_EQ(event.kind, kind);
    EXPECT_EQ(event.path, path);
    EXPECT_EQ(event.vendorId, vendor);
    EXPECT_EQ(event.productId, product);
    EXPECT_EQ(event.usagePage, page);
    EXPECT_EQ(event.usage, usage);
}

TEST(Watcher, ReportsEachCollectionArrivingAndLeaving) {
    HidWatcher watcher;
    ASSERT_TRUE(watcher.IsOpen());
    EXPECT_TRUE(Drain(watcher).empty());
    auto device = std::make_unique<VirtualDevice>(kTwoCollections, 0x1234, 0x5678, 1);
    // Copied while the device exists, because the removal events are compared with these paths
    // after it has been destroyed. There is one path per collection, in the order in which the
    // events are expected.
    const std::vector<std::string> paths = device->Paths();
    std::vector<Event> events = WaitFor(watcher, 2);
    ASSERT_EQ(events.size(), 2u);
    ExpectEvent(events[0], Event::Arrival, paths[0], 0x1234, 0x5678, 0xFF00, 0x01);
    ExpectEvent(events[1], Event::Arrival, paths[1], 0x1234, 0x5678, 0xFF00, 0x06);
    EXPECT_TRUE(Drain(watcher).empty()) << "an arrival is reported once";

    // Destroying the object takes the device away. The removals must still carry the IDs and
    // usages of the arrivals, though there is no device left to ask for them.
    device.reset();
    events = WaitFor(watcher, 2);
    ASSERT_EQ(events.size(), 2u);
    ExpectEvent(events[0], Event::Removal, paths[0], 0x1234, 0x5678, 0xFF00, 0x01);
    ExpectEvent(events[1], Event::Removal, paths[1], 0x1234, 0x5678, 0xFF00, 0x06);
}

TEST(Watcher, InitialListThenChangesWithoutGapOrDuplicate) {
    VirtualDevice before(kUnnumbered, 0x0101, 0x0202, 1);
    auto leaving = std::make_unique<VirtualDevice>(kNumbered, 0x0303, 0x0404, 1);
    const std::string leavingPath = leaving->Paths()[0];

    // The second argument asks for the devices already present as arrivals. Both devices must
    // therefore exist before this line, and they are expected in the order they were made.
    HidWatcher initial(HidWatcher::Filter(), true);
    HidWatcher quiet;  // knows them, reports them only when they go
    std::vector<Event> events = WaitFor(initial, 2);
    ASSERT_EQ(events.size(), 2u);
    ExpectEvent(events[0], Event::Arrival, before.Paths()[0], 0x0101, 0x0202, 0xFF00, 0x01);
    ExpectEvent(events[1], Event::Arrival, leavingPath, 0x0303, 0x0404, 0xFF00, 0x01);
    EXPECT_TRUE(Drain(quiet).empty());

    // The removal is made before the new arrival, and both watchers must report the two in that
    // order, whether or not they announced the first devices.
    leaving.reset();
    VirtualDevice after(kUnnumbered, 0x0505, 0x0606, 1);
    for (HidWatcher* watcher : {&initial, &quiet}) {
        events = Drain(*watcher);
        ASSERT_EQ(events.size(), 2u);
        ExpectEvent(events[0], Event::Removal, leavingPath, 0x0303, 0x0404, 0xFF00, 0x01);
        ExpectEvent(events[1], Event::Arrival, after.Paths()[0], 0x0505, 0x0606, 0xFF00, 0x01);
    }
}

// A device made while the watcher starts is either in its list or announced
// after it, and reported once either way.
TEST(Watcher, ADeviceMadeWhileTheWatcherStartsIsReportedOnce) {
    for (int round = 0; round < 300; ++round) {
        std::unique_ptr<VirtualDevice> device;
        // Started before the watcher is constructed, so that the two run at the same time; the
        // many rounds let the device appear at different points of the watcher's start.
        std::thread maker([&] { device = std::make_unique<VirtualDevice>(kUnnumbered, 9, 9, 1); });
        HidWatcher watcher(HidWatcher::Filter{9, 9, 0, 0}, true);
        // The join must come before device is read, since the thread writes it, and before the
        // assertion, whose early return would otherwise destroy a thread still joinable and end
        // the program.
        maker.join();
        const std::vector<Event> events = Drain(watcher, 5);
        ASSERT_EQ(events.size(), 1u) << "round " << round;
        EXPECT_EQ(events[0].path, device->Paths()[0]);
    }
}

TEST(Watcher, FilterSelectsByEachField) {
    struct Case {
        const char* name;
        HidWatcher::Filter filter;
        std::vector<std::size_t> collections;  // of the two-collection device
        bool other;                            // the one-collection device of other IDs
    };
    // A filter lists vendor, product, usage page and usage, and a zero field matches anything. {0,
    // 0, 0xFF00, 0x06} takes the collection at index 1 alone: index 0 and the other device share
    // the page but have usage 0x01.
    const Case cases[] = {
        {"any", {}, {0, 1}, true},
        {"vendor", {0x1234, 0, 0, 0}, {0, 1}, false},
        {"other vendor", {0x1235, 0, 0, 0}, {}, false},
        {"vendor and product", {0x1234, 0x5678, 0, 0}, {0, 1}, false},
        {"other product", {0x1234, 0x5679, 0, 0}, {}, false},
        {"product alone", {0, 0x2222, 0, 0}, {}, true},
        {"usage page", {0, 0, 0xFF00, 0}, {0, 1}, true},
        {"other usage page", {0, 0, 0x0001, 0}, {}, false},
        {"usage of the second collection", {0, 0, 0xFF00, 0x06}, {1}, false},
        {"usage alone", {0, 0, 0, 0x01}, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the devices and without an initial list, so what it reports are arrivals of
        // the two devices below.
        HidWatcher watcher(c.filter);
        VirtualDevice device(kTwoCollections, 0x1234, 0x5678, 1);  // usages FF00:01, FF00:06
        VirtualDevice other(kUnnumbered, 0x1111, 0x2222, 1);       // usage FF00:01
        std::vector<std::string> expected;
        for (std::size_t index : c.collections) {
            expected.push_back(device.Paths()[index]);
        }
        if (c.other) {
            expected.push_back(other.Paths()[0]);
        }
        std::vector<std::string> arrived;
        for (const Event& event : Drain(watcher)) {
            EXPECT_EQ(event.kind, Event::Arrival);
            arrived.push_back(event.path);
        }
        // The vectors are compared whole, so a duplicate or a changed order fails as well as a
        // missing path.
        EXPECT_EQ(arrived, expected);
    }
}

TEST(Watcher, ArrivalAndRemovalBeforeTheWaitAreBothOrNeither) {
    HidWatcher watcher;
    for (int round = 0; round < 50; ++round) {
        // The device lives only as long as the lambda body, so it comes and goes while the wait
        // below runs, which may end before, between or after the two changes.
        std::thread maker([] { VirtualDevice passing(kTwoCollections, 7, 8, 1); });
        std::vector<Event> events;
        watcher.Wait(1, events);
        maker.join();
        const std::vector<Event> rest = Drain(watcher, 10);
        // An arrival may fall into the first wait and its removal into the drain, so the two parts
        // are counted together. The watcher serves all rounds, and an event left over from one
        // would upset the count of the next.
        events.insert(events.end(), rest.begin(), rest.end());
        std::size_t arrivals = 0, removals = 0;
        // Anything that is not an arrival is counted as a removal.
        for (const Event& event : events) {
            (event.kind == Event::Arrival ? arrivals : removals)++;
        }
        ASSERT_EQ(arrivals, removals) << "round " << round;
    }
}

TEST(Watcher, CloseFromAnotherThreadWakesAWait) {
    HidWatcher watcher;
    hidtest::ExpectCloseWakesAWait(watcher);
}

TEST(Watcher, PollFdIsReadableExactlyWhileThereIsNews) {
    HidWatcher watcher;
    Drain(watcher);
    // Polls with a zero timeout, so it tells the state at this moment without waiting and takes no
    // event from the watcher.
    auto readable = [&] {
        pollfd fd{watcher.Handle(), POLLIN, 0};
        return poll(&fd, 1, 0) == 1;
    };
    ASSERT_NE(watcher.Handle(), HidWatcher::kNoHandle);
    EXPECT_FALSE(readable());
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    pollfd fd{watcher.Handle(), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 10000), 1);
    std::vector<Event> events;
    EXPECT_TRUE(watcher.Wait(0, events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, device.Paths()[0]);
    // The single event has been taken by the Wait above, so the descriptor must have gone quiet
    // again.
    EXPECT_FALSE(readable());
}

TEST(Watcher, AFloodOfDevicesLosesNone) {
    constexpr std::size_t kDevices = 300;
    HidWatcher watcher;
    std::vector<std::unique_ptr<VirtualDevice>> devices;
    for (std::size_t i = 0; i < kDevices; ++i) {
        // The index serves as the product ID, so the loop below can tell the devices apart and
        // check that arrivals keep the order of creation.
        devices.push_back(std::make_unique<VirtualDevice>(kUnnumbered, 1, static_cast<USHORT>(i), 1));
    }
    std::vector<Event> events = WaitFor(watcher, kDevices);
    ASSERT_EQ(events.size(), kDevices);
    for (std::size_t i = 0; i < kDevices; ++i) {
        ExpectEvent(events[i], Event::Arrival, devices[i]->Paths()[0], 1, static_cast<USHORT>(i), 0xFF00, 0x01);
    }
    devices.clear();
    events = WaitFor(watcher, kDevices);
    ASSERT_EQ(events.size(), kDevices);
    // Only the kind is compared here: clear() promises no order of destruction to check the paths
    // against.
    for (const Event& event : events) {
        EXPECT_EQ(event.kind, Event::Removal);
    }
}

TEST(Watcher, OverflowIsReportedAndLaterEventsFollowOnFromTheList) {
    HidWatcher watcher;
    std::vector<std::unique_ptr<VirtualDevice>> devices;
    // More changes than a watcher holds between two waits.
    for (int i = 0; i < 4100; ++i) {
        devices.push_back(std::make_unique<VirtualDevice>(kUnnumbered, 1, 2, 1));
    }
    std::vector<Event> events = Drain(watcher);
    ASSERT_FALSE(events.empty());
    // The overflow comes first and names no device, as it stands for changes that are not reported
    // one by one.
    EXPECT_EQ(events[0].kind, Event::Overflow);
    EXPECT_TRUE(events[0].path.empty());
    // The list taken at the overflow holds them all: their removal is reported.
    const std::string first = devices.front()->Paths()[0];
    // Destroys the first device, whose path was copied above for that reason. Exactly one event
    // may follow, so the devices still present must not be announced late either.
    devices.erase(devices.begin());
    events = Drain(watcher);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Removal);
    EXPECT_EQ(events[0].path, first);
}

TEST(Watcher, WaitGivesUpAfterItsTimeout) {
    HidWatcher watcher;
    Drain(watcher);
    std::vector<Event> events;
    // Running out of time is not a failure: the result is true and the list stays empty.
    EXPECT_TRUE(watcher.Wait(20, events));
    EXPECT_TRUE(events.empty());
}

// A flood of uevents no kernel sent, `length` of them, as any sender with
// CAP_NET_ADMIN can make: readable until it has all been received.
class FloodSource : public linuxhid::UeventSource {
public:
    // The eventfd starts with a count of 1, which makes it readable to poll at once. The received
    // count is shared with the test, which can then follow the progress after the monitor has
    // taken over the source.
    FloodSource(long floodLength, std::shared_ptr<long> receivedCount)
        : fd(eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK)), length(floodLength), received(std::move(receivedCount)) {}
    ~FloodSource() override { close(fd); }
    int Fd() const override { return fd; }
    // Leaves the buffer alone and reports a rejected message of zero bytes, counting each one.
    // Once the count equals length it returns None and the count no longer moves.
    Received Receive(char*, std::size_t, std::size_t& bytes) override {
        if (*received == length) {
            return Received::None;
        }
        ++*received;
        bytes = 0;
        return Received::Rejected;
    }

private:
    const int fd;
    const long length;
    const std::shared_ptr<long> received;
};

// A monitor reads a bounded number of messages per Take, however many wait,
// so that a Wait sees its time limit and Close between two Takes; the
// rest is read by the Takes that follow.
TEST(Watcher, AFloodOfForeignUeventsIsReadABoundedPartPerTake) {
    constexpr long kFlood = 1000000;
    auto received = std::make_shared<long>(0);
    auto monitor = linuxhid::OpenInterfaceMonitor(std::make_unique<FloodSource>(kFlood, received));
    ASSERT_NE(monitor, nullptr);
    std::vector<platform::InterfaceChange> changes;
    monitor->Take(changes);
    EXPECT_TRUE(changes.empty());
    EXPECT_GT(*received, 0);
    // The bound is 1000000 / 1000, so a single Take may receive at most 1000 messages.
    EXPECT_LE(*received, kFlood / 1000) << "one Take read the flood whole";
    long takes = 1;
    // Goes on until a Take receives nothing new. The cap on takes cannot cut off a monitor that
    // makes progress: even at one message per Take, the first Take and the 999999 in this loop
    // would reach kFlood.
    for (long before = 0; before != *received && takes < kFlood; ++takes) {
        before = *received;
        monitor->Take(changes);
    }
    EXPECT_EQ(*received, kFlood);
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace hidport::linuxtest
