// The watcher: the platform's interface changes, checked against the devices
// listed, opened for their IDs and usage, filtered, and kept consistent with
// what was reported before (an interface is reported present at most once,
// and gone only after it was reported present).
#include <hidport/HidWatcher.h>

#include <hidport/HidDevice.h>

#include "DeviceResources.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

using hidport::backend::InterfaceChange;
using hidport::backend::InterfaceMonitor;

namespace {

// Interface paths name the same interface when they are equal but for the
// case of ASCII letters, as the platform's interface paths are.
std::string PathKey(const std::string& path) {
    std::string key = path;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return key;
}

// The event of an interface that can be opened now; false when it cannot.
bool Describe(const std::string& path, HidWatcher::Event& event) {
    hidport::backend::Description description;
    const bool described = hidport::backend::Describe(path, description);
    hidport::backend::FreePreparsed(description.preparsed);
    event.kind = HidWatcher::Event::Arrival;
    event.path = path;
    event.vendorId = description.attributes.VendorID;
    event.productId = description.attributes.ProductID;
    event.usagePage = description.caps.UsagePage;
    event.usage = description.caps.Usage;
    return described;
}

bool Matches(const HidWatcher::Filter& filter, const HidWatcher::Event& event) {
    auto fits = [](unsigned short wanted, unsigned short value) { return wanted == 0 || wanted == value; };
    return fits(filter.vendorId, event.vendorId) && fits(filter.productId, event.productId) &&
           fits(filter.usagePage, event.usagePage) && fits(filter.usage, event.usage);
}

}  // namespace

struct HidWatcher::State {
    Filter filter;

    // The monitor while open. A Wait holds its own reference, so Close
    // releases the monitor only once no Wait uses it.
    mutable std::mutex openMutex;
    std::shared_ptr<InterfaceMonitor> monitor;
    bool closed = false;

    // One Wait at a time; guards what follows.
    std::mutex waitMutex;
    std::vector<Event> ready;              // reported by the next Wait
    std::map<std::string, Event> present;  // by PathKey: reported or listed present, matching

    std::shared_ptr<InterfaceMonitor> Monitor() const {
        std::lock_guard<std::mutex> lock(openMutex);
        return closed ? nullptr : monitor;
    }
    bool Closed() const {
        std::lock_guard<std::mutex> lock(openMutex);
        return closed;
    }

    // Takes the interfaces listed now that match as the ones present, and
    // returns them in the platform's order.
    std::vector<Event> Relist() {
        std::vector<std::string> paths;
        HidDevice::DevicePaths(paths);
        std::vector<Event> listed;
        present.clear();
        for (const std::string& path : paths) {
            Event event;
            if (Describe(path, event) && Matches(filter, event)) {
                listed.push_back(event);
                present.emplace(PathKey(path), event);
            }
        }
        return listed;
    }

    void Apply(const std::vector<InterfaceChange>& changes);
};

// An arrival is reported once the interface opens for queries, with the
// path as one listing of the devices (made after the changes were taken)
// spells it. One that cannot be opened is not reported, and neither is its
// removal.
void HidWatcher::State::Apply(const std::vector<InterfaceChange>& changes) {
    std::vector<std::string> listed;
    bool haveList = false;
    for (const InterfaceChange& change : changes) {
        if (change.kind == InterfaceChange::Lost) {
            Event overflow;
            overflow.kind = Event::Overflow;
            ready.push_back(overflow);
            Relist();
            continue;
        }
        const std::string key = PathKey(change.path);
        if (change.kind == InterfaceChange::Removed) {
            auto found = present.find(key);
            if (found != present.end()) {
                Event removal = found->second;
                removal.kind = Event::Removal;
                ready.push_back(removal);
                present.erase(found);
            }
            continue;
        }
        if (present.count(key) != 0) {
            continue;  // already reported or listed
        }
        if (!haveList) {
            HidDevice::DevicePaths(listed);
            haveList = true;
        }
        auto spelled =
            std::find_if(listed.begin(), listed.end(), [&](const std::string& path) { return PathKey(path) == key; });
        // A path the list does not hold yet counts as it was told, if it opens.
        const std::string& path = spelled != listed.end() ? *spelled : change.path;
        Event arrival;
        if (Describe(path, arrival) && Matches(filter, arrival)) {
            present.emplace(key, arrival);
            ready.push_back(arrival);
        }
    }
}

HidWatcher::HidWatcher(const Filter& filter, bool initial) : state(std::make_unique<State>()) {
    state->filter = filter;
    // The monitor first, then the list: what changes after the list is
    // queued, and what the list already holds is not reported again.
    std::unique_ptr<InterfaceMonitor> opened = hidport::backend::OpenInterfaceMonitor();
    if (!opened) {
        state->closed = true;
        return;
    }
    state->monitor = std::move(opened);
    std::vector<Event> listed = state->Relist();
    if (initial) {
        state->ready = std::move(listed);
    }
}

HidWatcher::HidWatcher() : HidWatcher(Filter()) {}

HidWatcher::~HidWatcher() { Close(); }

bool HidWatcher::IsOpen() const { return state->Monitor() != nullptr; }

bool HidWatcher::Wait(int timeout, std::vector<Event>& events) {
    const std::shared_ptr<InterfaceMonitor> monitor = state->Monitor();
    if (!monitor) {
        return false;
    }
    std::lock_guard<std::mutex> lock(state->waitMutex);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    std::vector<InterfaceChange> changes;
    for (;;) {
        if (state->Closed()) {
            return false;
        }
        changes.clear();
        monitor->Take(changes);
        state->Apply(changes);
        if (!state->ready.empty()) {
            events.insert(events.end(), state->ready.begin(), state->ready.end());
            state->ready.clear();
            return true;
        }
        int wait = -1;
        if (timeout >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return true;
            }
            wait = static_cast<int>(left.count());
        }
        monitor->WaitForChanges(wait);
    }
}

void HidWatcher::Close() {
    std::shared_ptr<InterfaceMonitor> monitor;
    {
        std::lock_guard<std::mutex> lock(state->openMutex);
        state->closed = true;
        monitor.swap(state->monitor);
    }
    if (monitor) {
        monitor->Wake();
    }
}

HidWatcher::PollHandle HidWatcher::Handle() const {
    const std::shared_ptr<InterfaceMonitor> monitor = state->Monitor();
    return monitor ? monitor->Handle() : kNoHandle;
}
