// HidWatcher on the Windows stack, under Wine. Wine's configuration manager
// has no CM_Register_Notification, so the watcher registers a message-only
// window with RegisterDeviceNotificationW; Wine's two devices never come or
// go, so an arrival or removal is delivered here as the system delivers it,
// as WM_DEVICECHANGE to that window.
#include <hidport/HidWatcher.h>

#include "WatcherChecks.h"
#include "WineDevices.h"

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <thread>

namespace {

using hidtest::WineDevices;
using Event = HidWatcher::Event;

// The watcher's message-only window, when the watcher uses one.
HWND NotificationWindow() { return FindWindowExW(HWND_MESSAGE, nullptr, L"hidport device notifications", nullptr); }

// Sends the window the message the system sends for an interface.
void SendDeviceChange(HWND window, WPARAM change, const std::string& path) {
    std::vector<unsigned char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + path.size() * sizeof(WCHAR));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    broadcast->dbcc_size = static_cast<DWORD>(record.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // In capitals, as the system may spell a path otherwise than the list does.
        broadcast->dbcc_name[i] = static_cast<WCHAR>(std::towupper(static_cast<unsigned char>(path[i])));
    }
    broadcast->dbcc_name[path.size()] = 0;
    SendMessageW(window, WM_DEVICECHANGE, change, reinterpret_cast<LPARAM>(broadcast));
}

void ExpectDescribes(const Event& event, Event::Kind kind, std::string path) {
    SCOPED_TRACE(path);
    HidDevice device(path);
    EXPECT_EQ(event.kind, kind);
    EXPECT_EQ(event.path, path);
    EXPECT_EQ(event.vendorId, device.VendorId());
    EXPECT_EQ(event.productId, device.ProductId());
    EXPECT_EQ(event.usagePage, device.Caps().UsagePage);
    EXPECT_EQ(event.usage, device.Caps().Usage);
}

TEST_F(WineDevices, WatcherListsThePresentDevicesOnceInTheirOrder) {
    HidWatcher watcher(HidWatcher::Filter(), true);
    ASSERT_TRUE(watcher.IsOpen());
    std::vector<Event> events;
    ASSERT_TRUE(watcher.Wait(0, events));
    ASSERT_EQ(events.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ExpectDescribes(events[i], Event::Arrival, paths[i]);
    }
    events.clear();
    ASSERT_TRUE(watcher.Wait(100, events));
    EXPECT_TRUE(events.empty());
}

TEST_F(WineDevices, WatcherFilterSelectsTheKeyboard) {
    HidWatcher watcher(HidWatcher::Filter{0, 0, 0x0001, 0x0006}, true);
    std::vector<Event> events;
    ASSERT_TRUE(watcher.Wait(0, events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].usagePage, 0x0001);
    EXPECT_EQ(events[0].usage, 0x0006);
    EXPECT_NE(std::find(paths.begin(), paths.end(), events[0].path), paths.end());
}

// What the window is told is checked: any process may send it. An arrival
// is reported once the interface opens, a removal once it no longer does.
TEST_F(WineDevices, WatcherChecksWhatTheWindowIsTold) {
    HidWatcher watcher;
    const HWND window = NotificationWindow();
    if (window == nullptr) {
        GTEST_SKIP() << "the system has CM_Register_Notification: no window to tell";
    }
    std::vector<Event> events;
    ASSERT_TRUE(watcher.Wait(0, events));
    ASSERT_TRUE(events.empty());
    EXPECT_EQ(WaitForSingleObject(watcher.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // A removal of the mouse, which is present: not reported, neither now
    // nor once the watcher has looked at it again for a while (2 s); and an
    // arrival of a present device is not reported again.
    const auto mouse = std::find_if(paths.begin(), paths.end(), [](const std::string& path) {
        const HidDevice device(path);
        return device.Caps().UsagePage == 0x0001 && device.Caps().Usage == 0x0002;
    });
    ASSERT_NE(mouse, paths.end());
    SendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE, *mouse);
    SendDeviceChange(window, DBT_DEVICEARRIVAL, paths[0]);
    ASSERT_TRUE(watcher.Wait(0, events));
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(watcher.Wait(3000, events));
    EXPECT_TRUE(events.empty()) << "reported: " << events[0].kind << " " << events[0].path;

    // An arrival of a path no device has, and a removal of one never
    // reported, are not.
    events.clear();
    SendDeviceChange(window, DBT_DEVICEARRIVAL, "\\\\?\\hid#vid_0000&pid_0000#0#{none}");
    SendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE, "\\\\?\\hid#vid_0000&pid_0001#0#{none}");
    ASSERT_TRUE(watcher.Wait(0, events));
    EXPECT_TRUE(events.empty());
}

TEST_F(WineDevices, WatcherCloseFromAnotherThreadWakesAWait) {
    HidWatcher watcher;
    hidtest::ExpectCloseWakesAWait(watcher);
}

// The value the next handle gets. Freed handle slots (4 apart) are taken
// again lowest first, so handles left open show as a higher value after.
// (Wine's GetProcessHandleCount answers 0 whatever is open.)
HANDLE NextHandleValue() {
    const HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(probe);
    return probe;
}

void WatcherCycle(int cycle) {
    HidWatcher watcher(HidWatcher::Filter(), true);
    ASSERT_TRUE(watcher.IsOpen());
    std::vector<Event> events;
    if (cycle % 2 == 0) {
        ASSERT_TRUE(watcher.Wait(0, events));
    } else {
        std::thread waiter([&] { watcher.Wait(-1, events); });
        watcher.Close();
        waiter.join();
    }
}

TEST_F(WineDevices, ManyWatchersMadeAndClosedLeaveNoHandle) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        WatcherCycle(cycle);  // what the first use loads stays loaded
    }
    constexpr int kCycles = 200;
    const HANDLE before = NextHandleValue();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        WatcherCycle(cycle);
    }
    // Wine keeps a few handles of its own a while longer, whatever the number
    // of cycles (up to 11 seen); a watcher that left a handle behind in even
    // one cycle of ten would be 20 more.
    const std::intptr_t slots =
        (reinterpret_cast<std::intptr_t>(NextHandleValue()) - reinterpret_cast<std::intptr_t>(before)) / 4;
    EXPECT_LT(slots, kCycles / 10);
}

}  // namespace
