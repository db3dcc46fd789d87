// `hidport list --watch`: the devices present, then each arrival and removal.
#pragma once

#include "Names.h"
#include "Tool.h"

#include <atomic>
#include <functional>
#include <ostream>

namespace hidport::tool {

struct WatchOptions {
    DeviceFilter filter;                      // the devices shown
    bool json = false;                        // one object per line
    const std::atomic<bool>* stop = nullptr;  // set (by Ctrl-C) to end the watch
    // For tests: called once the list is printed, and the number of
    // arrivals and removals after which the watch ends (0: no limit).
    std::function<void()> listed;
    unsigned long changes = 0;
};

// The list on `out`; the note that no device is present on `err`.
void WatchDevices(const WatchOptions& options, Names& names, std::ostream& out, std::ostream& err);

}  // namespace hidport::tool
