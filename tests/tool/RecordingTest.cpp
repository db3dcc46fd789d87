// Device recordings (the hid-tools recorder's format) and the item-by-item
// view of a descriptor: real recordings from public sources, a round trip,
// a table of malformed recordings, and the items' bit layout against the
// parser's report lengths over the descriptor corpus.
#include "DescriptorFile.h"
#include "Device.h"
#include "HexText.h"
#include "Items.h"
#include "Recording.h"

#include "hidparse/DescriptorItems.h"
#include "hidparse/HidParse.h"

#include <hidport/UsageNames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace hidport::tool {
namespace {

namespace fs = std::filesystem;

recording::Recording Real(const std::string& name) {
    std::string text;
    EXPECT_TRUE(testsupport::ReadFile(std::string(HIDPORT_RECORDINGS_DIR) + "/" + name, text)) << name;
    return recording::Parse(text, name);
}

std::size_t Collections(const Bytes& descriptor) {
    std::vector<PHIDP_PREPARSED_DATA> collections;
    EXPECT_EQ(hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), collections), HIDP_STATUS_SUCCESS);
    for (PHIDP_PREPARSED_DATA p : collections) hidparse::FreePreparsedData(p);
    return collections.size();
}

TEST(Recording, RealRecordingsRead) {
    const recording::Recording mouseRecording = Real("contour-rollermouse-red.hid");
    const RecordingHeader& mouse = mouseRecording.device;
    EXPECT_EQ(mouse.name, "Contour Design Contour RollerMouse Red");
    EXPECT_EQ(mouse.bus, 3u);
    EXPECT_EQ(mouse.vendorId, 0x0b33);
    EXPECT_EQ(mouse.productId, 0x1004);
    ASSERT_EQ(mouse.descriptor.size(), 220u);  // over eight lines
    EXPECT_EQ(mouse.descriptor.front(), 0x05);
    EXPECT_EQ(mouse.descriptor.back(), 0xc0);
    EXPECT_EQ(Collections(mouse.descriptor), 3u);
    std::vector<std::uint64_t> times;
    for (const RecordedEvent& e : mouseRecording.events) times.push_back(e.microseconds);
    EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 3905, 7800, 11843, 15822, 171955}));
    EXPECT_EQ(mouseRecording.events[1].report, (Bytes{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mouseRecording.events[1].line, 18u);

    const recording::Recording keyboardRecording = Real("darfon-thinkpad-x12-folio.hid");
    const RecordingHeader& keyboard = keyboardRecording.device;
    EXPECT_EQ(keyboard.vendorId, 0x17ef);
    ASSERT_EQ(keyboard.descriptor.size(), 299u);
    EXPECT_EQ(Collections(keyboard.descriptor), 11u);
    ASSERT_EQ(keyboardRecording.events.size(), 10u);
    EXPECT_EQ(keyboardRecording.events[6].microseconds, 19087751u);
    EXPECT_EQ(keyboardRecording.events[6].report, (Bytes{0x03, 0x10, 0x00, 0x37}));
}

TEST(Recording, WrittenRecordingsReadBackTheSame) {
    recording::Recording original = Real("contour-rollermouse-red.hid");
    original.device.physicalPath = "usb-0000:00:14.0-2/input0";
    std::ostringstream text;
    WriteRecordingHeader(original.device, text);
    for (const RecordedEvent& e : original.events) WriteRecordedEvent(e.microseconds, e.report, text);
    WriteRecordedEvent(3723000001, original.events.back().report, text);  // an hour and more: 003723.000001

    EXPECT_NE(text.str().find("\nI: 3 0b33 1004\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nE: 003723.000001 16 "), std::string::npos);
    const recording::Recording again = recording::Parse(text.str(), "written");
    EXPECT_EQ(again.device.name, original.device.name);
    EXPECT_EQ(again.device.physicalPath, original.device.physicalPath);
    EXPECT_EQ(again.device.bus, original.device.bus);
    EXPECT_EQ(again.device.vendorId, original.device.vendorId);
    EXPECT_EQ(again.device.productId, original.device.productId);
    EXPECT_EQ(again.device.descriptor, original.device.descriptor);
    ASSERT_EQ(again.events.size(), original.events.size() + 1);
    for (std::size_t i = 0; i < original.events.size(); ++i) {
        EXPECT_EQ(again.events[i].microseconds, original.events[i].microseconds);
        EXPECT_EQ(again.events[i].report, original.events[i].report);
    }
    EXPECT_EQ(again.events.back().microseconds, 3723000001u);
}

struct Malformed {
    const char* name;
    const char* text;
    const char* message;  // the whole message, source and line included
};

class MalformedRecording : public ::testing::TestWithParam<Malformed> {};

// Refused by the reader, streamed from a stream, as by the whole-text Parse.
TEST_P(MalformedRecording, IsRefusedWithItsLine) {
    try {
        recording::Parse(GetParam().text, "rec");
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    std::istringstream in(GetParam().text);
    recording::Reader reader(in, "rec");
    RecordedEvent event;
    try {
        while (reader.Next(event)) {}
        if (std::string(GetParam().name) != "SecondDevice") FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// An unnumbered vendor report of 2 bytes; the same numbered as report 3.
#define UNNUMBERED "R: 19 06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 02 81 02 c0\n"
#define NUMBERED "R: 21 06 00 ff 09 01 a1 01 85 03 15 00 26 ff 00 75 08 95 02 81 02 c0\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRecording,
    ::testing::Values(
        Malformed{"BadHex", "R: 2 05 0g\n", "rec:1: bad hex byte '0g'"},
        Malformed{"LongHexWord", "R: 2 05 011\n", "rec:1: bad hex byte '011'"},
        Malformed{"FewerBytesThanAnnounced", "# comment\nR: 3 05 01\nN: name\n",
                  "rec:2: 2 bytes given of the 3 announced"},
        Malformed{"MoreBytesThanAnnounced", "R: 1 05 01\n", "rec:1: more bytes than the 1 announced"},
        Malformed{"MoreBytesOnALaterLine", "R: 2 05\n01 c0\n", "rec:1: more bytes than the 2 announced"},
        Malformed{"EventCutShortAtTheEnd", UNNUMBERED "E: 000000.000000 3 01 02\n",
                  "rec:2: 2 bytes given of the 3 announced"},
        Malformed{"EventBeforeTheDescriptor", "N: x\nE: 000000.000000 1 00\nR: 1 c0\n",
                  "rec:2: an event before the report descriptor (R: line)"},
        Malformed{"BadTimestamp", UNNUMBERED "E: 0.5 1 00\n",
                  "rec:2: bad timestamp '0.5' (seconds.microseconds, as 000001.250000)"},
        Malformed{"BadLength", "R: 0\n", "rec:1: bad length for a descriptor (a decimal number, 1 to 4096)"},
        Malformed{"DescriptorTooLong", "R: 5000 05\n",
                  "rec:1: bad length for a descriptor (a decimal number, 1 to 4096)"},
        Malformed{"SecondDescriptor", UNNUMBERED UNNUMBERED, "rec:2: a second report descriptor for device 0"},
        Malformed{"SecondDevice", "D: 0\n" UNNUMBERED "D: 1\n" UNNUMBERED,
                  "rec: a second device (D: 1): this reads recordings of one device"},
        Malformed{"BadIds", "I: 3 0b33\nR: 1 c0\n",
                  "rec:1: bad I: line (bus, vendor and product in hex, as 3 0b33 1004)"},
        Malformed{"NoDescriptor", "N: just a name\n", "rec: no report descriptor (R: line)"},
        Malformed{"TooManyDevices",
                  "D: 0\nD: 1\nD: 2\nD: 3\nD: 4\nD: 5\nD: 6\nD: 7\nD: 8\nD: 9\nD: 10\nD: 11\nD: 12\nD: 13\nD: 14\n"
                  "D: 15\nD: 16\nD: 17\nD: 18\nD: 19\nD: 20\nD: 21\nD: 22\nD: 23\nD: 24\nD: 25\nD: 26\nD: 27\n"
                  "D: 28\nD: 29\nD: 30\nD: 31\nD: 32\nD: 33\nD: 34\nD: 35\nD: 36\nD: 37\nD: 38\nD: 39\nD: 40\n"
                  "D: 41\nD: 42\nD: 43\nD: 44\nD: 45\nD: 46\nD: 47\nD: 48\nD: 49\nD: 50\nD: 51\nD: 52\nD: 53\n"
                  "D: 54\nD: 55\nD: 56\nD: 57\nD: 58\nD: 59\nD: 60\nD: 61\nD: 62\nD: 63\nD: 64\n",
                  "rec:65: more than 64 devices in one recording"},
        Malformed{"RefusedDescriptor", "N: x\nR: 6 05 01 09 02 a1 01\nE: 000000.000000 1 00\n",
                  "rec:2: the parser refuses the report descriptor at byte 6: collection not closed"},
        Malformed{"EventTooLong", UNNUMBERED "E: 000000.000000 2 01 02\nE: 000000.100000 3 01 02 03\n",
                  "rec:3: 3 bytes, longer than the input reports of its collection (2 bytes)"},
        Malformed{"NumberedEventTooLong", NUMBERED "E: 000000.000000 4 03 01 02 03\n",
                  "rec:2: 4 bytes, longer than the input reports of its collection (3 bytes)"},
        Malformed{"UnknownReportId", NUMBERED "E: 000000.000000 3 03 01 02\nE: 000000.000000 3 04 01 02\n",
                  "rec:3: report ID 4 is no input report of the descriptor"},
        Malformed{"NoInputReport", "R: 8 06 00 ff 09 01 a1 01 c0\nE: 000000.000000 1 00\n",
                  "rec:2: the descriptor has no input report"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Recordings that fit: shorter events are what devices may send.
TEST(Recording, FittingRecordingsAreRead) {
    for (const char* text :
         {UNNUMBERED "E: 000000.000000 2 01 02\nE: 000000.000001 1 01\n", NUMBERED "E: 000000.000000 3 03 01 02\n"}) {
        EXPECT_NO_THROW(recording::Parse(text, "rec")) << text;
    }
    for (const char* name : {"contour-rollermouse-red.hid", "darfon-thinkpad-x12-folio.hid"})
        EXPECT_NO_THROW(Real(name)) << name;
}

// Lines of unknown types are skipped, each with a warning naming its line.
TEST(Recording, UnknownLinesAreSkippedWithAWarning) {
    std::vector<std::string> warnings;
    const recording::Recording read =
        recording::Parse(UNNUMBERED "X: hello\nE: 000000.000000 2 01 02\nS: more\n", "rec",
                         [&warnings](const std::string& warning) { warnings.push_back(warning); });
    EXPECT_EQ(read.events.size(), 1u);
    EXPECT_EQ(warnings, (std::vector<std::string>{"rec:2: skipped: not a line of a recording",
                                                  "rec:4: skipped: not a line of a recording"}));
}

// Several devices: each D: line says whose lines follow; each event is
// checked against its own device's descriptor.
TEST(Recording, SeveralDevicesAreReadEachByItsDescriptor) {
    const std::string text = "D: 0\nN: first\n" UNNUMBERED "D: 1\nN: second\n" NUMBERED
                             "D: 0\nE: 000000.000000 2 01 02\nD: 1\nE: 000000.000100 3 03 05 06\n"
                             "E: 000000.000200 3 03 07 08\nD: 0\nE: 000000.000300 1 09\n";
    recording::Reader reader(std::string_view(text), "rec");
    const std::vector<recording::Device>& devices = reader.Header();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "first");
    EXPECT_EQ(devices[1].name, "second");
    EXPECT_EQ(devices[1].number, 1u);
    EXPECT_FALSE(devices[0].inputs.Numbered());
    EXPECT_TRUE(devices[1].inputs.Numbered());
    std::vector<std::pair<std::size_t, Bytes>> events;
    RecordedEvent event;
    while (reader.Next(event)) events.emplace_back(event.device, event.report);
    EXPECT_EQ(events,
              (std::vector<std::pair<std::size_t, Bytes>>{{0, {1, 2}}, {1, {3, 5, 6}}, {1, {3, 7, 8}}, {0, {9}}}));
    // A report of device 1's shape on device 0 is refused.
    EXPECT_THROW(recording::Parse("D: 0\n" UNNUMBERED "D: 1\n" NUMBERED "D: 0\nE: 000000.000000 3 03 05 06\n", "rec"),
                 std::invalid_argument);
}

// A stream of endless bytes on one E: line, which announced 1: refused at
// the second byte, having read a chunk of the stream, not the line.
class EndlessLine : public std::streambuf {
public:
    explicit EndlessLine(std::string head) : start(std::move(head)) {}
    std::size_t served = 0;

protected:
    int_type underflow() override {
        chunk.assign(4096, '0');
        for (std::size_t i = 2; i < chunk.size(); i += 3) chunk[i] = ' ';
        if (served == 0) chunk.replace(0, start.size(), start);
        served += chunk.size();
        setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
        return traits_type::to_int_type(chunk[0]);
    }

private:
    std::string start;
    std::string chunk;
};

TEST(Recording, ALineIsRefusedAtItsFirstBytePastTheAnnouncedLength) {
    EndlessLine endless(UNNUMBERED "E: 000000.000000 1 ");
    std::istream in(&endless);
    recording::Reader reader(in, "big");
    RecordedEvent event;
    try {
        reader.Next(event);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "big:2: more bytes than the 1 announced");
    }
    EXPECT_LE(endless.served, std::size_t(128) << 10);  // the reader's chunk, not the line
}

// A boot mouse with a numbered report: the items as decoders print them,
// and the bits of each main item on the wire (its report ID first).
TEST(Items, PrintsItemsWithTheirBits) {
    const Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x02, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09,
                         0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                         0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,
                         0x25, 0x7f, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0x55, 0x0e, 0x65, 0x11, 0xc0, 0xc0};
    Names names(HIDPORT_TEST_USB_IDS);
    std::ostringstream out;
    PrintItems(mouse, names, out);
    const std::string text = out.str();
    for (const char* line :
         {"0x0000  05 01            Usage Page (Generic Desktop)\n",
          "0x0004  a1 01            Collection (Application)\n", "0x0006  85 02              Report ID (2)\n",
          "0x0014  25 01                Logical Maximum (1)\n",
          "0x001a  81 02                Input (Data,Var,Abs)  input report 2, bits 8-10 (3 x 1)\n",
          "0x0020  81 03                Input (Cnst,Var,Abs)  input report 2, bits 11-15 (1 x 5)\n",
          "0x0028  15 81                Logical Minimum (-127)\n",
          "0x0030  81 06                Input (Data,Var,Rel)  input report 2, bits 16-31 (2 x 8)\n",
          "0x0032  55 0e                Unit Exponent (-2)\n", "0x0034  65 11                Unit (SI Linear: cm)\n",
          "0x0036  c0                 End Collection\n", "0x0037  c0               End Collection\n",
          "input report 2: 4 bytes on the wire\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
    }
}

TEST(Items, ADescriptorCutShortEndsAtItsLastItem) {
    Names names(HIDPORT_TEST_USB_IDS);
    std::ostringstream out;
    PrintItems({0x05, 0x01, 0x26, 0xff}, names, out);
    EXPECT_EQ(out.str().substr(out.str().find('\n') + 1),
              "0x0002  26 ff            (cut short: the descriptor ends inside this item)\n");
}

// Collections nested past the parser's limit are indented no further: each
// line's length is bounded, so the output grows with the descriptor alone
// (64 KiB of nested collections once printed a gigabyte).
TEST(Items, IndentationStopsAtTheNestingLimit) {
    Names names("");
    for (std::size_t depth : {std::size_t(40), std::size_t(4000)}) {
        Bytes descriptor;
        for (std::size_t i = 0; i < depth; ++i) descriptor.insert(descriptor.end(), {0xA1, 0x00});
        std::ostringstream out;
        PrintItems(descriptor, names, out);
        std::istringstream lines(out.str());
        std::size_t count = 0, longest = 0;
        std::string line, last;
        while (std::getline(lines, line)) {
            ++count;
            longest = std::max(longest, line.size());
            last = line;
        }
        EXPECT_EQ(count, depth);
        // "0x0000  a1 00" padded to 25 columns, then the indentation of 32
        // collections, then the item.
        const std::string deepest = std::string(25, ' ').replace(0, 13, "0x0000  a1 00") +
                                    std::string(2 * hidparse::kMaxCollectionDepth, ' ') + "Collection (Physical)";
        EXPECT_EQ(longest, deepest.size());
        EXPECT_EQ(last.substr(13), deepest.substr(13));
    }
}

// One unit formatter, the library's, for the item view, the decoded reports
// and the Python package.
TEST(Items, UnitsAreNamedByOneTable) {
    const struct {
        std::uint32_t code;
        const char* name;
        const char* item;  // as `describe --items` shows the Unit item
    } cases[] = {
        {0x00, "", "None"},
        {0x11, "cm", "SI Linear: cm"},
        {0x14, "deg", "English Rotation: deg"},
        {0xE011, "cm s^-2", "SI Linear: cm s^-2"},
        {0x10003, "degF", "English Linear: degF"},
        {0x10001, "K", "SI Linear: K"},
        {0x01, "", "SI Linear:"},
        {0x15, "", "0x15"},  // a system the standard does not name
    };
    Names names("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(UnitName(c.code), c.name);
        Bytes unit;
        hidparse::items::AppendItem(unit, hidparse::items::kUnit, c.code);
        std::ostringstream out;
        PrintItems(unit, names, out);
        const std::string text = out.str();
        EXPECT_NE(text.find(std::string("Unit (") + c.item + ")\n"), std::string::npos) << text;
    }
}

// The input report lengths the tool checks recordings against are the
// parser's: each report ID its own, an unnumbered report without byte 0;
// nothing for a descriptor the parser refuses.
TEST(Items, InputReportLengthsAreTheParsers) {
    // Input report 1: one byte; report 2: two bytes and 4 bits of padding.
    const Bytes numbered = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81,
                            0x02, 0x85, 0x02, 0x09, 0x31, 0x75, 0x10, 0x81, 0x02, 0x75, 0x04, 0x81, 0x03, 0xC0};
    EXPECT_EQ(InputReportLengths(numbered), (std::map<std::uint8_t, std::size_t>{{1, 2}, {2, 4}}));
    EXPECT_TRUE(recording::InputReports(numbered).Numbered());
    const Bytes unnumbered = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0xC0};
    EXPECT_EQ(InputReportLengths(unnumbered), (std::map<std::uint8_t, std::size_t>{{0, 3}}));
    EXPECT_FALSE(recording::InputReports(unnumbered).Numbered());
    const Bytes refused(unnumbered.begin(), unnumbered.end() - 1);  // collection not closed
    EXPECT_TRUE(InputReportLengths(refused).empty());
}

// The items' layout, worked out apart from the parser, gives every report of
// every corpus descriptor the length the parser gives its collection: the
// longest input, output and feature report of the descriptor (plus the ID
// byte Windows adds to unnumbered reports) equals the longest report length
// of its collections.
TEST(Items, ReportLengthsAgreeWithTheParserOverTheCorpus) {
    Names names("");
    const std::regex total("^(input|output|feature) report( \\(unnumbered\\)| [0-9]+): ([0-9]+) bytes");
    std::size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(HIDPORT_CORPUS_DIR)) {
        std::string text;
        ASSERT_TRUE(testsupport::ReadFile(entry.path().string(), text)) << entry.path();
        std::optional<Bytes> descriptor = ParseHexText(text);
        std::vector<PHIDP_PREPARSED_DATA> collections;
        if (!descriptor ||
            hidparse::ParseReportDescriptor(descriptor->data(), descriptor->size(), collections) != HIDP_STATUS_SUCCESS)
            continue;  // the refused ones
        SCOPED_TRACE(entry.path().filename().string());
        std::map<std::string, unsigned> parser;
        for (PHIDP_PREPARSED_DATA p : collections) {
            HIDP_CAPS caps{};
            ASSERT_EQ(hidparse::HidP_GetCaps(p, &caps), HIDP_STATUS_SUCCESS);
            parser["input"] = std::max<unsigned>(parser["input"], caps.InputReportByteLength);
            parser["output"] = std::max<unsigned>(parser["output"], caps.OutputReportByteLength);
            parser["feature"] = std::max<unsigned>(parser["feature"], caps.FeatureReportByteLength);
            hidparse::FreePreparsedData(p);
        }
        std::ostringstream out;
        PrintItems(*descriptor, names, out);
        std::map<std::string, unsigned> items{{"input", 0}, {"output", 0}, {"feature", 0}};
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, total)) continue;
            const unsigned bytes = static_cast<unsigned>(std::stoul(m[3])) + (m[2] == " (unnumbered)" ? 1 : 0);
            items[m[1]] = std::max(items[m[1]], bytes);
        }
        EXPECT_EQ(items, parser);
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

}  // namespace
}  // namespace hidport::tool
