// The fixture of the tests on Wine's two virtual HID devices (a mouse and a
// keyboard): their paths, once both are listed.
#pragma once

#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hidtest {

class WineDevices : public ::testing::Test {
protected:
    // In a fresh Wine prefix the two devices come up one after the other
    // while the first program runs: wait (boundedly) until both are listed.
    void SetUp() override {
        for (int attempt = 0; attempt < 100; ++attempt) {
            paths.clear();
            ASSERT_TRUE(HidDevice::DevicePaths(paths));
            if (paths.size() >= 2) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (paths.empty()) {
            GTEST_SKIP() << "Wine presents no HID devices here";
        }
    }
    std::vector<std::string> paths;
};

}  // namespace hidtest
