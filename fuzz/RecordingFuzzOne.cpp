// The recording reader's fuzz case: any bytes as the text of a recording,
// through the reader's one entry point (RecordingFormat.h). A recording it
// accepts must be one: a descriptor from its R: line, and events that stand
// after it, in the order of their lines, within the text.
#include "FuzzOne.h"

#include "RecordingFormat.h"

#include <algorithm>
#include <stdexcept>

namespace hidport::fuzz {

std::string FuzzRecording(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    recording::Recording read;
    try {
        read = recording::Parse(text, "fuzz");
    } catch (const std::invalid_argument&) {
        return "";  // refused: the reader says why, and returns nothing
    }
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (read.descriptorLine == 0 || read.descriptorLine > lines) return "the R: line is outside the text";
    std::size_t previous = read.descriptorLine;
    for (const recording::Event& event : read.events) {
        if (event.line <= previous || event.line > lines) return "an event's line is out of order or outside the text";
        if (event.report.size() > size) return "an event longer than the text";
        previous = event.line;
    }
    if (read.descriptor.size() > size) return "a descriptor longer than the text";
    return "";
}

}  // namespace hidport::fuzz
