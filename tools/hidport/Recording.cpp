#include "Recording.h"

#include "Device.h"
#include "Items.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace hidport::tool {
namespace {

// Hours of a fast device's reports; a larger file is no recording to read
// into memory.
constexpr std::size_t kMaxFileBytes = std::size_t(512) << 20;

void WriteBytes(const Bytes& bytes, std::ostream& out) {
    char hex[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", byte);
        out << hex;
    }
}

// `text` on one line: a device's name may hold line breaks, which would
// start lines of their own in the recording.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

Recording ParseRecording(const std::string& text, const std::string& source) {
    try {
        return recording::Parse(text, source);
    } catch (const std::invalid_argument& e) {
        throw Failure(e.what());
    }
}

std::string ReadFileContent(const std::string& file) {
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    std::string content;
    char chunk[4096];
    std::size_t got = 0;
    while (in && (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        content.append(chunk, got);
        if (content.size() > kMaxFileBytes) throw Failure(file + ": too large for a recording");
    }
    if (!in || std::ferror(in.get()))
        throw Failure(file + ": cannot read the file: " + std::strerror(errno != 0 ? errno : EIO));
    return content;
}

Recording LoadRecording(const std::string& file) { return ParseRecording(ReadFileContent(file), file); }

bool NumbersReports(const Bytes& descriptor) {
    for (const auto& [id, length] : InputReportLengths(descriptor))
        if (id != 0) return true;
    return false;
}

Locator LinesOf(const std::string& source) {
    return [source](std::size_t line) { return source + ":" + std::to_string(line); };
}

void CheckRecording(const Recording& recording, const Locator& where) {
    std::size_t collections = 0;
    DescriptorProblem problem;
    if (!CheckDescriptor(recording.descriptor, collections, problem))
        throw Failure(where(recording.descriptorLine) + ": the parser refuses the report descriptor at byte " +
                      std::to_string(problem.offset) + ": " + problem.reason + " (status " + Hex(problem.status, 8) +
                      ")");
    const std::map<std::uint8_t, std::size_t> lengths = InputReportLengths(recording.descriptor);
    const bool numbered = NumbersReports(recording.descriptor);
    for (const RecordedEvent& event : recording.events) {
        const std::uint8_t id = numbered ? event.report.at(0) : 0;
        const auto found = lengths.find(id);
        if (found == lengths.end())
            throw Failure(where(event.line) + ": " +
                          (numbered ? "report ID " + std::to_string(id) + " is no input report of the descriptor"
                                    : std::string("the descriptor has no input report")));
        if (event.report.size() > found->second)
            throw Failure(where(event.line) + ": " + std::to_string(event.report.size()) + " bytes, longer than " +
                          (numbered ? "input report " + std::to_string(id) : std::string("the input report")) + " (" +
                          std::to_string(found->second) + " bytes)");
    }
}

void WriteRecordingHeader(const Recording& recording, std::ostream& out) {
    out << "N: " << OneLine(recording.name) << '\n';
    if (!recording.physicalPath.empty()) out << "P: " << OneLine(recording.physicalPath) << '\n';
    char ids[32];
    std::snprintf(ids, sizeof ids, "I: %x %04x %04x", recording.bus, recording.vendorId, recording.productId);
    out << ids << '\n';
    out << "R: " << recording.descriptor.size();
    WriteBytes(recording.descriptor, out);
    out << '\n';
}

void WriteRecordedEvent(std::uint64_t microseconds, const Bytes& report, std::ostream& out) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "E: %06llu.%06llu %zu", static_cast<unsigned long long>(microseconds / 1000000),
                  static_cast<unsigned long long>(microseconds % 1000000), report.size());
    out << stamp;
    WriteBytes(report, out);
    out << '\n';
}

}  // namespace hidport::tool
