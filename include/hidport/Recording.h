// Device recordings in the text format of the Linux hid-tools recorder
// (hid-recorder, `hidport record`): the device's name, IDs and report
// descriptor, then its input reports as the kernel delivered them (the
// wire's shape: no report ID byte when the device numbers no reports), each
// with its time since the first.
//
//   # a comment
//   N: Contour Design Contour RollerMouse Red
//   P: usb-0000:00:14.0-2/input0
//   I: 3 0b33 1004                      bus, vendor, product (hex)
//   R: 220 05 01 09 02 ...              descriptor length, then its bytes
//   E: 000000.003905 16 01 01 00 ...    seconds.microseconds, length, bytes
//
// Long R: and E: lines may go on over lines of bytes alone, as pasted
// recordings often do; their length says where they end. The reader is pure
// code on text (it opens no files), on every platform; the tool, the virtual
// device and the Python package read recordings through it.
#pragma once

#include <hidport/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hidport::recording {

struct Event {
    std::uint64_t microseconds = 0;    // since the recording's start
    std::vector<std::uint8_t> report;  // as on the wire
    std::size_t line = 0;              // where it stands in the text, from 1
};

struct Recording {
    std::string name;
    std::string physicalPath;
    unsigned bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;
    std::size_t descriptorLine = 0;  // the R: line
    std::vector<Event> events;
};

// Reads a recording of one device. Throws std::invalid_argument
// "SOURCE:LINE: what is wrong" for the first malformed line: bad hex, a
// length that does not match its bytes, an event before the descriptor, a
// second device, an unknown line; or "SOURCE: no report descriptor (R:
// line)" when it has none. Nothing is returned half. The descriptor is not
// checked here (the virtual device's FromRecording checks it and the events).
HIDPORT_API Recording Parse(const std::string& text, const std::string& source);

}  // namespace hidport::recording
