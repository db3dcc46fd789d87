// Device recordings in the text format of the Linux hid-tools recorder: the
// device's name, IDs and report descriptor, then its input reports as the
// kernel delivered them (the wire's shape: no report ID byte when the device
// numbers no reports), each with its time since the first.
//
//   # a comment
//   N: Contour Design Contour RollerMouse Red
//   P: usb-0000:00:14.0-2/input0
//   I: 3 0b33 1004                      bus, vendor, product (hex)
//   R: 220 05 01 09 02 ...              descriptor length, then its bytes
//   E: 000000.003905 16 01 01 00 ...    seconds.microseconds, length, bytes
//
// Long R: and E: lines may go on over lines of bytes alone, as pasted
// recordings often do; their length says where they end.
#pragma once

#include "Internals.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace hidport::tool {

struct RecordedEvent {
    std::uint64_t microseconds = 0;  // since the recording's start
    Bytes report;                    // as on the wire
    std::size_t line = 0;            // where it stands in the file, from 1
};

struct Recording {
    std::string name;
    std::string physicalPath;
    unsigned bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    Bytes descriptor;
    std::size_t descriptorLine = 0;  // the R: line
    std::vector<RecordedEvent> events;
};

// Reads a recording of one device. Throws Failure "SOURCE:LINE: what is wrong"
// for the first malformed line: bad hex, a length that does not match its
// bytes, an event before the descriptor, a second device, an unknown line; or
// "SOURCE: no report descriptor" when it has none. Nothing is returned half.
Recording ParseRecording(const std::string& text, const std::string& source);

// True when `text` has an R: line: a recording rather than a descriptor's
// hex text.
bool IsRecordingText(const std::string& text);

// The whole content of `file`; Failure "FILE: cannot read the file: REASON"
// when it cannot be read, or when it is larger than any recording (512 MiB).
std::string ReadFileContent(const std::string& file);

// The recording in `file`; Failure when it cannot be read (with the system's
// reason) or is malformed (as ParseRecording).
Recording LoadRecording(const std::string& file);

// True when the reports of `descriptor` carry report IDs.
bool NumbersReports(const Bytes& descriptor);

// Names a line of a recording in a message: "rec.hid:12".
using Locator = std::function<std::string(std::size_t line)>;
Locator LinesOf(const std::string& source);

// Checks a recording against its own descriptor before anything is played:
// the parser must accept the descriptor, and every event must be one of its
// input reports (its first byte the report ID when they are numbered) and no
// longer than that report. Throws Failure "WHERE: what is wrong" for the
// first that is not, WHERE being `where(line)` of its R: or E: line.
void CheckRecording(const Recording& recording, const Locator& where);

// The recording's header lines (N:, P: when known, I:, R:), each ending in a
// newline.
void WriteRecordingHeader(const Recording& recording, std::ostream& out);
// One E: line.
void WriteRecordedEvent(std::uint64_t microseconds, const Bytes& report, std::ostream& out);

}  // namespace hidport::tool
