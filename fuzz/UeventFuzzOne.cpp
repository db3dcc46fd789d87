// The uevent readers' fuzz case (Linux): the bytes as a netlink message and
// as a HID device's uevent file, and, split at their first two zeros, as
// the name, physical path and unique ID the kernel writes into such a file.
#include "FuzzOne.h"

#include "linux/Uevent.h"

#include <algorithm>

namespace hidport::fuzz {
namespace {

bool IsHidrawNodeName(const std::string& node) {
    return node.size() > 6 && node.size() <= 15 && node.compare(0, 6, "hidraw") == 0 &&
           std::all_of(node.begin() + 6, node.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string FuzzUevent(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    linuxhid::HidrawUevent message;
    if (linuxhid::ParseHidrawUevent(bytes, size, message) && !IsHidrawNodeName(message.node)) {
        return "a netlink message accepted for a node named otherwise than hidrawN: " + message.node;
    }

    const std::string text(bytes, size);
    const linuxhid::HidDeviceUevent file = linuxhid::ParseHidDeviceUevent(text);
    if (file.name.size() + file.phys.size() + file.uniq.size() > size) return "fields longer than the file";

    // The file the kernel writes for a device of this name, path and unique
    // ID: read back exactly, whatever the name holds, when the path and the
    // unique ID hold no line break (the kernel's own for Bluetooth devices).
    std::string fields[3];
    std::size_t field = 0;
    for (char c : text) {
        if (c == '\0' && field < 2) {
            ++field;
        } else if (c != '\0' && (field == 0 || c != '\n')) {
            fields[field] += c;
        }
    }
    const std::string written = "DRIVER=hid-generic\nHID_ID=0005:0000054C:000009CC\nHID_NAME=" + fields[0] +
                                "\nHID_PHYS=" + fields[1] + "\nHID_UNIQ=" + fields[2] +
                                "\nMODALIAS=hid:b0005g0000v0000054Cp000009CC\n";
    const linuxhid::HidDeviceUevent read = linuxhid::ParseHidDeviceUevent(written);
    if (!read.hasIds || read.bus != 0x0005 || read.vendor != 0x054C || read.product != 0x09CC) return "the IDs changed";
    if (read.name != fields[0]) return "the name read otherwise";
    if (read.phys != fields[1]) return "the physical path read otherwise";
    if (read.uniq != fields[2]) return "the unique ID read otherwise: " + read.uniq;
    return "";
}

}  // namespace hidport::fuzz
