// The recording reader's fuzz case: any bytes as the text of a recording,
// through the library's one reader (RecordingFormat.h), streamed from a
// stream a chunk at a time, streamed in place, and read whole. A recording
// it accepts must be one: each device's descriptor from its R: line, events
// that stand after it, in the order of their lines, within the text, each
// an input report of its device's descriptor; and the three readings agree.
#include "FuzzOne.h"

#include "RecordingFormat.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace hidport::fuzz {
namespace {

struct Reading {
    std::vector<recording::Event> events;
    std::vector<recording::Device> devices;
    std::string refusal;  // empty when it was read to its end
};

Reading ReadAll(recording::Reader& reader) {
    Reading reading;
    try {
        recording::Event event;
        while (reader.Next(event)) reading.events.push_back(event);
    } catch (const std::invalid_argument& e) {
        reading.refusal = e.what();
    }
    reading.devices = reader.Devices();
    return reading;
}

bool SameEvents(const std::vector<recording::Event>& a, const std::vector<recording::Event>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].report != b[i].report || a[i].microseconds != b[i].microseconds || a[i].line != b[i].line ||
            a[i].device != b[i].device)
            return false;
    return true;
}

}  // namespace

std::string FuzzRecording(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    recording::Reader inPlace(text, "fuzz");
    const Reading a = ReadAll(inPlace);
    std::istringstream stream{std::string(text)};
    recording::Reader streamed(stream, "fuzz");
    const Reading b = ReadAll(streamed);
    if (a.refusal != b.refusal)
        return "the stream and in-place readings disagree: '" + a.refusal + "', '" + b.refusal + "'";
    if (!SameEvents(a.events, b.events)) return "the stream and in-place readings give other events";

    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::size_t previous = 0;
    for (const recording::Event& event : a.events) {
        if (event.device >= a.devices.size()) return "an event of no device";
        const recording::Device& device = a.devices[event.device];
        if (device.descriptorLine == 0 || device.descriptorLine > lines) return "the R: line is outside the text";
        if (event.line <= device.descriptorLine || event.line <= previous || event.line > lines)
            return "an event's line is out of order or outside the text";
        if (event.report.empty() || event.report.size() > std::min<std::size_t>(size, 16384))
            return "an event of a bad length";
        const std::string problem = device.inputs.Check(event.report);
        if (!problem.empty()) return "an event given that its descriptor refuses: " + problem;
        previous = event.line;
    }
    for (const recording::Device& device : a.devices)
        if (device.descriptor.size() > size) return "a descriptor longer than the text";

    try {
        const recording::Recording whole = recording::Parse(text, "fuzz");
        if (!a.refusal.empty()) return "Parse takes what the reader refuses: " + a.refusal;
        if (!SameEvents(whole.events, a.events)) return "Parse gives other events than the reader";
    } catch (const std::invalid_argument&) {
        // Refused as the reader refuses it, or a recording of several
        // devices, which the reader takes and Parse does not.
    }
    return "";
}

}  // namespace hidport::fuzz
