// Device recordings in the text format of the Linux hid-tools recorder
// (hid-recorder): each device's name, IDs and report descriptor, then its
// input reports as the kernel delivered them (the wire's shape: no report ID
// byte when the device numbers no input reports), each with its time since
// the first.
//
//   # a comment
//   D: 0                                the device the lines below are of
//   N: Contour Design Contour RollerMouse Red
//   P: usb-0000:00:14.0-2/input0
//   I: 3 0b33 1004                      bus, vendor, product (hex)
//   R: 220 05 01 09 02 ...              descriptor length, then its bytes
//   E: 000000.003905 16 01 01 00 ...    seconds.microseconds, length, bytes
//
// A recording of several devices has a D: line before each device's header
// and before its events wherever the device changes; one without D: lines
// is of device 0. Long R: and E: lines may go on over lines of bytes alone,
// as pasted recordings often do; their length says where they end. Lines of
// another type are skipped, each with a warning.
//
// The reader streams: it holds one line's bytes at most (a name, or the
// bytes of one report) besides the headers of the devices (64 at most), and
// refuses a line at its first byte past the length it announced, so a
// recording of any size costs the same memory.
// It checks as it reads: each descriptor by the library's parser, each
// event against its device's descriptor. It opens no files; the tool, the
// public virtual device and the Python package read recordings through it.
#pragma once

#include <hidport/Export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace hidport::recording {

// The input reports a report descriptor declares: whether they carry report
// IDs, and the top-level collection of each ID with its longest report.
class HIDPORT_API InputReports {
public:
    // Throws std::invalid_argument "the parser refuses the report descriptor
    // at byte N: why" when the parser refuses `descriptor`.
    explicit InputReports(const std::vector<std::uint8_t>& descriptor);
    InputReports() = default;

    // True when the input reports carry a report ID in their first byte.
    bool Numbered() const { return numbered; }
    std::size_t Collections() const { return collections; }
    // The report ID of a report as on the wire (0 when unnumbered).
    unsigned IdOf(const std::vector<std::uint8_t>& wire) const { return numbered ? wire.at(0) : 0; }
    // The collection (from 0) that reads input report `id`; -1 for none.
    int CollectionOf(unsigned id) const { return id < 256 ? reports[id].collection : -1; }
    // "" when `wire` is an input report of the descriptor no longer than its
    // collection's input reports; else what is wrong with it.
    std::string Check(const std::vector<std::uint8_t>& wire) const;

private:
    struct Report {
        int collection = -1;
        std::size_t longest = 0;  // on the wire
    };
    bool numbered = false;
    std::size_t collections = 0;
    std::array<Report, 256> reports{};
};

// One device of a recording: its header lines.
struct Device {
    unsigned number = 0;  // its D: number
    std::string name;
    std::string physicalPath;
    unsigned bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;  // empty until its R: line
    std::size_t descriptorLine = 0;        // the R: line
    InputReports inputs;                   // of `descriptor`, once read
};

struct Event {
    std::uint64_t microseconds = 0;    // since the recording's start
    std::vector<std::uint8_t> report;  // as on the wire
    std::size_t line = 0;              // where it stands in the text, from 1
    std::size_t device = 0;            // index in Reader::Devices()
};

// Reads a recording line by line from a stream or a text. Every refusal
// throws std::invalid_argument "SOURCE:LINE: what is wrong" for the first
// fault: bad hex, a length that does not match its bytes, an event before
// its device's R: line, a second R: line for a device, a descriptor the
// parser refuses, an event whose report ID is no input report of its
// device's descriptor or that is longer than its collection's input
// reports; "SOURCE: no report descriptor (R: line)" for a recording that
// ends without one.
class HIDPORT_API Reader {
public:
    // Called with "SOURCE:LINE: skipped: why" for each line skipped.
    using Warn = std::function<void(const std::string&)>;

    // `in` and `text` must outlive the reader.
    Reader(std::istream& in, std::string source, Warn warn = {});
    Reader(std::string_view text, std::string source, Warn warn = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads up to the first event (kept for Next) or the end: Devices() then
    // holds every device whose header comes before the first event. Throws
    // as above; "no report descriptor" when no device has one.
    const std::vector<Device>& Header();
    // The next event into `event` (its report's storage reused); false at
    // the end of the recording.
    bool Next(Event& event);
    // The devices seen so far, in the order of their first line.
    const std::vector<Device>& Devices() const { return devices; }

private:
    class Input;
    int Get();
    int Peek();
    bool Line(Event& event);
    std::size_t Token(char* into, std::size_t max);
    void SkipLine();
    std::string RestOfLine();
    void Bytes(std::vector<std::uint8_t>& into, std::size_t length);
    bool EndOfLine();
    void Descriptor();
    void DescriptorDone();
    void EventLine(Event& event);
    void Ids();
    void DeviceLine();
    Device& Current();
    [[noreturn]] void Fail(const std::string& what) const;
    [[noreturn]] void Fail(std::size_t line, const std::string& what) const;

    std::istream* stream = nullptr;
    std::vector<char> buffer;
    const char* at = nullptr;
    const char* end = nullptr;
    std::string source;
    Warn warn;
    std::vector<Device> devices;
    std::size_t current = 0;  // index in devices; devices empty: device 0 not seen yet
    std::size_t number = 0;   // the line being read
    // An R: or E: line whose bytes are not all there yet.
    std::vector<std::uint8_t>* open = nullptr;
    std::size_t openLength = 0;
    std::size_t openLine = 0;
    bool started = false;  // Next or Header was called
    bool pending = false;  // Header read an event that Next has not given yet
    Event first;
};

// A recording of one device read whole: its header and its events, each
// checked as Reader checks them.
struct Recording {
    Device device;
    std::vector<Event> events;
};

// Reads `text` whole. Throws as Reader, and "SOURCE:LINE: a second device:
// ..." for a recording of several devices. Nothing is returned half.
HIDPORT_API Recording Parse(std::string_view text, const std::string& source, Reader::Warn warn = {});

}  // namespace hidport::recording
