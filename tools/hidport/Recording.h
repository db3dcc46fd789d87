// Device recordings in the text format of the Linux hid-tools recorder, read
// by the library's one reader (RecordingFormat.h, also the public virtual
// device's), streamed from a file or stdin, and written.
#pragma once

#include "Internals.h"
#include "RecordingFormat.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace hidport::tool {

using RecordedEvent = recording::Event;
using RecordingHeader = recording::Device;
using recording::IsRecordingText;

// A recording read as it is played: from a file, stdin ("-") or a text.
// Its reader throws std::invalid_argument "SOURCE:LINE: what is wrong" for
// the first fault; lines of unknown types go to `warn`.
class RecordingSource {
public:
    // Failure "FILE: cannot read the file: REASON" when it cannot be opened.
    RecordingSource(const std::string& file, recording::Reader::Warn warn);
    // A recording in memory, named `name` in messages.
    static std::unique_ptr<RecordingSource> FromText(std::string text, const std::string& name,
                                                     recording::Reader::Warn warn = {});

    recording::Reader& Reader() { return *reader; }
    const std::string& Name() const { return name; }
    bool CanRestart() const { return !isStdin; }
    // From the start again (another pass of a loop).
    void Restart();
    // The same, its skipped lines now said to `warn` instead.
    void Restart(recording::Reader::Warn warn);
    // Failure when the file could not be read to its end.
    void CheckRead() const;

private:
    RecordingSource() = default;
    std::string name;
    recording::Reader::Warn warn;
    bool isStdin = false;
    bool isText = false;
    std::string text;  // FromText's
    std::unique_ptr<std::ifstream> file;
    std::unique_ptr<recording::Reader> reader;
};

// The recording's header lines (N:, P: when known, I:, R:), each ending in a
// newline.
void WriteRecordingHeader(const RecordingHeader& header, std::ostream& out);
// One E: line.
void WriteRecordedEvent(std::uint64_t microseconds, const Bytes& report, std::ostream& out);

}  // namespace hidport::tool
