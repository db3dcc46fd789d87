// The kernel's uevents: the messages of its netlink socket (ACTION, SUBSYSTEM
// and DEVNAME of a hidraw node), and the uevent file of a HID device (its
// IDs, name, physical path and unique ID). Both are pure code on bytes.
#include "Uevent.h"

#include <algorithm>
#include <cstring>

namespace hidport::linuxhid {
namespace {

// The node name of a hidraw DEVNAME: "hidraw" and up to nine digits.
bool IsHidrawNodeName(const std::string& name) {
    constexpr char kPrefix[] = "hidraw";
    constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    return name.size() > kPrefixLength && name.size() <= kPrefixLength + 9 &&
           name.compare(0, kPrefixLength, kPrefix) == 0 &&
           std::all_of(name.begin() + kPrefixLength, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where a line that begins with `key` starts, before `to`: the first such
// line or the last; npos when there is none.
std::size_t LineStart(const std::string& text, const char* key, std::size_t to, bool last) {
    const std::size_t keyLength = std::strlen(key);
    std::size_t found = std::string::npos;
    for (std::size_t at = 0; at < to;) {
        if (text.compare(at, keyLength, key) == 0) {
            if (!last) {
                return at;
            }
            found = at;
        }
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return found;
}

// Reads up to eight hex digits from `at`, stopping at `stop`; false when
// there are none or more.
bool ReadHex(const std::string& text, std::size_t& at, char stop, std::uint32_t& value) {
    value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] != stop; ++at, ++digits) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0 || digits == 8) {
            return false;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return digits > 0;
}

// BUS:VENDOR:PRODUCT, in hex, from `at` to the line's end.
void ReadIds(const std::string& text, std::size_t at, HidDeviceUevent& uevent) {
    std::uint32_t bus = 0, vendor = 0, product = 0;
    if (ReadHex(text, at, ':', bus) && at++ < text.size() && ReadHex(text, at, ':', vendor) && at++ < text.size() &&
        ReadHex(text, at, '\n', product)) {
        uevent.hasIds = true;
        uevent.bus = bus;
        uevent.vendor = vendor;
        uevent.product = product;
    }
}

}  // namespace

bool ParseHidrawUevent(const char* message, std::size_t length, HidrawUevent& uevent) {
    std::string action, subsystem, devname;
    bool header = true;
    for (std::size_t at = 0; at < length;) {
        const char* end = static_cast<const char*>(std::memchr(message + at, '\0', length - at));
        const std::size_t stop = end ? static_cast<std::size_t>(end - message) : length;
        const std::string field(message + at, stop - at);
        at = stop + 1;
        if (header) {  // "ACTION@DEVPATH"; udev's messages begin otherwise
            if (field.find('@') == std::string::npos) {
                return false;
            }
            header = false;
            continue;
        }
        auto take = [&](const char* key, std::string& value) {
            const std::size_t keyLength = std::strlen(key);
            if (field.compare(0, keyLength, key) == 0) {
                value = field.substr(keyLength);
            }
        };
        take("ACTION=", action);
        take("SUBSYSTEM=", subsystem);
        take("DEVNAME=", devname);
    }
    if (subsystem != "hidraw" || !IsHidrawNodeName(devname) || (action != "add" && action != "remove")) {
        return false;
    }
    uevent.action = action == "add" ? HidrawUevent::Add : HidrawUevent::Remove;
    uevent.node = devname;
    return true;
}

HidDeviceUevent ParseHidDeviceUevent(const std::string& text) {
    HidDeviceUevent uevent;
    // The file ends in a newline; without it the last line is as whole.
    const std::size_t size = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
    // Each field runs from its line's key to the newline before the next
    // field's line (`end`), or to the end.
    std::size_t end = size;
    auto field = [&](const char* key, bool last, std::string& value) {
        const std::size_t at = LineStart(text, key, end, last);
        if (at == std::string::npos) {
            return;
        }
        const std::size_t from = at + std::strlen(key);
        const std::size_t stop = end == size ? size : end - 1;
        value = text.substr(from, stop > from ? stop - from : 0);
        end = at;
    };
    std::string modalias;
    field("MODALIAS=", true, modalias);
    field("HID_UNIQ=", true, uevent.uniq);
    field("HID_PHYS=", true, uevent.phys);
    field("HID_NAME=", false, uevent.name);
    const std::size_t ids = LineStart(text, "HID_ID=", end, false);
    if (ids != std::string::npos) {
        ReadIds(text, ids + std::strlen("HID_ID="), uevent);
    }
    return uevent;
}

}  // namespace hidport::linuxhid
