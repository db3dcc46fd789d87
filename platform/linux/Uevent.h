// The kernel's uevents (Uevent.cpp): the messages of its netlink socket, read
// by the interface monitor, and the uevent file of a HID device in sysfs,
// read by the enumeration and the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hidport::linuxhid {

// What one kernel uevent says of a hidraw node.
struct HidrawUevent {
    enum Action { Add, Remove } action = Add;
    std::string node;  // "hidrawN"
};

// Reads a kernel uevent ("ACTION@DEVPATH", then KEY=VALUE strings, each
// ending in a zero). False for anything but the addition or removal of a
// hidraw node with a well-formed name.
bool ParseHidrawUevent(const char* message, std::size_t length, HidrawUevent& uevent);

// What the uevent file of a HID device (<hid device>/uevent) says of it.
struct HidDeviceUevent {
    bool hasIds = false;  // a well-formed HID_ID line
    unsigned bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::string name;  // HID_NAME
    std::string phys;  // HID_PHYS
    std::string uniq;  // HID_UNIQ: the serial number of a device without USB strings
};

// Reads the text of a HID device's uevent file. The kernel writes it as
// lines in a fixed order: its own (DRIVER=...), then HID_ID=BUS:VENDOR:PRODUCT
// (hex), HID_NAME=, HID_PHYS=, HID_UNIQ=, and MODALIAS=, the last line, all
// its own. The name, physical path and unique ID are the device's text and
// may hold newlines, so a line of them may look like any key. Each field is
// therefore taken by where the kernel puts it: MODALIAS is the last such
// line, the unique ID runs from the last HID_UNIQ line before it, the
// physical path from the last HID_PHYS line before that, and the name from
// the first HID_NAME line, after HID_ID, up to the physical path. A name,
// the text most often chosen by someone else than the system (a Bluetooth
// peer's own name), thus reads whole and cannot change any other field. A
// missing line leaves its field empty.
HidDeviceUevent ParseHidDeviceUevent(const std::string& text);

}  // namespace hidport::linuxhid
