// Checks of HidWatcher that hold on every platform.
#pragma once

#include <hidport/HidWatcher.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace hidtest {

// A Wait without time limit on another thread returns false once Close is
// called, and the watcher stays closed.
inline void ExpectCloseWakesAWait(HidWatcher& watcher) {
    ASSERT_TRUE(watcher.IsOpen());
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<HidWatcher::Event> events;
        return watcher.Wait(-1, events);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    watcher.Close();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    std::vector<HidWatcher::Event> events;
    EXPECT_FALSE(watcher.Wait(0, events));
    EXPECT_FALSE(watcher.IsOpen());
    EXPECT_EQ(watcher.Handle(), HidWatcher::kNoHandle);
    watcher.Close();  // again: harmless
}

}  // namespace hidtest
