// The hid-tools recorder's text format, read a character at a time from a
// buffer, so that no line is held whole.
#include "RecordingFormat.h"

#include "Platform.h"
#include "hidparse/HidParse.h"

#include <stdexcept>
#include <utility>

namespace hidport::recording {
namespace {

// A report descriptor is at most 4096 bytes on hidraw, a HID report at most
// 16384 on the kernel's own reckoning; a length beyond is no recording's.
constexpr unsigned long kMaxDescriptorBytes = 4096;
constexpr unsigned long kMaxReportBytes = 16384;
// The longest N: or P: text kept (the kernel's are 128 and 64 bytes).
constexpr std::size_t kMaxTextBytes = 1024;
// The longest word looked at; longer ones are shown cut in a message.
constexpr std::size_t kMaxWord = 24;
constexpr std::size_t kChunk = 64 * 1024;
// Recordings hold a few devices; each costs its descriptor and its report
// table, so their number is bounded too.
constexpr std::size_t kMaxDevices = 64;

bool ParseNumber(const char* word, std::size_t size, int base, unsigned long max, unsigned long& value) {
    // Callers pass Token's full length, which may exceed the 24 characters it kept, so the limit
    // of 10 digits also keeps the loop inside their buffer. An empty word, a sign or a 0x prefix
    // is refused. `value` may be changed even when the result is false.
    if (size == 0 || size > 10) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = word[i];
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
bool ParseTimestamp(const char* word, std::size_t size, std::uint64_t& microseconds) {
    std::size_t dot = 0;
    while (dot < size && word[dot] != '.') ++dot;
    // The two halves are parsed apart. The fraction must have exactly six digits, so it is already
    // a count of microseconds and needs no scaling by its length: "1.25" is refused,
    // "000001.250000" gives 1250000.
    unsigned long seconds = 0;
    unsigned long fraction = 0;
    if (dot == size || size - dot - 1 != 6 || !ParseNumber(word, dot, 10, 999999999, seconds) ||
        !ParseNumber(word + dot + 1, 6, 10, 999999, fraction))
        return false;
    // Widened before the multiplication: 999999999 seconds in microseconds does not fit 32 bits,
    // which is all an unsigned long has on some platforms.
    microseconds = static_cast<std::uint64_t>(seconds) * 1000000 + fraction;
    return true;
}

// '\n' is left out because it ends a line; '\r' is in, so lines ending in "\r\n" read like the
// others. The argument is an int so that Peek's -1 can be passed, and it is not blank.
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Parses the descriptor and fills `reports`, indexed by report ID, with what Check needs: the
// collection that reads each input report and the greatest length allowed. The parsed data is
// needed only here and is freed on both ways out, after a refusal as well as after use.
InputReports::InputReports(const std::vector<std::uint8_t>& descriptor) {
    std::vector<PHIDP_PREPARSED_DATA> parsed;
    hidparse::ParseError error;
    const NTSTATUS status = hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), parsed, &error);
    if (status != HIDP_STATUS_SUCCESS) {
        for (PHIDP_PREPARSED_DATA data : parsed) hidparse::FreePreparsedData(data);
        throw std::invalid_argument("the parser refuses the report descriptor at byte " + std::to_string(error.offset) +
                                    ": " + (error.reason.empty() ? "refused" : error.reason));
    }
    collections = parsed.size();
    bool any = false;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(parsed[i], &caps);
        for (UCHAR id : hidparse::ReportIds(parsed[i], HidP_Input)) {
            any = true;
            // One nonzero ID makes the whole descriptor numbered, which decides below whether the
            // lengths keep their ID byte.
            if (id != 0) numbered = true;
            Report& report = reports[id];
            if (report.collection >= 0) continue;  // the first collection of an ID reads it
            report.collection = static_cast<int>(i);
            // This is the longest input report of the collection, not the length of this ID's own
            // report. An unnumbered report of 8 bytes gives 9 here and goes back to 8 after the
            // loop.
            report.longest = caps.InputReportByteLength;  // byte 0 the ID, as the library counts
        }
        hidparse::FreePreparsedData(parsed[i]);
    }
    // The wire carries no ID byte for an unnumbered report.
    if (any && !numbered) reports[0].longest -= reports[0].longest != 0 ? 1 : 0;
}

// Returns the reason an event does not fit the descriptor, or an empty string when it does. The
// empty event is turned away first, so IdOf is given at least one byte.
std::string InputReports::Check(const std::vector<std::uint8_t>& wire) const {
    if (wire.empty()) return "an event of no bytes";
    const unsigned id = IdOf(wire);
    const Report& report = reports[id];
    if (report.collection < 0)
        return numbered ? "report ID " + std::to_string(id) + " is no input report of the descriptor"
                        : std::string("the descriptor has no input report");
    // Only the upper limit is tested: an event shorter than its collection's longest input report
    // passes, since several reports of different lengths may share that limit.
    if (wire.size() > report.longest)
        return std::to_string(wire.size()) + " bytes, longer than the input reports of its collection (" +
               std::to_string(report.longest) + " bytes)";
    return "";
}

// The reader keeps a pointer to the stream, so the stream must outlive it.
Reader::Reader(std::istream& in, std::string name, Warn onSkip)
    : stream(&in), buffer(kChunk), source(std::move(name)), warn(std::move(onSkip)) {}

// The text is read where it lies and not copied, so the characters behind the view must outlive
// the reader.
Reader::Reader(std::string_view text, std::string name, Warn onSkip)
    : at(text.data()), end(text.data() + text.size()), source(std::move(name)), warn(std::move(onSkip)) {}

Reader::~Reader() = default;

// The next character, or -1 at the end; a stream is read a chunk at a time.
inline int Reader::Peek() {
    if (at == end) {
        if (stream == nullptr || !*stream) return -1;
        // A last, short read sets the stream's end and fail flags but still delivers characters,
        // so gcount decides here; the flags stop the next refill. A refill overwrites the buffer,
        // so no pointer into it may be kept across a Peek.
        stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(stream->gcount());
        if (got == 0) return -1;
        at = buffer.data();
        end = at + got;
    }
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and being taken
    // for the end.
    return static_cast<unsigned char>(*at);
}

inline int Reader::Get() {
    const int c = Peek();
    if (c >= 0) ++at;
    return c;
}

// Skips blanks; true at the end of the line (its '\n' not taken) or text.
bool Reader::EndOfLine() {
    int c;
    while (IsBlank(c = Peek())) ++at;
    return c == '\n' || c < 0;
}

// The next word of the line into `into` (up to `max` characters kept, the
// rest taken and dropped); its whole length, 0 at the end of the line.
std::size_t Reader::Token(char* into, std::size_t max) {
    // The '\n' is never taken, so a caller can ask for more words than the line has and gets 0 for
    // each. No terminator is written, and a returned size above `max` means the word was cut:
    // callers must bound it before they use the characters.
    if (EndOfLine()) return 0;
    std::size_t size = 0;
    for (int c = Peek(); c >= 0 && c != '\n' && !IsBlank(c); c = Peek()) {
        ++at;
        if (size < max) into[size] = static_cast<char>(c);
        ++size;
    }
    return size;
}

void Reader::SkipLine() {
    for (int c = Get(); c >= 0 && c != '\n'; c = Get()) {}
}

// The rest of the line, blanks around it dropped.
std::string Reader::RestOfLine() {
    // Called only to skip the leading blanks. The loop below takes the '\n' too, so Line must not
    // call Get after this method, as it does after the others.
    EndOfLine();
    std::string text;
    for (int c = Get(); c >= 0 && c != '\n'; c = Get()) {
        if (text.size() == kMaxTextBytes) Fail("a line longer than " + std::to_string(kMaxTextBytes) + " characters");
        text += static_cast<char>(c);
    }
    while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

void Reader::Fail(const std::string& what) const { Fail(number, what); }

// Takes the line to blame, for errors found later than where they began: a record that runs over
// several lines is reported at its R: or E: line, not at the line now read.
void Reader::Fail(std::size_t line, const std::string& what) const {
    throw std::invalid_argument(source + ":" + std::to_string(line) + ": " + what);
}

// The device of the lines now read: device 0 until a D: line says another.
Device& Reader::Current() {
    if (devices.empty()) devices.emplace_back();
    // `current` is a position in `devices`, not the number on a D: line. The reference holds until
    // DeviceLine adds a device.
    return devices[current];
}

// Hex bytes to the end of the line into `into`, which `length` bytes end:
// one more is refused at once.
void Reader::Bytes(std::vector<std::uint8_t>& into, std::size_t length) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Can be called again for each further line of a record: `into` keeps what earlier lines gave,
    // and `open` stays set until the announced length is reached.
    char word[kMaxWord];
    for (;;) {
        // The common case read in place: two hex digits and a blank.
        if (end - at >= 3 && digit(at[0]) >= 0 && digit(at[1]) >= 0 && (at[2] == ' ' || at[2] == '\n')) {
            if (into.size() == length) Fail(openLine, "more bytes than the " + std::to_string(length) + " announced");
            into.push_back(static_cast<std::uint8_t>(digit(at[0]) * 16 + digit(at[1])));
            // A '\n' is left for Line to take. With fewer than three characters left in the chunk,
            // or a tab or '\r' after the digits, the byte goes through Token, which can read on
            // into the next chunk.
            at += at[2] == ' ' ? 3 : 2;
            continue;
        }
        const std::size_t size = Token(word, kMaxWord);
        if (size == 0) break;
        const int high = digit(word[0]);
        // A single digit is a whole byte: "5" is 0x05, and "5a" is 5 * 16 + 10 = 90.
        const int low = size == 2 ? digit(word[1]) : 0;
        if (size > 2 || high < 0 || low < 0) {
            const std::string shown(word, std::min(size, kMaxWord));
            // A word such as "E:" among the bytes means the next record began before this one was
            // full, so the error is the count of the open record, not a bad digit.
            if (shown.back() == ':')
                Fail(openLine,
                     std::to_string(into.size()) + " bytes given of the " + std::to_string(length) + " announced");
            Fail("bad hex byte '" + shown + "'");
        }
        if (into.size() == length) Fail(openLine, "more bytes than the " + std::to_string(length) + " announced");
        into.push_back(static_cast<std::uint8_t>(size == 2 ? high * 16 + low : high));
    }
    if (into.size() == length) open = nullptr;
}

void Reader::Descriptor() {
    Device& device = Current();
    if (device.descriptorLine != 0) Fail("a second report descriptor for device " + std::to_string(device.number));
    // Lines count from 1, so a nonzero value also marks the device as having its descriptor;
    // EventLine and Next rely on that.
    device.descriptorLine = number;
    char word[kMaxWord];
    const std::size_t size = Token(word, kMaxWord);
    unsigned long length = 0;
    if (!ParseNumber(word, size, 10, kMaxDescriptorBytes, length) || length == 0)
        Fail("bad length for a descriptor (a decimal number, 1 to " + std::to_string(kMaxDescriptorBytes) + ")");
    device.descriptor.reserve(length);
    // `open` must be set before Bytes runs, because Bytes clears it once the descriptor is
    // complete; the other way round a finished record would stay open. The pointer stays valid
    // because Line handles no D: line, and so adds no device, while a record is open.
    open = &device.descriptor;
    openLength = length;
    openLine = number;
    Bytes(device.descriptor, length);
}

void Reader::EventLine(Event& event) {
    Device& device = Current();
    if (device.descriptorLine == 0) Fail("an event before the report descriptor (R: line)");
    event.line = number;
    event.device = current;
    event.report.clear();
    char word[kMaxWord];
    std::size_t size = Token(word, kMaxWord);
    // The size is compared with kMaxWord first because ParseTimestamp reads as many characters as
    // it is told, and only kMaxWord were kept.
    if (size == 0 || size > kMaxWord || !ParseTimestamp(word, size, event.microseconds))
        Fail("bad timestamp '" + std::string(word, std::min(size, kMaxWord)) +
             "' (seconds.microseconds, as 000001.250000)");
    size = Token(word, kMaxWord);
    unsigned long length = 0;
    if (!ParseNumber(word, size, 10, kMaxReportBytes, length) || length == 0)
        Fail("bad length for an event (a decimal number, 1 to " + std::to_string(kMaxReportBytes) + ")");
    open = &event.report;
    openLength = length;
    openLine = number;
    Bytes(event.report, length);
}

void Reader::Ids() {
    char words[3][kMaxWord];
    std::size_t sizes[3];
    for (int i = 0; i < 3; ++i) sizes[i] = Token(words[i], kMaxWord);
    unsigned long bus = 0, vendor = 0, product = 0;
    // A missing word has size 0, which ParseNumber refuses, and EndOfLine refuses a fourth one.
    if (!ParseNumber(words[0], sizes[0], 16, 0xFFFF, bus) || !ParseNumber(words[1], sizes[1], 16, 0xFFFF, vendor) ||
        !ParseNumber(words[2], sizes[2], 16, 0xFFFF, product) || !EndOfLine())
        Fail("bad I: line (bus, vendor and product in hex, as 3 0b33 1004)");
    Device& device = Current();
    device.bus = static_cast<unsigned>(bus);
    device.vendorId = static_cast<std::uint16_t>(vendor);
    device.productId = static_cast<std::uint16_t>(product);
}

void Reader::DeviceLine() {
    char word[kMaxWord];
    const std::size_t size = Token(word, kMaxWord);
    unsigned long index = 0;
    if (!ParseNumber(word, size, 10, 0xFFFF, index) || !EndOfLine()) Fail("bad D: line (a device number)");
    // A number seen before switches back to that device, so the events of several devices may be
    // interleaved.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].number == index) {
            current = i;
            return;
        }
    if (devices.size() == kMaxDevices) Fail("more than " + std::to_string(kMaxDevices) + " devices in one recording");
    devices.emplace_back();
    devices.back().number = static_cast<unsigned>(index);
    current = devices.size() - 1;
}

// The checks of a descriptor just complete.
void Reader::DescriptorDone() {
    Device& device = devices[current];
    try {
        device.inputs = InputReports(device.descriptor);
    } catch (const std::invalid_argument& e) {
        // Thrown again to put the source and the R: line in front of the parser's reason.
        Fail(device.descriptorLine, e.what());
    }
}

// Reads one line; true when it completed an event, which is then checked.
bool Reader::Line(Event& event) {
    ++number;
    // Blank lines and comments are passed over before the open record is looked at, so they may
    // stand between the lines of its bytes.
    if (EndOfLine()) {
        Get();
        return false;
    }
    if (Peek() == '#') {
        SkipLine();
        return false;
    }
    if (open != nullptr) {  // the bytes of an R: or E: line go on
        // Tells an event from a descriptor by address, so the same Event must be passed until its
        // record is complete; Next does so by looping over Line.
        const bool isEvent = open == &event.report;
        Bytes(*open, openLength);
        Get();
        if (open != nullptr) return false;
        if (!isEvent) {
            DescriptorDone();
            return false;
        }
    } else {
        char tag[kMaxWord];
        const std::size_t size = Token(tag, kMaxWord);
        const std::string_view word(tag, std::min(size, kMaxWord));
        if (word == "N:") {
            Current().name = RestOfLine();
            return false;
        }
        if (word == "P:") {
            Current().physicalPath = RestOfLine();
            return false;
        }
        if (word == "R:") {
            Descriptor();
            Get();
            if (open == nullptr) DescriptorDone();
            return false;
        }
        if (word == "I:" || word == "D:") {
            word == "I:" ? Ids() : DeviceLine();
            Get();
            return false;
        }
        if (word != "E:") {
            SkipLine();
            if (warn) warn(source + ":" + std::to_string(number) + ": skipped: not a line of a recording");
            return false;
        }
        EventLine(event);
        Get();
        if (open != nullptr) return false;
    }
    // Reached both by an event on one line and by one completed on a later line, hence event.line
    // in the message.
    const std::string problem = devices[event.device].inputs.Check(event.report);
    if (!problem.empty()) Fail(event.line, problem);
    return true;
}

const std::vector<Device>& Reader::Header() {
    if (!started) {
        started = true;
        // Reads ahead to the first complete event, so that the lines before it have filled
        // `devices`. The event waits in `first` for the next call of Next. Once reading has
        // started, Header only returns the list, which can still grow with later D: lines.
        pending = Next(first);
    }
    return devices;
}

bool Reader::Next(Event& event) {
    started = true;
    if (pending) {
        pending = false;
        std::swap(event, first);
        return true;
    }
    while (Peek() >= 0)
        if (Line(event)) return true;
    // The input ended inside a record.
    if (open != nullptr)
        Fail(openLine,
             std::to_string(open->size()) + " bytes given of the " + std::to_string(openLength) + " announced");
    bool described = false;
    for (const Device& device : devices) described = described || device.descriptorLine != 0;
    if (!described) throw std::invalid_argument(source + ": no report descriptor (R: line)");
    return false;
}

Recording Parse(std::string_view text, const std::string& source, Reader::Warn warn) {
    Reader reader(text, source, std::move(warn));
    Recording recording;
    Event event;
    while (reader.Next(event)) {
        // Tests the position in `devices`, so a recording whose only device is "D: 3" is accepted.
        // A second device without events is caught after the loop.
        if (event.device != 0)
            throw std::invalid_argument(source + ":" + std::to_string(event.line) +
                                        ": a second device: this reads recordings of one device");
        recording.events.push_back(event);
    }
    const std::vector<Device>& devices = reader.Devices();
    if (devices.size() > 1)
        throw std::invalid_argument(source + ": a second device (D: " + std::to_string(devices[1].number) +
                                    "): this reads recordings of one device");
    // There is a device to take: Next returns false only after it has found one with a descriptor,
    // and throws otherwise.
    recording.device = devices.front();
    return recording;
}

bool IsRecordingText(std::string_view text) {
    // A control character other than a line end or tab marks binary bytes. Bytes from 0x80 up are
    // let through, as names may hold them.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            lineStart = true;
        } else if (lineStart && c != ' ' && c != '\t') {
            // Only the first characters of a line after spaces and tabs count: "  R: 52" is a
            // recording, while "05 01 R:" is not.
            if (c == 'R' && i + 1 < text.size() && text[i + 1] == ':') return true;
            lineStart = false;
        }
    }
    return false;
}

}  // namespace hidport::recording
