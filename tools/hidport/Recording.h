// Device recordings in the text format of the Linux hid-tools recorder, read
// by the library's reader (RecordingFormat.h, also the public virtual
// device's): files read whole, checked against their descriptor, and
// written.
#pragma once

#include "Internals.h"
#include "RecordingFormat.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace hidport::tool {

using RecordedEvent = recording::Event;
using Recording = recording::Recording;
using recording::IsRecordingText;

// recording::Parse, its refusal a Failure "SOURCE:LINE: what is wrong".
Recording ParseRecording(const std::string& text, const std::string& source);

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
