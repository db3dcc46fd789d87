#include "Watch.h"

#include "Output.h"

#include "Describe.h"
#include "Device.h"
#include "Json.h"
#include "Tool.h"

#include <hidport/HidWatcher.h>

#include <algorithm>

namespace hidport::tool {
namespace {

// How often the watch looks at the stop flag.
constexpr int kStopCheckMs = 200;

const char* EventName(HidWatcher::Event::Kind kind, bool listing) {
    switch (kind) {
        case HidWatcher::Event::Arrival: return listing ? "present" : "arrival";
        case HidWatcher::Event::Removal: return "removal";
        default: return "overflow";
    }
}

void Print(const HidWatcher::Event& event, bool listing, const WatchOptions& options, Names& names, std::ostream& out,
           std::ostream& err) {
    if (options.json) {
        JsonWriter json(out);
        json.BeginObject().Field("event", EventName(event.kind, listing));
        if (event.kind != HidWatcher::Event::Overflow) {
            json.Field("path", event.path)
                .Field("VendorId", event.vendorId)
                .Field("ProductId", event.productId)
                .Field("UsagePage", event.usagePage)
                .Field("Usage", event.usage);
        }
        json.EndObject();
        out << '\n';
    } else if (event.kind == HidWatcher::Event::Overflow) {
        out << "overflow: changes were lost; the devices present now:\n";
        ListDevices(options.filter, false, names, out, err);
    } else if (listing) {
        std::string path = event.path;
        ListLine(HidDevice(path), names, out);  // as `hidport list` shows it
    } else {
        out << (event.kind == HidWatcher::Event::Arrival ? "arrived  " : "removed  ");
        ListLine(event.path, event.vendorId, event.productId, event.usagePage, event.usage, names, out);
    }
    out.flush();
    CheckOutput(out);
}

}  // namespace

void WatchDevices(const WatchOptions& options, Names& names, std::ostream& out, std::ostream& err) {
    HidWatcher::Filter filter;
    filter.vendorId = static_cast<unsigned short>(std::max(options.filter.vendorId, 0));
    filter.productId = static_cast<unsigned short>(std::max(options.filter.productId, 0));
    HidWatcher watcher(filter, true);
    if (!watcher.IsOpen()) throw Failure("device notifications cannot be had on this system");
    std::vector<HidWatcher::Event> events;
    watcher.Wait(0, events);
    for (const HidWatcher::Event& event : events) Print(event, true, options, names, out, err);
    if (events.empty() && !options.json)  // as `hidport list` says it
        err << (options.filter.vendorId >= 0 || options.filter.productId >= 0
                    ? "hidport: no HID device with those IDs\n"
                    : "hidport: no HID device present\n");
    if (options.listed) options.listed();
    unsigned long changes = 0;
    while (options.stop == nullptr || !options.stop->load()) {
        events.clear();
        if (!watcher.Wait(kStopCheckMs, events)) throw Failure("the device watch ended");
        for (const HidWatcher::Event& event : events) {
            Print(event, false, options, names, out, err);
            if (++changes == options.changes) return;
        }
    }
}

}  // namespace hidport::tool
