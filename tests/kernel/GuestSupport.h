// Small helpers of the guest tests: waiting for the kernel, looking at the
// hidraw nodes it made, finding a control in a usage list, naming the rows of
// a table of cases.
#pragma once

#include "HidrawNodes.h"

#include <hidport/Usage.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace hidport::kerneltest {

using namespace win;  // the platform's type names, as the guest tests use them

// The kernel makes and removes nodes after the uhid call has returned; tests
// wait for the state they expect, up to a limit that only a fault reaches.
constexpr int kSettleMs = 5000;

template <class Done>
bool WaitUntil(Done done, int timeoutMs = kSettleMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first descriptor of `page` in `list` that covers `usage` (a button
// range holding it, or a value of that usage); null without one.
const Usage* FindUsage(const std::vector<const Usage*>& list, USAGE page, USAGE usage);

// Names the instances of a table of cases after the rows' `name`.
struct ByName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

}  // namespace hidport::kerneltest
