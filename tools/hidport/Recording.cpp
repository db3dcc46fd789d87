#include "Recording.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace hidport::tool {
namespace {

void WriteBytes(const Bytes& bytes, std::ostream& out) {
    static const char kDigits[] = "0123456789abcdef";
    char hex[3 * 64];
    std::size_t used = 0;
    for (std::uint8_t byte : bytes) {
        hex[used++] = ' ';
        hex[used++] = kDigits[byte >> 4];
        hex[used++] = kDigits[byte & 15];
        if (used == sizeof hex) {
            out.write(hex, static_cast<std::streamsize>(used));
            used = 0;
        }
    }
    out.write(hex, static_cast<std::streamsize>(used));
}

// `text` on one line: a device's name may hold line breaks, which would
// start lines of their own in the recording.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

RecordingSource::RecordingSource(const std::string& fileName, recording::Reader::Warn onSkip)
    : name(fileName), warn(std::move(onSkip)), isStdin(fileName == "-") {
    if (isStdin) {
        name = "stdin";
        reader = std::make_unique<recording::Reader>(std::cin, name, warn);
        return;
    }
    Restart();
}

std::unique_ptr<RecordingSource> RecordingSource::FromText(std::string text, const std::string& name,
                                                           recording::Reader::Warn warn) {
    std::unique_ptr<RecordingSource> source(new RecordingSource());
    source->name = name;
    source->warn = std::move(warn);
    source->text = std::move(text);
    source->isText = true;
    source->Restart();
    return source;
}

void RecordingSource::Restart() {
    if (isStdin) throw Failure("stdin cannot be played again; give a FILE");
    reader.reset();
    if (isText) {
        reader = std::make_unique<recording::Reader>(std::string_view(text), name, warn);
        return;
    }
    std::error_code error;
    if (std::filesystem::is_directory(name, error))
        throw Failure(name + ": cannot read the file: " + std::strerror(EISDIR));
    errno = 0;
    file = std::make_unique<std::ifstream>(name, std::ios::binary);
    if (!file->is_open()) throw Failure(name + ": cannot read the file: " + std::strerror(errno != 0 ? errno : ENOENT));
    reader = std::make_unique<recording::Reader>(*file, name, warn);
}

void RecordingSource::Restart(recording::Reader::Warn onSkip) {
    warn = std::move(onSkip);
    Restart();
}

void RecordingSource::CheckRead() const {
    const bool bad = isStdin ? std::cin.bad() : file != nullptr && file->bad();
    if (bad) throw Failure(name + ": cannot read the file to its end");
}

void WriteRecordingHeader(const RecordingHeader& header, std::ostream& out) {
    out << "N: " << OneLine(header.name) << '\n';
    if (!header.physicalPath.empty()) out << "P: " << OneLine(header.physicalPath) << '\n';
    char ids[32];
    std::snprintf(ids, sizeof ids, "I: %x %04x %04x", header.bus, header.vendorId, header.productId);
    out << ids << '\n';
    out << "R: " << header.descriptor.size();
    WriteBytes(header.descriptor, out);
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
