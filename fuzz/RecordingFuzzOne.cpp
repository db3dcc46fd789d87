#include "FuzzOne.h"

#include "RecordingFormat.h"

#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace hidport::fuzz {
namespace {

struct Reading {
    std::vector<recording::Event> events;
    std::string refusal;  // empty when it was read to its end
    std::string broken;   // a property that did not hold
};

Reading ReadAll(recording::Reader& reader) {
    Reading reading;
    try {
        recording::Event event;
        while (reader.Next(event)) {
            const recording::Device& device = reader.Devices().at(event.device);
            const std::string problem = device.inputs.Check(event.report);
            if (!problem.empty()) reading.broken = "an event given that its descriptor refuses: " + problem;
            if (event.report.empty() || event.report.size() > 16384) reading.broken = "an event of a bad length";
            reading.events.push_back(event);
        }
    } catch (const std::invalid_argument& e) {
        reading.refusal = e.what();
    }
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
    recording::Reader fromText(text, "fuzz");
    const Reading a = ReadAll(fromText);
    std::istringstream stream{std::string(text)};
    recording::Reader fromStream(stream, "fuzz");
    const Reading b = ReadAll(fromStream);
    if (!a.broken.empty()) return a.broken;
    if (a.refusal != b.refusal) return "the text and the stream readers disagree: '" + a.refusal + "', '" + b.refusal + "'";
    if (!SameEvents(a.events, b.events)) return "the text and the stream readers give other events";
    try {
        const recording::Recording whole = recording::Parse(text, "fuzz");
        if (!a.refusal.empty()) return "Parse takes what the reader refuses: " + a.refusal;
        if (!SameEvents(whole.events, a.events)) return "Parse gives other events than the reader";
    } catch (const std::invalid_argument&) {
        // Also a recording of several devices, which the reader takes.
    }
    return "";
}

}  // namespace hidport::fuzz
