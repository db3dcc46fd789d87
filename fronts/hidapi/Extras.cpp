// hidport's additions to hidapi's interface (<hidapi/hidport_hidapi.h>):
// collection paths and queue lengths, HidWatcher's arrivals and removals,
// and field access through hidport's parser.
#include <hidapi/hidport_hidapi.h>

#include <hidport/HidWatcher.h>

#include "Front.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace hidport::hidapi;

// Turns hidport's collections, watch events and report fields into C calls that tell failure by
// null or -1 and an error text. The field calls share one path: the caller's bytes are loaded into
// a Report of the device's first collection, the matching Usage is looked up, and a small body
// reads or writes through both. The watch calls share a heap object that joins a HidWatcher with a
// callback and its user data: open makes it, dispatch drives it, close deletes it. An exception
// raised inside Guarded ends there, as text in the error object it was given.
struct hidport_hid_watcher_ {
    hidport_hid_watcher_(const HidWatcher::Filter& filter, bool initial, hidport_hid_watch_callback cb, void* data)
        : watcher(filter, initial), callback(cb), userData(data) {}
    HidWatcher watcher;
    // Not null: hidport_hid_watcher_open refuses a null callback before this object is made, so
    // dispatch calls it unchecked.
    hidport_hid_watch_callback callback;
    void* userData;
};

namespace {

// Result is deduced from `failure`, and the body's value is converted to it. Callers therefore
// pass a typed null, as in static_cast<hid_device_info*>(nullptr), where a bare nullptr would
// deduce std::nullptr_t. The exception has to stop here because the callers are C functions.
template <class Body, class Result>
Result Guarded(ErrorText& error, Result failure, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        error.Set(L"Out of memory");
    } catch (...) {
        error.Set(L"Internal error");
    }
    return failure;
}

// Whatever is neither output nor feature becomes input, so the type has to pass KnownType first:
// Load does that for the field calls, hidport_hid_get_usages does it itself.
HIDP_REPORT_TYPE TypeOf(int type) {
    return type == HIDPORT_HID_OUTPUT ? HidP_Output : type == HIDPORT_HID_FEATURE ? HidP_Feature : HidP_Input;
}

bool KnownType(int type) {
    return type == HIDPORT_HID_INPUT || type == HIDPORT_HID_OUTPUT || type == HIDPORT_HID_FEATURE;
}

// A report of the device's first collection holding the caller's bytes in
// hidport's shape, or null (the message in the device's error).
std::unique_ptr<HidDevice::Report> Load(hid_device* dev, int type, const unsigned char* bytes, std::size_t length,
                                        std::size_t& offset) {
    // bytes[0] is read below as the ID of a feature report, so an empty report has to be refused
    // before that.
    if (!KnownType(type) || bytes == nullptr || length == 0) {
        dev->error.Set(L"No report, or an unknown report type");
        return nullptr;
    }
    HidDevice& device = dev->collections.front()->device;
    // Only a feature report is created for a given ID here. For input and output the ID comes with
    // the caller's bytes.
    std::unique_ptr<HidDevice::Report> report(type == HIDPORT_HID_INPUT    ? device.CreateInputReport()
                                              : type == HIDPORT_HID_OUTPUT ? device.CreateOutputReport()
                                                                           : device.CreateFeatureReport(bytes[0]));
    // hid_read leaves out the ID byte of an unnumbered device's reports.
    offset = type == HIDPORT_HID_INPUT && !dev->Lengths().Numbered() ? 1 : 0;
    // Puts the missing ID in front as 0. The three bytes 05 10 F0 of an unnumbered input report
    // become 00 05 10 F0 with offset 1; in the other cases the bytes stay as they are and offset
    // is 0.
    std::vector<unsigned char> shaped(offset, 0);
    shaped.insert(shaped.end(), bytes, bytes + length);
    if (!report->SetBytes(shaped.data(), static_cast<unsigned int>(shaped.size()))) {
        dev->error.Set(L"The report is longer than the device's");
        return nullptr;
    }
    return report;
}

// A button Usage covers the range from UsageMin to UsageMax, so usage 3 is found in a range of 1
// to 8; a value matches only its own usage. The report ID has to agree as well, since the same
// usage may occur in several reports. The first match in list order wins, and null comes with the
// device's error set.
const Usage* Find(hid_device* dev, int type, unsigned char reportId, unsigned short page, unsigned short usage,
                  bool button) {
    std::vector<const Usage*> usages;
    dev->collections.front()->device.GetUsageList(TypeOf(type), usages);
    for (const Usage* u : usages) {
        if (u->UsagePage() == page && u->ReportId() == reportId && u->IsButton() == button &&
            (button ? usage >= u->UsageMin() && usage <= u->UsageMax() : u->IsValue() && u->GetUsage() == usage)) {
            return u;
        }
    }
    dev->error.Set(L"The report has no such control");
    return nullptr;
}

// Runs `body(report, control, offset)` on the caller's report loaded into
// one of hidport's, with the control of `page` and `usage` in it: -1, the
// message set, when the device, the report or the control is missing.
template <class Body>
int OnControl(hid_device* dev, int type, const unsigned char* bytes, std::size_t length, unsigned short page,
              unsigned short usage, bool button, Body body) {
    // Without a device there is no error object of its own, so the message goes to the thread's
    // GlobalError.
    if (dev == nullptr) {
        GlobalError().Set(L"no device");
        return -1;
    }
    dev->error.Clear();
    return Guarded(dev->error, -1, [&] {
        std::size_t offset = 0;
        std::unique_ptr<HidDevice::Report> loaded = Load(dev, type, bytes, length, offset);
        if (!loaded) {
            return -1;
        }
        // Load has put the report in hidport's shape, so byte 0 is the report ID here, 0 when
        // unnumbered, even if the caller's bytes had none.
        const Usage* u = Find(dev, type, loaded->Bytes()[0], page, usage, button);
        return u == nullptr ? -1 : body(*loaded, u, offset);
    });
}

// Makes the entry for one arrival or removal, which the caller frees with FreeInfo. An arrived
// device can be asked, so MakeInfo fills the entry from it. One that left cannot, so the entry
// holds what the event carries, with empty strings instead of null ones. A failed allocation is
// thrown, for Guarded to turn into a message.
hid_device_info* Entry(const HidWatcher::Event& event) {
    if (event.kind == HidWatcher::Event::Arrival) {
        HidDevice device(event.path);
        return MakeInfo(event.path, device);
    }
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr) {
        throw std::bad_alloc();
    }
    // From here on a throw frees the half-filled entry: calloc left the pointers not yet set at
    // null, which free accepts.
    std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> owner(info, FreeInfo);
    static const wchar_t empty[] = L"";
    // Each text gets a block of its own because FreeInfo frees the three one by one. sizeof counts
    // the terminator too.
    for (wchar_t** text : {&info->serial_number, &info->manufacturer_string, &info->product_string}) {
        *text = static_cast<wchar_t*>(std::malloc(sizeof empty));
        if (*text == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(*text, empty, sizeof empty);
    }
    info->path = strdup(event.path.c_str());
    if (info->path == nullptr) {
        throw std::bad_alloc();
    }
    info->vendor_id = event.vendorId;
    info->product_id = event.productId;
    info->usage_page = event.usagePage;
    info->usage = event.usage;
    // -1 stands for no known interface number. Fields not set in this function stay zero from
    // calloc.
    info->interface_number = -1;
    return owner.release();
}

}  // namespace

extern "C" {

// Goes the way of hid_enumerate, but `true` gives each entry its collection's own path, so that
// two collections of one node can be told apart and opened singly. The caller frees the list with
// hid_free_enumeration.
hid_device_info HID_API_EXPORT* HID_API_CALL hidport_hid_enumerate_collections(unsigned short vendor_id,
                                                                               unsigned short product_id) {
    return Guarded(GlobalError(), static_cast<hid_device_info*>(nullptr),
                   [&] { return Enumerate(vendor_id, product_id, true); });
}

int HID_API_EXPORT HID_API_CALL hidport_hid_set_queue_length(hid_device* dev, int reports) {
    if (dev == nullptr) {
        GlobalError().Set(L"no device");
        return -1;
    }
    dev->error.Clear();
    if (reports < 2 || reports > 512) {
        dev->error.Set(L"A queue holds 2 to 512 reports");
        return -1;
    }
    for (auto& c : dev->collections) {
        // A collection without input reports is passed over, so a device that has none at all
        // succeeds with nothing changed. The first failure returns at once, and the collections
        // before it keep the new length.
        if (c->caps.InputReportByteLength != 0 && !c->device.SetInputQueueLength(static_cast<unsigned long>(reports))) {
            dev->error.Set(L"The queue length could not be set (a read running?)");
            return -1;
        }
    }
    return 0;
}

hidport_hid_watcher HID_API_EXPORT* HID_API_CALL
hidport_hid_watcher_open(unsigned short vendor_id, unsigned short product_id, unsigned short usage_page,
                         unsigned short usage, int initial, hidport_hid_watch_callback callback, void* user_data) {
    GlobalError().Clear();
    if (callback == nullptr) {
        GlobalError().Set(L"hidport_hid_watcher_open: no callback");
        return nullptr;
    }
    // The lambda names its return type because it returns both nullptr and a pointer, from which
    // no common type could be deduced.
    return Guarded(GlobalError(), static_cast<hidport_hid_watcher*>(nullptr), [&]() -> hidport_hid_watcher* {
        HidWatcher::Filter filter{vendor_id, product_id, usage_page, usage};
        auto watcher = std::make_unique<hidport_hid_watcher>(filter, initial != 0, callback, user_data);
        // A failed start shows in IsOpen and not as an exception, so it has to be asked for. On
        // the early return the unique_ptr deletes the object; on success release() hands it to the
        // caller, who ends it with hidport_hid_watcher_close.
        if (!watcher->watcher.IsOpen()) {
            GlobalError().Set(L"The system's device notifications could not be had");
            return nullptr;
        }
        return watcher.release();
    });
}

// A null watcher gives -1 without setting an error.
int HID_API_EXPORT HID_API_CALL hidport_hid_watcher_fd(hidport_hid_watcher* watcher) {
    return watcher != nullptr ? watcher->watcher.Handle() : -1;
}

// Runs the callback in the calling thread, event by event, in the order Wait delivered them. The
// result is the number of events, 0 when Wait succeeded with none. An exception ends the loop with
// -1, and the events after it are not delivered.
int HID_API_EXPORT HID_API_CALL hidport_hid_watcher_dispatch(hidport_hid_watcher* watcher, int milliseconds) {
    if (watcher == nullptr) {
        GlobalError().Set(L"no watcher");
        return -1;
    }
    return Guarded(GlobalError(), -1, [&] {
        std::vector<HidWatcher::Event> events;
        if (!watcher->watcher.Wait(milliseconds < 0 ? -1 : milliseconds, events)) {
            GlobalError().Set(L"The watcher is closed");
            return -1;
        }
        for (const HidWatcher::Event& event : events) {
            // An overflow belongs to no single device, so the callback gets a null entry and must
            // look at the kind before it reads the entry.
            if (event.kind == HidWatcher::Event::Overflow) {
                watcher->callback(HIDPORT_HID_OVERFLOW, nullptr, watcher->userData);
                continue;
            }
            // The entry lives for this one callback; user code that needs it longer has to copy
            // its fields.
            std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> info(Entry(event), FreeInfo);
            watcher->callback(event.kind == HidWatcher::Event::Arrival ? HIDPORT_HID_ARRIVED : HIDPORT_HID_LEFT,
                              info.get(), watcher->userData);
        }
        return static_cast<int>(events.size());
    });
}

// Null is allowed, as delete ignores it. Not to be called from within the callback: dispatch still
// reads the watcher when the callback returns and more events wait.
void HID_API_EXPORT HID_API_CALL hidport_hid_watcher_close(hidport_hid_watcher* watcher) { delete watcher; }

// The result is the full number of usages, even when `max` is smaller. With 12 usages and max 5,
// five entries are filled and 12 comes back, so a call with a null list and max 0 asks for the
// size needed.
int HID_API_EXPORT HID_API_CALL hidport_hid_get_usages(hid_device* dev, int type, hidport_hid_usage* usages,
                                                       size_t max) {
    if (dev == nullptr) {
        GlobalError().Set(L"no device");
        return -1;
    }
    dev->error.Clear();
    if (!KnownType(type) || (usages == nullptr && max > 0)) {
        dev->error.Set(L"An unknown report type, or no list");
        return -1;
    }
    return Guarded(dev->error, -1, [&] {
        std::vector<const Usage*> list;
        dev->collections.front()->device.GetUsageList(TypeOf(type), list);
        for (std::size_t i = 0; i < list.size() && i < max; ++i) {
            const Usage* u = list[i];
            hidport_hid_usage& out = usages[i];
            out.usage_page = u->UsagePage();
            out.usage = u->GetUsage();
            // A button entry tells the end of its range; a value has one usage, which is repeated
            // here.
            out.usage_max = u->IsButton() ? u->UsageMax() : u->GetUsage();
            out.report_id = static_cast<unsigned char>(u->ReportId());
            out.is_button = u->IsButton() ? 1 : 0;
            out.logical_min = u->LogicalMin();
            out.logical_max = u->LogicalMax();
            out.bit_size = u->BitSize();
            out.report_count = u->ReportCount();
        }
        return static_cast<int>(list.size());
    });
}

int HID_API_EXPORT HID_API_CALL hidport_hid_get_value(hid_device* dev, int type, const unsigned char* report,
                                                      size_t length, unsigned short usage_page, unsigned short usage,
                                                      unsigned long* value) {
    return OnControl(dev, type, report, length, usage_page, usage, false,
                     [&](HidDevice::Report& loaded, const Usage* u, std::size_t) {
                         // Tested in the body because OnControl has made sure by then that `dev`
                         // is not null, so its error can be set.
                         if (value == nullptr) {
                             dev->error.Set(L"No place for the value");
                             return -1;
                         }
                         if (!loaded.GetValue(u, *value)) {
                             dev->error.Set(L"The value could not be read");
                             return -1;
                         }
                         return 0;
                     });
}

// The field is written into a loaded copy, and the caller's bytes are overwritten only at the end,
// so a refused value leaves `report` as it was.
int HID_API_EXPORT HID_API_CALL hidport_hid_set_value(hid_device* dev, int type, unsigned char* report, size_t length,
                                                      unsigned short usage_page, unsigned short usage,
                                                      unsigned long value) {
    return OnControl(dev, type, report, length, usage_page, usage, false,
                     [&](HidDevice::Report& loaded, const Usage* u, std::size_t offset) {
                         // The width is tested first because a shift by the full width of unsigned
                         // long is undefined, and that may be 32 bits. For an 8-bit field 200 >> 8
                         // is 0 and passes, while 256 >> 8 is 1 and is refused. A negative value
                         // has to come as the bits of its field: -16 in 8 bits is 0xF0.
                         if (u->BitSize() < 32 && value >> u->BitSize() != 0) {
                             dev->error.Set(L"The value does not fit the field");
                             return -1;
                         }
                         if (!loaded.SetValue(u, value)) {
                             dev->error.Set(L"The value could not be written");
                             return -1;
                         }
                         // `offset` skips the ID byte that Load added, so the caller's bytes keep
                         // their shape: with offset 1 and length 3, bytes 1 to 3 go back. SetBytes
                         // took offset + length bytes before, so the range lies within the report.
                         std::memcpy(report, loaded.Bytes() + offset, length);
                         return 0;
                     });
}

int HID_API_EXPORT HID_API_CALL hidport_hid_get_button(hid_device* dev, int type, const unsigned char* report,
                                                       size_t length, unsigned short usage_page, unsigned short usage) {
    return OnControl(dev, type, report, length, usage_page, usage, true,
                     [&](HidDevice::Report& loaded, const Usage* u, std::size_t) {
                         std::vector<unsigned short> on;
                         if (!loaded.GetUsages(u, on)) {
                             dev->error.Set(L"The buttons could not be read");
                             return -1;
                         }
                         // `u` may cover a whole range of buttons and GetUsages lists those that
                         // are on, so the wanted one is looked for in that list: 1 for on, 0 for
                         // off.
                         return std::find(on.begin(), on.end(), usage) != on.end() ? 1 : 0;
                     });
}

}  // extern "C"
