// The platform's notifications of HID interface arrivals and removals, for
// HidWatcher: one implementation per platform (platform/linux/Monitor.cpp,
// platform/windows/Monitor.cpp). A monitor queues what the platform tells it
// and hands it out on request; it starts no thread of its own.
#pragma once

#include <hidport/HidWatcher.h>

#include <memory>
#include <string>
#include <vector>

namespace hidport::platform {

struct InterfaceChange {
    enum Kind {
        Arrived,  // an interface with this path appeared
        Removed,  // the interface with this path went
        Lost      // changes were dropped (a queue was full); no path
    };
    Kind kind = Arrived;
    std::string path;
};

class InterfaceMonitor {
public:
    virtual ~InterfaceMonitor() = default;
    // Moves the changes queued so far to the end of `changes`, oldest first.
    // Never blocks. Not to be called by two threads at once.
    virtual void Take(std::vector<InterfaceChange>& changes) = 0;
    // Blocks until Take may have changes, Wake has been called, or
    // `milliseconds` have passed (-1: no limit).
    virtual void WaitForChanges(int milliseconds) = 0;
    // Makes every WaitForChanges, now and later, return at once. Any thread.
    virtual void Wake() = 0;
    // What a caller's event loop waits on: it fires when Take may have
    // changes (or after Wake).
    virtual HidWatcher::PollHandle Handle() const = 0;
};

// Registers for the notifications of HID interfaces; null when the platform
// offers none or they cannot be had.
std::unique_ptr<InterfaceMonitor> OpenInterfaceMonitor();

}  // namespace hidport::platform
