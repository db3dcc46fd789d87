// record, decode, replay --virtual and describe --items on virtual devices,
// in-process: what is recorded is what the device sent, decode prints what
// read printed, and a bad recording is refused before anything is played.
#include "Demo.h"
#include "HexText.h"
#include "JsonText.h"
#include "RecordReplay.h"
#include "Recording.h"
#include "Tool.h"
#include "Transfer.h"

#include "TempDir.h"
#include "ToolTestSupport.h"

#include "hidparse/DescriptorItems.h"
#include "linux/VirtualDevice.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace {

using hidport::linuxhid::VirtualDevice;
using hidport::testsupport::BytesToHex;
using hidport::testsupport::TempDir;
using hidport::tool::Bytes;
using tooltest::kKeyboard;
using tooltest::kTwoCollections;
using tooltest::Outcome;
using tooltest::RunHere;
namespace fs = std::filesystem;

// Feeds `reports` over and over, each after a short pause, while it lives:
// a reader that connects late still gets them.
class Feeder {
public:
    Feeder(VirtualDevice& device, std::vector<Bytes> reports)
        : thread([this, &device, reports] {
              for (std::size_t i = 0; running; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  device.FeedInput(reports[i % reports.size()]);
              }
          }) {}
    ~Feeder() {
        running = false;
        thread.join();
    }

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

// One collection with two reports of different lengths: report 1 one byte,
// report 2 three; the library hands both out at the longer length.
const Bytes kUnequalReports = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                               0x00, 0x75, 0x08, 0x85, 0x01, 0x09, 0x10, 0x95, 0x01, 0x81, 0x02,
                               0x85, 0x02, 0x09, 0x11, 0x95, 0x03, 0x81, 0x02, 0xC0};

// A recording of `descriptor` with `reports` 10 ms apart.
std::string RecordingText(const Bytes& descriptor, const std::vector<Bytes>& reports,
                          const std::vector<std::uint64_t>& times = {}) {
    hidport::tool::RecordingHeader recording;
    recording.name = "hand made";
    recording.vendorId = 0x1209;
    recording.productId = 0x0007;
    recording.descriptor = descriptor;
    std::ostringstream text;
    hidport::tool::WriteRecordingHeader(recording, text);
    for (std::size_t i = 0; i < reports.size(); ++i)
        hidport::tool::WriteRecordedEvent(times.empty() ? i * 10000 : times.at(i), reports[i], text);
    return text.str();
}

struct RecordCase {
    const char* name;
    const Bytes* descriptor;
    std::vector<Bytes> fed;  // as the device sends them, and as they must be recorded
};

class Record : public ::testing::TestWithParam<RecordCase> {};

// Each recorded event is a report the device sent, byte for byte (no ID
// byte for an unnumbered report, no padding for a shorter one), timed from 0;
// a node of several collections gives the reports of all of them.
TEST_P(Record, WritesTheReportsAsTheDeviceSentThem) {
    const RecordCase& c = GetParam();
    VirtualDevice device(*c.descriptor, 0x1209, 0x0007, 1, "recorded device");
    const std::string path = device.Paths().at(0);
    const std::string node = device.Paths().size() > 1 ? path.substr(0, path.rfind('&')) : path;
    const TempDir dir;
    const std::string file = dir.File("record.hid");
    constexpr unsigned kCount = 12;
    Outcome o;
    {
        Feeder feeder(device, c.fed);
        o = RunHere({"record", node, "--count", std::to_string(kCount), "--output", file, "--timeout", "10000"});
    }
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "recorded " + std::to_string(kCount) + " reports to " + file + "\n");
    const auto recording = tooltest::ReadRecording(file);
    const auto& recorded = recording.device;
    const auto& events = recording.events;
    EXPECT_EQ(recorded.name, "recorded device");
    EXPECT_EQ(recorded.vendorId, 0x1209);
    EXPECT_EQ(recorded.productId, 0x0007);
    EXPECT_EQ(recorded.descriptor, *c.descriptor);
    ASSERT_EQ(events.size(), kCount);
    EXPECT_EQ(events.front().microseconds, 0u);
    const std::set<Bytes> fed(c.fed.begin(), c.fed.end());
    std::set<Bytes> seen;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = events[i];
        EXPECT_EQ(fed.count(event.report), 1u) << BytesToHex(event.report, " ");
        if (i > 0) {
            EXPECT_GE(event.microseconds, events[i - 1].microseconds);
        }
        seen.insert(event.report);
    }
    EXPECT_EQ(seen, fed);  // every report, of every collection
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Record,
    ::testing::Values(
        RecordCase{"Unnumbered", &kKeyboard, {{0x02, 0x00, 0x04, 0, 0, 0, 0, 0}, {0x00, 0x00, 0x05, 0x06, 0, 0, 0, 0}}},
        RecordCase{"TwoCollections", &kTwoCollections, {{0x01, 0x2A}, {0x02, 0x81}}},
        RecordCase{"UnequalReports", &kUnequalReports, {{0x01, 0x7F}, {0x02, 0x0A, 0x0B, 0x0C}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

extern "C" void IgnoreEarlyInterrupt(int) {}

// Ctrl-C ends a recording with status 0 and a complete recording written.
TEST(Recorder, InterruptEndsItWithEverythingWritten) {
    VirtualDevice device(kKeyboard, 0x1209, 0x0007, 1, "recorded device");
    const Bytes report = {0x02, 0x00, 0x04, 0, 0, 0, 0, 0};
    std::signal(SIGINT, IgnoreEarlyInterrupt);  // a signal before the command's handler lands here
    Feeder feeder(device, {report});
    auto recording = std::async(std::launch::async, [&] { return RunHere({"record", device.Paths().at(0)}); });
    // Let some reports arrive, then interrupt until the command ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recording.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        ::kill(::getpid(), SIGINT);
    ASSERT_EQ(recording.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Outcome o = recording.get();
    EXPECT_EQ(o.status, 0) << o.err;
    const auto read = hidport::recording::Parse(o.out, "stdout");
    const auto& recorded = read.device;
    const auto& events = read.events;
    EXPECT_EQ(recorded.descriptor, kKeyboard);
    EXPECT_FALSE(events.empty());
    for (const auto& event : events) EXPECT_EQ(event.report, report);
    EXPECT_EQ(o.out.back(), '\n');  // no line cut short
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), IgnoreEarlyInterrupt);
}

// decode of a recording, decode --descriptor with the reports as HEX, and
// replay --virtual all print exactly what read printed on the device.
TEST(Decode, PrintsWhatReadPrinted) {
    const Bytes& descriptor = hidport::tool::demo::GamepadDescriptor();
    const std::vector<Bytes>& reports = hidport::tool::demo::GamepadInputs();
    const TempDir dir;
    const std::string recording = dir.Write("gamepad.hid", RecordingText(descriptor, reports));
    const std::string descriptorFile = dir.Write("gamepad.hex", BytesToHex(descriptor, " "));
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        VirtualDevice device(descriptor, 0x1209, 0x0007, 1);
        const std::string expected = tooltest::ReadOutput(device, reports, json);
        ASSERT_FALSE(expected.empty());
        std::vector<std::vector<std::string>> commands = {{"decode", recording},
                                                          {"decode", "--descriptor", descriptorFile},
                                                          {"replay", "--virtual", recording, "--speed", "10"}};
        for (const Bytes& report : reports) commands[1].push_back(BytesToHex(report, " "));
        for (auto& command : commands) {
            SCOPED_TRACE(command.at(1));
            if (json) command.push_back("--json");
            const Outcome o = RunHere(command);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.out, expected);
        }
    }
}

// Recordings made by the hid-tools recorder, from public sources, decode:
// every event a line, each of the collection its report belongs to.
TEST(Decode, RealRecordingsDecode) {
    const struct {
        const char* file;
        std::size_t events;
        const char* line;  // one of them
    } cases[] = {{"contour-rollermouse-red.hid", 6, "report 2  col01  id 1  Button [1]  "},
                 {"darfon-thinkpad-x12-folio.hid", 10, "report 7  col03  id 3  "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = RunHere({"decode", (fs::path(HIDPORT_RECORDINGS_DIR) / c.file).string()});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n')), c.events) << o.out;
        EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("no field"), std::string::npos) << o.out;
    }
}

// Each report of a node of several collections is read back from its own
// collection and named by it; a short report reads as zero-filled.
TEST(Decode, ReadsEachReportFromItsCollection) {
    const TempDir dir;
    const std::string recording =
        dir.Write("two.hid", RecordingText(kTwoCollections, {{0x02, 0x81}, {0x01, 0x2A}, {0x02}}));
    const Outcome o = RunHere({"decode", recording});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "report 1  col02  id 2  Button [1, 8]\n"
              "report 2  col01  id 1  0xff00:0x10=42\n"
              "report 3  col02  id 2  Button []\n");
}

// --loop plays the recording again until stopped; --speed divides its times
// (only the lower bound is checked: a busy machine can only be slower).
TEST(Replay, VirtualPlaysWithTheRecordingsTimingAndLoops) {
    std::vector<Bytes> reports = {{0x01, 0x01}, {0x01, 0x02}, {0x01, 0x03}};
    const std::string timed = RecordingText(kTwoCollections, reports, {0, 1000000, 2000000});
    hidport::tool::PlayOptions options;
    options.speed = 10;  // 2 s in 200 ms
    std::ostringstream out;
    const auto started = std::chrono::steady_clock::now();
    tooltest::DecodeText(timed, options, false, out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    const std::string once = out.str();
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 3) << once;

    // Looping: stopped by the flag once a second pass has begun.
    std::atomic<bool> stop{false};
    options.loop = true;
    options.speed = 1000;
    options.stop = &stop;
    std::ostringstream looped;
    auto playing = std::async(std::launch::async, [&] { tooltest::DecodeText(timed, options, false, looped); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    ASSERT_EQ(playing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    playing.get();
    const std::string again = looped.str();
    EXPECT_GT(std::count(again.begin(), again.end(), '\n'), 3) << again;
    EXPECT_NE(again.find("report 4  col01  id 1  0xff00:0x10=1\n"), std::string::npos) << again;
}

// A recording that does not fit its own descriptor is refused with its
// line. replay reads a file through first, so nothing of it is played;
// decode streams it: the good events before the bad one are printed.
TEST(Replay, ABadRecordingIsRefusedBeforeAnythingIsPlayed) {
    const std::string good = RecordingText(kTwoCollections, {{0x01, 0x01}, {0x02, 0x01}});
    const TempDir dir;
    const std::string file = dir.Write("bad.hid", good + "E: 000001.000000 2 07 01\n");
    const std::string line = std::to_string(std::count(good.begin(), good.end(), '\n') + 1);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"decode", file}, {"replay", "--virtual", file}, {"replay", file}}) {
        SCOPED_TRACE(command.at(1));
        const Outcome o = RunHere(command);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, command[0] == "decode"
                             ? "report 1  col01  id 1  0xff00:0x10=1\nreport 2  col02  id 2  Button [1]\n"
                             : "");
        EXPECT_EQ(o.err, "hidport: " + file + ":" + line + ": report ID 7 is no input report of the descriptor\n");
    }
    const std::string descriptor = dir.Write("two.hex", BytesToHex(kTwoCollections, " "));
    const Outcome o = RunHere({"decode", "--descriptor", descriptor, "01 05", "02 01 02"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "hidport: HEX report 2: 3 bytes, longer than the input reports of its collection (2 bytes)\n");
}

// The arguments, refused with one line before anything is opened.
TEST(Replay, ArgumentsAreChecked) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"replay", "x.hid", "--speed", "0"}, "--speed takes a factor, 0.01 to 1000 (2: twice as fast)"},
        {{"replay", "x.hid", "--speed", "2x"}, "--speed takes a factor, 0.01 to 1000 (2: twice as fast)"},
        {{"replay", "x.hid", "--json"}, "--json and --bytes go with --virtual"},
        {{"replay", "x.hid", "--bytes"}, "--json and --bytes go with --virtual"},
        {{"replay", "-", "--loop", "--virtual"}, "--loop needs a FILE, not stdin"},
        {{"decode", "x.hid", "-j"}, "unknown option '-j' for decode"},
        {{"decode", "--descriptor", "x.hex"}, "decode --descriptor FILE takes at least one HEX report"},
        {{"record", "/dev/hidraw0", "--count", "0"}, "--count takes a positive number"},
        {{"describe", "--descriptor", "x.hex", "--items", "--json"}, "--items prints text; give --json or --items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.at(0) + " " + c.args.at(1));
        const Outcome o = RunHere(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "hidport: " + c.err + " (see `hidport " + c.args.at(0) + " --help`)\n");
    }
    // Files that cannot be read say why.
    const TempDir dir;
    for (const std::string& file : {dir.Path(), dir.File("missing.hid")}) {
        const Outcome missing = RunHere({"decode", file});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err.rfind("hidport: " + file + ": cannot read the file: ", 0), 0u) << missing.err;
    }
    const Outcome o = RunHere({"decode", "--descriptor", "x.hex", "01 zz"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("'01 zz' is not a report in hex"), std::string::npos) << o.err;
}

// Why /dev/uhid did not open, and what to do, by errno.
TEST(Replay, SaysWhyUhidCannotBeOpened) {
    const struct {
        int error;
        const char* says;
    } cases[] = {{EACCES, "permission denied; run the replay as root"},
                 {EPERM, "permission denied"},
                 {ENOENT, "the uhid module is not loaded; load it with `sudo modprobe uhid`"},
                 {ENODEV, "`sudo modprobe uhid`"},
                 {EBUSY, std::strerror(EBUSY)}};
    for (const auto& c : cases) {
        const std::string line = hidport::tool::UhidOpenProblem(c.error);
        EXPECT_EQ(line.rfind("cannot open /dev/uhid: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_NE(line.find("hidport replay --virtual"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

// describe --items of a device path, a descriptor file and a recording give
// the same items; a descriptor the parser refuses is still shown.
TEST(DescribeItems, ForAPathADescriptorAndARecording) {
    VirtualDevice device(kTwoCollections, 0x1209, 0x0007, 1);
    const std::string path = device.Paths().at(0);
    const TempDir dir;
    const std::string descriptor = dir.Write("two.hex", BytesToHex(kTwoCollections, " "));
    const std::string recording = dir.Write("two.hid", RecordingText(kTwoCollections, {{0x01, 0x01}}));
    const Outcome fromFile = RunHere({"describe", "--descriptor", descriptor, "--items"});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out.rfind("0x0000  06 00 ff         Usage Page (0xff00)\n", 0), 0u) << fromFile.out;
    EXPECT_NE(fromFile.out.find("input report 1: 2 bytes on the wire\ninput report 2: 2 bytes on the wire\n"),
              std::string::npos)
        << fromFile.out;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"describe", path.substr(0, path.rfind('&')), "--items"},
          {"describe", path, "--items"},
          {"describe", "--descriptor", recording, "--items"}}) {
        SCOPED_TRACE(command.at(1));
        const Outcome o = RunHere(command);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, fromFile.out);
    }
    const std::string refused = dir.Write("refused.hex", "05 01 09 02 a1 01\n");  // a collection never closed
    const Outcome o = RunHere({"describe", "--descriptor", refused, "--items"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Collection (Application)"), std::string::npos) << o.out;
}

}  // namespace

namespace rows {

using hidport::testsupport::Json;
using hidport::testsupport::ReadFile;

// A mouse axis X, signed, unnumbered.
const Bytes kInputOnlyMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x81,
                               0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0};

// One collection with two input reports of the same usages: report 1 has X
// and Y in 8 bits, report 2 in 16 bits, as digitizers and combo mice have.
const Bytes kSharedUsages = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,                          // mouse
                             0x85, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26,        // ID 1: X, Y
                             0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,              //   8 bits each
                             0x85, 0x02, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x27,        // ID 2: X, Y
                             0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,  // 16 bits each
                             0xC0};

// Each report is decoded by the fields of its own ID only: read, decode,
// decode --descriptor and replay --virtual alike.
TEST(Decode, ReportsThatShareUsagesDecodeAsTheirOwnReport) {
    const std::vector<Bytes> reports = {{0x02, 0x34, 0x12, 0x78, 0x56}, {0x01, 0x05, 0x06}};
    const TempDir dir;
    const std::string recording = dir.Write("shared.hid", RecordingText(kSharedUsages, reports));
    const std::string descriptor = dir.Write("shared.hex", BytesToHex(kSharedUsages, " "));
    VirtualDevice device(kSharedUsages, 0x1209, 0x0008, 1);
    const std::string read = tooltest::ReadOutput(device, reports, false);
    const std::string expected =
        "report 1  id 2  X=4660  Y=22136\n"
        "report 2  id 1  X=5  Y=6\n";
    EXPECT_EQ(read, expected);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"decode", recording},
          {"decode", "--descriptor", descriptor, "02 34 12 78 56", "01 05 06"},
          {"replay", "--virtual", recording, "--speed", "100"}}) {
        SCOPED_TRACE(command.at(1));
        const Outcome o = RunHere(command);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, expected);
    }
}

namespace items = hidport::hidparse::items;

// A descriptor of (tag, data) items, each in the fewest bytes; End
// Collection without data.
Bytes Items(std::initializer_list<std::pair<std::uint8_t, std::int32_t>> list) {
    Bytes bytes;
    for (const auto& [tag, data] : list) {
        if (tag == items::kEndCollection)
            items::AppendItemOfSize(bytes, tag, 0, 0);
        else
            items::AppendItem(bytes, tag, static_cast<std::uint32_t>(data));
    }
    return bytes;
}

// One row of describe's input table: the usage as it shows it, the field's
// first bit (byte 0, the report ID, included) and its main item's report
// count and size.
struct Row {
    std::string usage;
    unsigned bit, count, bits;
    std::uint16_t page, id;  // the usage (a button range: its first), as the JSON has it
};

struct OrderCase {
    const char* name;
    Bytes descriptor;
    std::vector<Bytes> reports;  // as the device sends them; none: describe only
    std::string decoded;         // read's lines for them, decode's, replay --virtual's
    std::vector<Row> rows;       // describe's input rows, in their order
};

// The descriptors' usage lists differ from their descriptor order: the
// platform lists buttons before values and one main item's usages in reverse.
const OrderCase kOrderCases[] = {
    {"mouse: three buttons, then X, Y and the wheel in one main item",
     Items({{items::kUsagePage, 0x01},  {items::kUsage, 0x02},      {items::kCollection, 1},   {items::kUsage, 0x01},
            {items::kCollection, 0},    {items::kUsagePage, 0x09},  {items::kUsageMin, 1},     {items::kUsageMax, 3},
            {items::kLogicalMin, 0},    {items::kLogicalMax, 1},    {items::kReportSize, 1},   {items::kReportCount, 3},
            {items::kInput, 0x02},      {items::kReportSize, 5},    {items::kReportCount, 1},  {items::kInput, 0x01},
            {items::kUsagePage, 0x01},  {items::kUsage, 0x30},      {items::kUsage, 0x31},     {items::kUsage, 0x38},
            {items::kLogicalMin, -127}, {items::kLogicalMax, 127},  {items::kReportSize, 8},   {items::kReportCount, 3},
            {items::kInput, 0x06},      {items::kEndCollection, 0}, {items::kEndCollection, 0}}),
     {{0x01, 0x05, 0xFD, 0x00}},
     "report 1  id 0  Button [1]  X=5  Y=-3  Wheel=0\n",
     {{"0x01 Button 1..0x03 Button 3", 8, 3, 1, 0x09, 0x01},
      {"0x30 X", 16, 3, 8, 0x01, 0x30},
      {"0x31 Y", 24, 3, 8, 0x01, 0x31},
      {"0x38 Wheel", 32, 3, 8, 0x01, 0x38}}},
    {"gamepad: axes before the buttons, a 4-bit hat after them",
     Items(
         {{items::kUsagePage, 0x01}, {items::kUsage, 0x05},     {items::kCollection, 1},   {items::kUsage, 0x30},
          {items::kUsage, 0x31},     {items::kLogicalMin, 0},   {items::kLogicalMax, 255}, {items::kReportSize, 8},
          {items::kReportCount, 2},  {items::kInput, 0x02},     {items::kUsagePage, 0x09}, {items::kUsageMin, 1},
          {items::kUsageMax, 4},     {items::kLogicalMax, 1},   {items::kReportSize, 1},   {items::kReportCount, 4},
          {items::kInput, 0x02},     {items::kUsagePage, 0x01}, {items::kUsage, 0x39},     {items::kLogicalMax, 7},
          {items::kReportSize, 4},   {items::kReportCount, 1},  {items::kInput, 0x42},     {items::kEndCollection, 0}}),
     {{0x10, 0x20, 0x32}},
     "report 1  id 0  X=16  Y=32  Button [2]  Hat Switch=3\n",
     {{"0x30 X", 8, 2, 8, 0x01, 0x30},
      {"0x31 Y", 16, 2, 8, 0x01, 0x31},
      {"0x01 Button 1..0x04 Button 4", 24, 4, 1, 0x09, 0x01},
      {"0x39 Hat Switch", 28, 1, 4, 0x01, 0x39}}},
    {"a single usage and a usage range in one main item",
     Items({{items::kUsagePage, 0x01},
            {items::kUsage, 0x04},
            {items::kCollection, 1},
            {items::kUsage, 0x35},
            {items::kUsageMin, 0x30},
            {items::kUsageMax, 0x31},
            {items::kLogicalMin, 0},
            {items::kLogicalMax, 255},
            {items::kReportSize, 8},
            {items::kReportCount, 3},
            {items::kInput, 0x02},
            {items::kEndCollection, 0}}),
     {{0x01, 0x02, 0x03}},
     "report 1  id 0  Rz=1  X=2  Y=3\n",
     {{"0x35 Rz", 8, 3, 8, 0x01, 0x35}, {"0x30 X", 16, 3, 8, 0x01, 0x30}, {"0x31 Y", 24, 3, 8, 0x01, 0x31}}},
    {"an array of three named selectors",
     Items({{items::kUsagePage, 0x0C},
            {items::kUsage, 0x01},
            {items::kCollection, 1},
            {items::kUsage, 0xE9},
            {items::kUsage, 0xEA},
            {items::kUsage, 0xE2},
            {items::kLogicalMin, 1},
            {items::kLogicalMax, 3},
            {items::kReportSize, 8},
            {items::kReportCount, 2},
            {items::kInput, 0x00},
            {items::kEndCollection, 0}}),
     {{0x03, 0x01}},
     "report 1  id 0  Consumer [Mute, Volume Increment]\n",
     {{"0xe9 Volume Increment", 8, 2, 8, 0x0C, 0xE9},
      {"0xea Volume Decrement", 8, 2, 8, 0x0C, 0xEA},
      {"0xe2 Mute", 8, 2, 8, 0x0C, 0xE2}}},
    {"two reports of one collection share usages, in different orders",
     Items({{items::kUsagePage, 0x01}, {items::kUsage, 0x02},     {items::kCollection, 1},   {items::kReportId, 1},
            {items::kUsagePage, 0x09}, {items::kUsageMin, 1},     {items::kUsageMax, 2},     {items::kLogicalMin, 0},
            {items::kLogicalMax, 1},   {items::kReportSize, 1},   {items::kReportCount, 2},  {items::kInput, 0x02},
            {items::kReportCount, 6},  {items::kInput, 0x01},     {items::kUsagePage, 0x01}, {items::kUsage, 0x30},
            {items::kUsage, 0x31},     {items::kLogicalMax, 255}, {items::kReportSize, 8},   {items::kReportCount, 2},
            {items::kInput, 0x02},     {items::kReportId, 2},     {items::kUsage, 0x31},     {items::kReportCount, 1},
            {items::kInput, 0x02},     {items::kUsage, 0x30},     {items::kInput, 0x02},     {items::kUsagePage, 0x09},
            {items::kUsage, 3},        {items::kLogicalMax, 1},   {items::kReportSize, 1},   {items::kInput, 0x02},
            {items::kReportCount, 7},  {items::kInput, 0x01},     {items::kEndCollection, 0}}),
     {{0x01, 0x01, 0x0A, 0x0B}, {0x02, 0x0C, 0x0D, 0x01}},
     "report 1  id 1  Button [1]  X=10  Y=11\n"
     "report 2  id 2  Y=12  X=13  Button [3]\n",
     {{"0x01 Button 1..0x02 Button 2", 8, 2, 1, 0x09, 0x01},
      {"0x30 X", 16, 2, 8, 0x01, 0x30},
      {"0x31 Y", 24, 2, 8, 0x01, 0x31},
      {"0x31 Y", 8, 1, 8, 0x01, 0x31},
      {"0x30 X", 16, 1, 8, 0x01, 0x30},
      {"0x03 Button 3", 24, 1, 1, 0x09, 0x03}}},
    {"a touch screen: two fingers of one report, each in a logical collection",
     Items(
         {{items::kUsagePage, 0x0D}, {items::kUsage, 0x04},      {items::kCollection, 1},    {items::kReportId, 1},
          {items::kUsage, 0x22},     {items::kCollection, 2},    {items::kUsage, 0x42},      {items::kLogicalMin, 0},
          {items::kLogicalMax, 1},   {items::kReportSize, 1},    {items::kReportCount, 1},   {items::kInput, 0x02},
          {items::kReportCount, 7},  {items::kInput, 0x01},      {items::kUsage, 0x51},      {items::kLogicalMax, 255},
          {items::kReportSize, 8},   {items::kReportCount, 1},   {items::kInput, 0x02},      {items::kUsagePage, 0x01},
          {items::kUsage, 0x30},     {items::kUsage, 0x31},      {items::kLogicalMax, 4095}, {items::kReportSize, 16},
          {items::kReportCount, 2},  {items::kInput, 0x02},      {items::kEndCollection, 0}, {items::kUsagePage, 0x0D},
          {items::kUsage, 0x22},     {items::kCollection, 2},    {items::kUsage, 0x42},      {items::kLogicalMax, 1},
          {items::kReportSize, 1},   {items::kReportCount, 1},   {items::kInput, 0x02},      {items::kReportCount, 7},
          {items::kInput, 0x01},     {items::kUsage, 0x51},      {items::kLogicalMax, 255},  {items::kReportSize, 8},
          {items::kReportCount, 1},  {items::kInput, 0x02},      {items::kUsagePage, 0x01},  {items::kUsage, 0x30},
          {items::kUsage, 0x31},     {items::kLogicalMax, 4095}, {items::kReportSize, 16},   {items::kReportCount, 2},
          {items::kInput, 0x02},     {items::kEndCollection, 0}, {items::kUsagePage, 0x0D},  {items::kUsage, 0x54},
          {items::kLogicalMax, 255}, {items::kReportSize, 8},    {items::kReportCount, 1},   {items::kInput, 0x02},
          {items::kEndCollection, 0}}),
     {},
     "",
     {{"0x42 Tip Switch", 8, 1, 1, 0x0D, 0x42},
      {"0x51 Contact Identifier", 16, 1, 8, 0x0D, 0x51},
      {"0x30 X", 24, 2, 16, 0x01, 0x30},
      {"0x31 Y", 40, 2, 16, 0x01, 0x31},
      {"0x42 Tip Switch", 56, 1, 1, 0x0D, 0x42},
      {"0x51 Contact Identifier", 64, 1, 8, 0x0D, 0x51},
      {"0x30 X", 72, 2, 16, 0x01, 0x30},
      {"0x31 Y", 88, 2, 16, 0x01, 0x31},
      {"0x54 Contact Count", 104, 1, 8, 0x0D, 0x54}}},
};

// The input rows of describe's table, in their order: each row's usage
// cell (found by `rows`' texts, in turn) and its last three cells.
std::vector<Row> TableRows(const std::string& table, const std::vector<Row>& rows) {
    std::vector<Row> found;
    std::istringstream lines(table.substr(table.find("\ninput: ") + 1));
    std::string line;
    std::getline(lines, line);  // the count
    std::getline(lines, line);  // the heads
    for (std::size_t i = 0; std::getline(lines, line) && !line.empty(); ++i) {
        std::istringstream cells(line);
        std::vector<std::string> all;
        for (std::string cell; cells >> cell;) all.push_back(cell);
        Row row{};
        if (i < rows.size() && line.find(" " + rows[i].usage + " ") != std::string::npos) row.usage = rows[i].usage;
        if (all.size() >= 3) {
            row.bit = static_cast<unsigned>(std::stoul(all[all.size() - 3]));
            row.count = static_cast<unsigned>(std::stoul(all[all.size() - 2]));
            row.bits = static_cast<unsigned>(std::stoul(all[all.size() - 1]));
        }
        found.push_back(row);
    }
    return found;
}

// read, decode, decode --descriptor and replay --virtual show each report's
// fields in descriptor order; describe lists the usages so, in its table
// and its JSON, each with its field's first bit and its main item's report
// count and size.
TEST(FieldOrder, IsTheDescriptorsInEveryCommand) {
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string descriptor = dir.Write("case.hex", BytesToHex(c.descriptor, " "));
        if (!c.reports.empty()) {
            const std::string recording = dir.Write("case.hid", RecordingText(c.descriptor, c.reports));
            VirtualDevice device(c.descriptor, 0x1209, 0x0008, 1);
            EXPECT_EQ(tooltest::ReadOutput(device, c.reports, false), c.decoded);
            std::vector<std::string> decodeHex = {"decode", "--descriptor", descriptor};
            for (const Bytes& report : c.reports) decodeHex.push_back(BytesToHex(report, ""));
            for (const std::vector<std::string>& command : {std::vector<std::string>{"decode", recording},
                                                            decodeHex,
                                                            {"replay", "--virtual", recording, "--speed", "100"}}) {
                SCOPED_TRACE(command.at(1));
                const Outcome o = RunHere(command);
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(o.out, c.decoded);
            }
        }

        const Outcome text = RunHere({"describe", "--descriptor", descriptor});
        ASSERT_EQ(text.status, 0) << text.err;
        const std::vector<Row> rows = TableRows(text.out, c.rows);
        ASSERT_EQ(rows.size(), c.rows.size()) << text.out;
        const Outcome json = RunHere({"describe", "--descriptor", descriptor, "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        const Json inputs = Json::Parse(json.out)["input"];
        ASSERT_EQ(inputs.Items().size(), c.rows.size()) << json.out;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const Row& want = c.rows[i];
            SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + want.usage);
            EXPECT_EQ(rows[i].usage, want.usage) << text.out;
            EXPECT_EQ(std::vector<unsigned>({rows[i].bit, rows[i].count, rows[i].bits}),
                      std::vector<unsigned>({want.bit, want.count, want.bits}))
                << text.out;
            const Json& u = inputs[i];
            const Json& field = u["field"];
            EXPECT_EQ(
                std::vector<std::int64_t>({u["UsagePage"].Number(), u["UsageMin"].Number(), field["bitOffset"].Number(),
                                           field["reportCount"].Number(), field["reportSize"].Number()}),
                std::vector<std::int64_t>({want.page, want.id, want.bit, want.count, want.bits}));
        }
    }

    // feature get too: a value before the buttons of one feature report.
    const Bytes features = Items({{items::kUsagePage, 0xFF00},
                                  {items::kUsage, 0x01},
                                  {items::kCollection, 1},
                                  {items::kReportId, 2},
                                  {items::kUsage, 0x40},
                                  {items::kLogicalMin, 0},
                                  {items::kLogicalMax, 255},
                                  {items::kReportSize, 8},
                                  {items::kReportCount, 1},
                                  {items::kFeature, 0x02},
                                  {items::kUsagePage, 0x09},
                                  {items::kUsageMin, 1},
                                  {items::kUsageMax, 8},
                                  {items::kLogicalMax, 1},
                                  {items::kReportSize, 1},
                                  {items::kReportCount, 8},
                                  {items::kFeature, 0x02},
                                  {items::kEndCollection, 0}});
    VirtualDevice device(features, 0x1209, 0x0008, 1);
    device.SetFeatureReport({0x02, 0x2A, 0x05});
    const Outcome o = RunHere({"feature", "get", device.Paths().at(0), "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "feature  id 2  0xff00:0x40=42  Button [1, 3]\n");
}

// Several devices (D: lines): each event decoded by its own device's
// descriptor, each line naming its device; lines of unknown types skipped
// with a warning on stderr.
TEST(Decode, SeveralDevicesAndUnknownLines) {
    const std::string mouse = RecordingText(kInputOnlyMouse, {});
    const std::string keyboard = RecordingText(kKeyboard, {});
    const std::string text = "D: 0\n" + mouse + "D: 1\n" + keyboard +
                             "D: 0\nE: 000000.000000 1 05\n"
                             "X: something newer\n"
                             "D: 1\nE: 000000.010000 8 02 00 04 00 00 00 00 00\n"
                             "D: 0\nE: 000000.020000 1 fb\n";
    const TempDir dir;
    const std::string file = dir.Write("two-devices.hid", text);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"decode", file}, {"replay", "--virtual", file, "--speed", "100"}}) {
        SCOPED_TRACE(command.at(0));
        const Outcome o = RunHere(command);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out,
                  "report 1  device 0  id 0  X=5\n"
                  "report 2  device 1  id 0  Keyboard/Keypad [Keyboard LeftShift, Keyboard A]\n"
                  "report 3  device 0  id 0  X=-5\n");
        std::vector<std::string> json = command;
        json.push_back("--json");
        const Outcome asJson = RunHere(json);
        ASSERT_EQ(asJson.status, 0) << asJson.err;
        std::istringstream lines(asJson.out);
        std::string first, second;
        ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << asJson.out;
        EXPECT_EQ(Json::Parse(first)["device"].Number(), 0);
        EXPECT_EQ(Json::Parse(second)["device"].Number(), 1);
        EXPECT_EQ(o.err, "hidport: " + file + ":" +
                             std::to_string(std::count(mouse.begin(), mouse.end(), '\n') +
                                            std::count(keyboard.begin(), keyboard.end(), '\n') + 5) +
                             ": skipped: not a line of a recording\n");
    }
}

// --bytes: each report's time and bytes beside its fields, in text and JSON.
TEST(Decode, BytesOptionShowsTimesAndBytes) {
    const TempDir dir;
    const std::string file =
        dir.Write("two.hid", RecordingText(kTwoCollections, {{0x02, 0x81}, {0x01, 0x2A}}, {0, 1250000}));
    Outcome o = RunHere({"decode", file, "--bytes"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "report 1  col02  0.000000 s  02 81  id 2  Button [1, 8]\n"
              "report 2  col01  1.250000 s  01 2a  id 1  0xff00:0x10=42\n");
    o = RunHere({"decode", file, "--bytes", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(std::getline(lines, line));
    const Json second = Json::Parse(line);
    EXPECT_EQ(second["microseconds"].Number(), 1250000);
    ASSERT_EQ(second["bytes"].Items().size(), 2u);
    EXPECT_EQ(second["bytes"][1].Number(), 0x2A);
}

// A slow speed and a late event: the wait is clamped (no signed overflow,
// which the sanitizer build would stop at), and a stop ends it.
TEST(Replay, ASlowSpeedAndALateEventWaitClamped) {
    const std::string text = RecordingText(kTwoCollections, {{0x01, 0x01}, {0x01, 0x02}}, {0, 999999999999999});
    hidport::tool::PlayOptions options;
    options.speed = 0.01;
    std::atomic<bool> stop{false};
    options.stop = &stop;
    std::ostringstream out;
    auto playing = std::async(std::launch::async, [&] { tooltest::DecodeText(text, options, false, out); });
    EXPECT_EQ(playing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(playing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    playing.get();
    EXPECT_EQ(out.str(), "report 1  col01  id 1  0xff00:0x10=1\n");
}

// record writes hid-recorder's # line, the report decoded, above each E:
// line; --output=FILE and --count=N spelled with '='.
TEST(Record, WritesDecodedCommentLines) {
    VirtualDevice device(kKeyboard, 0x1209, 0x0009, 1, "commented keyboard");
    const TempDir dir;
    const std::string file = dir.File("commented.hid");
    Outcome o;
    {
        Feeder feeder(device, {{0x02, 0x00, 0x04, 0, 0, 0, 0, 0}});
        o = RunHere({"record", device.Paths().at(0), "--count=3", "--output=" + file, "--timeout=10000"});
    }
    ASSERT_EQ(o.status, 0) << o.err;
    std::string text;
    ASSERT_TRUE(ReadFile(file, text));
    const std::string pair = "# id 0  Keyboard/Keypad [Keyboard LeftShift, Keyboard A]\nE: 0000";
    std::size_t found = 0;
    for (std::size_t at = text.find(pair); at != std::string::npos; at = text.find(pair, at + 1)) ++found;
    EXPECT_EQ(found, 3u) << text;
    EXPECT_EQ(hidport::recording::Parse(text, file).events.size(), 3u);
}

}  // namespace rows
