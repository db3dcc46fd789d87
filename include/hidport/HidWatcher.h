// HidWatcher: tells when HID device interfaces arrive and leave, instead of
// polling HidDevice::DevicePaths. The library starts no thread for it: the
// caller waits in Wait, on the thread it chooses, or polls PollHandle in its
// own event loop and then calls Wait(0, ...).
//
// Where changes come from: on Linux the kernel's uevents for hidraw nodes;
// on Windows CM_Register_Notification, or, where the system lacks it (before
// Windows 8; Wine), window messages sent to the thread that made the
// watcher, which a Wait on that thread dispatches (as does that thread's own
// message loop): there, wait on that thread.
//
// Failure: operations answer true/false; the platform's reason is not
// passed on. Allocation failures of the standard containers pass through.
#pragma once

#include <hidport/Export.h>

#include <memory>
#include <string>
#include <vector>

class HIDPORT_API HidWatcher {
public:
    // Which interfaces to report; 0 in a field matches any value.
    struct Filter {
        unsigned short vendorId = 0;
        unsigned short productId = 0;
        unsigned short usagePage = 0;  // of the top-level collection
        unsigned short usage = 0;
    };

    struct Event {
        enum Kind {
            Arrival,  // the interface is present and can be opened
            Removal,  // an interface reported before (or listed at the start) is gone
            // Changes were lost (the platform's or the watcher's queue was
            // full): list the devices again. The fields below are empty, and
            // later events follow on from the devices present after it.
            Overflow
        };
        Kind kind = Arrival;
        std::string path;  // as HidDevice::DevicePaths gives it: one per top-level collection
        unsigned short vendorId = 0;
        unsigned short productId = 0;
        unsigned short usagePage = 0;
        unsigned short usage = 0;
    };

#ifdef _WIN32
    using PollHandle = void*;  // an event handle: signalled when Wait may have news
    static constexpr PollHandle kNoHandle = nullptr;
#else
    using PollHandle = int;  // a file descriptor: readable when Wait may have news
    static constexpr PollHandle kNoHandle = -1;
#endif

    // Starts watching. The interfaces present now are listed at once: with
    // `initial`, the first Wait reports those that match as arrivals; without,
    // they are only known, so that their removal is reported. Between that
    // list and the changes that follow there is no gap and no duplicate.
    // IsOpen says whether the platform's notifications could be had.
    explicit HidWatcher(const Filter& filter, bool initial = false);
    // Every HID interface, without the initial arrivals.
    HidWatcher();
    // Closes the watcher (see Close).
    ~HidWatcher();
    HidWatcher(const HidWatcher&) = delete;
    HidWatcher& operator=(const HidWatcher&) = delete;

    // True from a successful start until Close.
    bool IsOpen() const;

    // Appends the arrivals and removals that match the filter, oldest first,
    // to `events`, waiting at most `timeout` ms (-1: no limit) for the first.
    // True when the watcher is open, also when the time ran out with nothing
    // to report; false, with nothing appended, once Close was called (also
    // when Close wakes it from another thread) or when the watcher never
    // opened. An interface that arrives and leaves before it could be opened
    // is reported as both or as neither, never as an arrival alone. One Wait
    // at a time: a second one waits for the first to return.
    bool Wait(int timeout, std::vector<Event>& events);

    // Stops watching and wakes a Wait of another thread, which returns false.
    // Every later Wait returns false. The platform's registration and the
    // poll handle are released as soon as no Wait is using them. Safe from
    // any thread, any number of times.
    void Close();

    // For a caller's own event loop: the handle to wait on; when it fires,
    // call Wait(0, ...). kNoHandle when not open; it
    // is released by Close, so stop polling it first.
    PollHandle Handle() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
