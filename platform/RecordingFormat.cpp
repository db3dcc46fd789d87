// The hid-tools recorder's text format, read line by line.
#include "RecordingFormat.h"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace hidport::recording {
namespace {

// A report descriptor is at most 4096 bytes on hidraw, a HID report at most
// 16384 on the kernel's own reckoning; a length beyond is no recording's.
constexpr unsigned long kMaxDescriptorBytes = 4096;
constexpr unsigned long kMaxReportBytes = 16384;

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool ParseNumber(const std::string& word, int base, unsigned long max, unsigned long& value) {
    if (word.empty() || word.size() > 10) return false;
    value = 0;
    for (char c : word) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    return value <= max;
}

// "000009.547181" -> microseconds.
bool ParseTimestamp(const std::string& word, std::uint64_t& microseconds) {
    const std::size_t dot = word.find('.');
    unsigned long seconds = 0;
    unsigned long fraction = 0;
    if (dot == std::string::npos || word.size() - dot - 1 != 6 ||
        !ParseNumber(word.substr(0, dot), 10, 999999999, seconds) ||
        !ParseNumber(word.substr(dot + 1), 10, 999999, fraction))
        return false;
    microseconds = static_cast<std::uint64_t>(seconds) * 1000000 + fraction;
    return true;
}

class Reader {
public:
    explicit Reader(std::string name) : source(std::move(name)) {}

    void Line(const std::string& raw) {
        ++number;
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> words = Words(line);
        if (words.empty() || line[line.find_first_not_of(" \t")] == '#') return;
        if (open != nullptr) {
            if (words[0].back() == ':')
                Fail(openLine,
                     std::to_string(open->size()) + " bytes given of the " + std::to_string(openLength) + " announced");
            Append(words, 0);
            return;
        }
        const std::string tag = words[0];
        const std::string rest = line.size() > 3 ? line.substr(line.find(':') + 1) : "";
        if (tag == "R:") return Descriptor(words);
        if (tag == "E:") return Event(words);
        if (tag == "N:") return void(recording.name = Trim(rest));
        if (tag == "P:") return void(recording.physicalPath = Trim(rest));
        if (tag == "I:") return Ids(words);
        if (tag == "D:") return Device(words);
        Fail("not a line of a recording (N:, P:, I:, R:, E:, D: or a # comment)");
    }

    Recording Finish() {
        if (open != nullptr)
            Fail(openLine,
                 std::to_string(open->size()) + " bytes given of the " + std::to_string(openLength) + " announced");
        if (recording.descriptor.empty()) throw std::invalid_argument(source + ": no report descriptor (R: line)");
        return std::move(recording);
    }

private:
    static std::string Trim(const std::string& text) {
        const std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos) return "";
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }

    [[noreturn]] void Fail(const std::string& what) const { Fail(number, what); }
    [[noreturn]] void Fail(std::size_t line, const std::string& what) const {
        throw std::invalid_argument(source + ":" + std::to_string(line) + ": " + what);
    }

    void Descriptor(const std::vector<std::string>& words) {
        if (!recording.descriptor.empty() || sawDescriptor)
            Fail("a second report descriptor: hidport reads recordings of one device");
        sawDescriptor = true;
        recording.descriptorLine = number;
        Start(words, 1, kMaxDescriptorBytes, "a descriptor", recording.descriptor);
    }

    void Event(const std::vector<std::string>& words) {
        if (!sawDescriptor) Fail("an event before the report descriptor (R: line)");
        recording::Event event;
        event.line = number;
        if (words.size() < 2 || !ParseTimestamp(words[1], event.microseconds))
            Fail("bad timestamp '" + (words.size() < 2 ? std::string() : words[1]) +
                 "' (seconds.microseconds, as 000001.250000)");
        recording.events.push_back(std::move(event));
        Start(words, 2, kMaxReportBytes, "an event", recording.events.back().report);
    }

    // `words[first]` is the length, the bytes follow (maybe on later lines).
    void Start(const std::vector<std::string>& words, std::size_t first, unsigned long max, const char* what,
               std::vector<std::uint8_t>& into) {
        unsigned long length = 0;
        if (words.size() <= first || !ParseNumber(words[first], 10, max, length) || length == 0)
            Fail(std::string("bad length for ") + what + " (a decimal number, 1 to " + std::to_string(max) + ")");
        open = &into;
        openLength = length;
        openLine = number;
        Append(words, first + 1);
    }

    void Append(const std::vector<std::string>& words, std::size_t from) {
        for (std::size_t i = from; i < words.size(); ++i) {
            unsigned long byte = 0;
            if (words[i].size() > 2 || !ParseNumber(words[i], 16, 0xFF, byte)) Fail("bad hex byte '" + words[i] + "'");
            if (open->size() == openLength)
                Fail(openLine, "more bytes than the " + std::to_string(openLength) + " announced");
            open->push_back(static_cast<std::uint8_t>(byte));
        }
        if (open->size() == openLength) open = nullptr;
    }

    void Ids(const std::vector<std::string>& words) {
        unsigned long bus = 0, vendor = 0, product = 0;
        if (words.size() != 4 || !ParseNumber(words[1], 16, 0xFFFF, bus) ||
            !ParseNumber(words[2], 16, 0xFFFF, vendor) || !ParseNumber(words[3], 16, 0xFFFF, product))
            Fail("bad I: line (bus, vendor and product in hex, as 3 0b33 1004)");
        recording.bus = static_cast<unsigned>(bus);
        recording.vendorId = static_cast<std::uint16_t>(vendor);
        recording.productId = static_cast<std::uint16_t>(product);
    }

    void Device(const std::vector<std::string>& words) {
        unsigned long index = 0;
        if (words.size() != 2 || !ParseNumber(words[1], 10, 0xFFFF, index)) Fail("bad D: line");
        if (sawDevice && index != device) Fail("a second device: hidport reads recordings of one device");
        sawDevice = true;
        device = index;
    }

    const std::string source;
    Recording recording;
    std::size_t number = 0;
    bool sawDescriptor = false;
    bool sawDevice = false;
    unsigned long device = 0;
    // An R: or E: line whose bytes are not all there yet.
    std::vector<std::uint8_t>* open = nullptr;
    unsigned long openLength = 0;
    std::size_t openLine = 0;
};

}  // namespace

Recording Parse(const std::string& text, const std::string& source) {
    Reader reader(source);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) reader.Line(line);
    return reader.Finish();
}

bool IsRecordingText(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 2, "R:") == 0) return true;
    }
    return false;
}

}  // namespace hidport::recording
