// The hidport tool against virtual devices and the descriptor corpus: the
// program's JSON against the library's own lists, read and send against
// known reports, and every error path.
#include "Demo.h"
#include "DescriptorFile.h"
#include "Names.h"
#include "Output.h"
#include "Tool.h"
#include "ToolPlatform.h"
#include "Transfer.h"
#include "Watch.h"

#include "Descriptor.h"
#include "HexText.h"
#include "JsonText.h"
#include "Replay.h"
#include "TempDir.h"
#include "ToolTestSupport.h"

#include "Platform.h"
#include "hidparse/HidParse.h"
#include "linux/VirtualDevice.h"

#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using hidport::linuxhid::VirtualDevice;
using hidport::testsupport::Json;
using hidport::testsupport::ReadFile;
using hidport::testsupport::TempDir;
using hidport::tool::Bytes;
using tooltest::kKeyboard;
using tooltest::kTwoCollections;
using tooltest::Outcome;
using tooltest::RunHere;
namespace fs = std::filesystem;

// Runs the hidport program; its stdout and stderr are collected from files.
Outcome RunProgram(const std::vector<std::string>& args) {
    // Each argument goes to the shell in single quotes, so that spaces, `&`, `*` and double quotes
    // reach the program unchanged. An argument must therefore hold no single quote itself. The two
    // output files live in `dir`, so they have to be read before this function returns and the
    // folder goes out of scope.
    const TempDir dir("hidport-tool-test");
    const std::string outFile = dir.File("out"), errFile = dir.File("err");
    std::string command = HIDPORT_TOOL_PROGRAM;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >" + outFile + " 2>" + errFile;
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // std::system answers a wait status, not an exit code, and WEXITSTATUS has a meaning only
    // after a normal exit. An abnormal end becomes -1, which matches none of the statuses 0, 1 and
    // 2 that the tests expect.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot stand in a
    // function that returns an Outcome. A file that could not be read fails the calling test but
    // still hands back what was collected.
    EXPECT_TRUE(ReadFile(outFile, outcome.out) && ReadFile(errFile, outcome.err)) << command;
    return outcome;
}

// Lists the `.hex` files of the corpus folder; other files there are passed over without a word.
// An empty or moved corpus gives an empty list and no failure here, so the caller has to check the
// number of files itself.
std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(HIDPORT_CORPUS_DIR))
        if (entry.path().extension() == ".hex") files.push_back(entry.path());
    // A directory iterator has no defined order. Sorting makes each run visit the descriptors in
    // the same order, so that two logs of failures can be compared.
    std::sort(files.begin(), files.end());
    return files;
}

// Asks the library's parser directly whether it takes the descriptor and leaves its reason and
// offset in `error`. The corpus test then looks for that same reason and offset in what the
// program prints, so `error` is to be read only when this answers true.
bool Refused(const Bytes& descriptor, hidport::hidparse::ParseError& error) {
    std::vector<PHIDP_PREPARSED_DATA> collections;
    const NTSTATUS status =
        hidport::hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), collections, &error);
    // The parsed collections are not needed, only the status. They are freed on either outcome; if
    // the parser handed out none, the loop does nothing.
    for (auto data : collections) hidport::hidparse::FreePreparsedData(data);
    return status != HIDP_STATUS_SUCCESS;
}

// The accessors of `u` that describe's JSON names after them.
std::vector<std::pair<std::string, std::int64_t>> Accessors(const Usage& u) {
    // Widens each accessor to a 64-bit integer, so that flags, signed limits and unit codes share
    // one comparison; a flag becomes 0 or 1. The names must be the JSON member names letter for
    // letter. The length of this list also counts: ExpectDescribes takes it, plus one for "field",
    // as the exact number of members of a usage, so an accessor added to the JSON has to be added
    // here too.
    return {{"IsButton", u.IsButton()},
            {"IsValue", u.IsValue()},
            {"IsValueArray", u.IsValueArray()},
            {"UsagePage", u.UsagePage()},
            {"ReportId", u.ReportId()},
            {"LogicalMin", u.LogicalMin()},
            {"LogicalMax", u.LogicalMax()},
            {"PhysicalMin", u.PhysicalMin()},
            {"PhysicalMax", u.PhysicalMax()},
            {"GetUsage", u.GetUsage()},
            {"UsageMin", u.UsageMin()},
            {"UsageMax", u.UsageMax()},
            {"DataSize", u.DataSize()},
            {"NumUsages", u.NumUsages()},
            {"BitSize", u.BitSize()},
            {"ReportCount", u.ReportCount()},
            {"IsAbsolute", u.IsAbsolute()},
            {"HasNull", u.HasNull()},
            {"Units", static_cast<std::int64_t>(u.Units())},
            {"UnitsExponent", static_cast<std::int64_t>(u.UnitsExponent())},
            {"UnitsExponentValue", u.UnitsExponentValue()},
            {"LinkCollection", u.LinkCollection()},
            {"IsRange", u.IsRange()}};
}

// Compares by value and stops at the first difference. Members of the JSON that Accessors does not
// know are not noticed here; the member count in ExpectDescribes catches those.
bool SameAccessors(const Json& j, const Usage& u) {
    for (const auto& [name, value] : Accessors(u)) {
        const Json& member = j[name];
        // JSON booleans and numbers need different getters. In the comparison true counts as 1 and
        // false as 0, which is how Accessors stores the flags.
        if ((member.kind() == Json::Kind::Bool ? member.Bool() : member.Number()) != value) return false;
    }
    return true;
}

// The place of `entry` (a usage of describe's JSON list of report type
// `type`, its "field" the descriptor's) in `descriptor`, read by the tests'
// own item reader: a main item of its report whose bits hold its first bit
// (a field of no bits: start there), with its count and size, and the usage
// item of that main item that names its usage. The search starts at main
// item `item` and, in that one, at usage item `usageItem`, so that a list
// in descriptor order finds each usage; both become the place found.
bool FindMainItem(const hidport::conformance::DescriptorFacts& facts, int type, const Json& entry, std::size_t& item,
                  std::size_t& usageItem) {
    // The bit offset and size come from the JSON's "field" member, and the usage from "UsageMin",
    // which has to lie inside one usage item of the main item. If no main item fits, the answer is
    // false and `item` and `usageItem` keep their values, since they are written just before the
    // successful return.
    const Json& field = entry["field"];
    const auto bit = static_cast<unsigned>(field["bitOffset"].Number());
    const auto usage = static_cast<std::uint32_t>(entry["UsageMin"].Number());
    for (std::size_t i = item; i < facts.fields.size(); ++i) {
        const auto& f = facts.fields[i];
        // The main item covers the bits from its offset up to, but not including, offset plus this
        // product. Three fields of 8 bits starting at bit 8 cover bits 8 to 31, so a usage
        // starting at bit 32 belongs to a later item.
        const unsigned bits = f.bitSize * f.count;
        // Type and report ID must agree before bits are compared, because each report counts its
        // bits for itself and equal offsets occur in several reports. A field of no bits covers an
        // empty range, in which the usual test could find nothing, so there the offset has to be
        // equal.
        if (f.type != type || f.reportId != entry["ReportId"].Number() || bit < f.bitOffset ||
            (bits == 0 ? bit != f.bitOffset : bit >= f.bitOffset + bits))
            continue;
        // The shape must match as well as the place. Without this a JSON entry with a wrong count
        // or size would still be accepted as long as its first bit fell somewhere inside a main
        // item.
        if (field["reportCount"].Number() != f.count || field["reportSize"].Number() != f.bitSize) continue;
        // A variable item's usage takes whole fields; an array's all of them.
        if (f.variable ? f.bitSize != 0 && (bit - f.bitOffset) % f.bitSize != 0 : bit != f.bitOffset) continue;
        // The saved usage position counts only in the main item where the last search ended; each
        // later main item is searched from its first usage. Starting every item at `usageItem`
        // would skip the leading usages of the next one.
        for (std::size_t k = i == item ? usageItem : 0; k < f.usages.size(); ++k) {
            const auto& u = f.usages[k];
            if (u.page == entry["UsagePage"].Number() && usage >= u.min && usage <= u.max) {
                // The position is left on the usage found, not one past it, because one usage item
                // can be a range that several entries of the list share, and so can one main item.
                // The next search may therefore land on the same place again but never on an
                // earlier one.
                item = i;
                usageItem = k;
                return true;
            }
        }
    }
    return false;
}

// Every HIDP_CAPS field and every Usage accessor of `json` against the device;
// each list holds the device's usages in descriptor order (main item after
// main item, each item's usages as it names them), each with its field's
// first bit, report count and size, checked against the descriptor's items.
void ExpectDescribes(const Json& json, const HidDevice& device) {
    // Checks one collection's JSON in two independent ways: the accessors against the library's
    // own usage list, and the bit positions against a separate reading of the descriptor. The
    // ASSERTs in here leave just this function, so the calling test goes on with its next
    // descriptor after a failure.
    const HIDP_CAPS c = device.Caps();
    const Json& caps = json["caps"];
    const auto expected = hidport::conformance::CapsFields(c);
    // The exact member count catches a field that the JSON has and CapsFields does not; the loop
    // after it catches missing or wrong ones. Neither check would be enough alone.
    EXPECT_EQ(caps.Members().size(), expected.size() + 1);  // and Reserved
    for (const auto& [name, value] : expected) EXPECT_EQ(caps[name].Number(), value) << name;
    ASSERT_EQ(caps["Reserved"].Items().size(), 17u);

    // The items come from the tests' own reader and not from the library's parser, so that a
    // mistake in the parser's bit offsets cannot confirm itself.
    const auto facts = hidport::conformance::ReadDescriptor(device.ReportDescriptor());
    const std::pair<const char*, HIDP_REPORT_TYPE> types[] = {
        {"input", HidP_Input}, {"output", HidP_Output}, {"feature", HidP_Feature}};
    for (const auto& [name, type] : types) {
        SCOPED_TRACE(name);
        std::vector<const Usage*> list;
        device.GetUsageList(type, list);
        const Json& items = json[name];
        ASSERT_EQ(items.Items().size(), list.size());
        // Remembers which usages of the library's list have been matched. Two usages can have the
        // same accessors, for example repeated fields, and each may answer for one JSON entry
        // only.
        std::vector<bool> shown(list.size(), false);
        // The place of the last usage found in the descriptor. Both start again at zero for each
        // report type, because a main item belongs to one type and the three lists each run
        // through the whole descriptor.
        std::size_t item = 0, usageItem = 0;
        std::int64_t lastBit = -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE("descriptor " + std::to_string(i));
            const Json& j = items[i];
            // Taking `list[0]` is sound here because the body runs only for a list that is not
            // empty. Any element would do: the number of accessors is the same for each usage.
            EXPECT_EQ(j.Members().size(), Accessors(*list[0]).size() + 1);  // and "field"
            // The first usage of the list not shown yet with these accessors.
            std::size_t k = 0;
            while (k < list.size() && (shown[k] || !SameAccessors(j, *list[k]))) ++k;
            // The match goes by content and not by index, since the JSON is in descriptor order
            // and the library's list need not be. As both have the same length and each match uses
            // up one usage, passing for every entry means that the two hold the same usages,
            // duplicates included.
            ASSERT_LT(k, list.size()) << "no usage of the list has the accessors of this one";
            shown[k] = true;
            // FindMainItem moves `item` forward, so its old value is kept to tell whether this
            // usage is still in the main item of the one before.
            const std::size_t before = item;
            ASSERT_TRUE(FindMainItem(facts, type, j, item, usageItem))
                << "its field is no main item's at or after the one of the usage before";
            const std::int64_t bit = j["field"]["bitOffset"].Number();
            // Bit offsets may only be compared inside one main item. A following main item can
            // belong to another report whose bits start again lower down. The start value of -1
            // lets the first usage pass, and equal offsets are allowed because the usages of an
            // array share their first bit.
            if (item == before) {
                EXPECT_GE(bit, lastBit) << "shown before a usage of its main item before it";
            }
            lastBit = bit;
        }
    }
}

// A vendor collection with two input reports (ID 1: eight buttons; ID 3: a
// 3-byte value array 0xFF00:0x20 and a 16-bit value 0xFF00:0x21) and an output
// report (ID 4: a 2-byte value array 0xFF00:0x30; ID 5: an 8-bit value
// 0xFF00:0x31).
const Bytes kTwoReports = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                                // vendor collection
                           0x85, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,  // ID 1: buttons 1-8
                           0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                                      //
                           0x85, 0x03, 0x06, 0x00, 0xFF, 0x09, 0x20, 0x26, 0xFF, 0x00, 0x75, 0x08,  // ID 3: array 0x20
                           0x95, 0x03, 0x82, 0x02, 0x01,                                            //
                           0x09, 0x21, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,  // value 0x21
                           0x85, 0x04, 0x09, 0x30, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x92, 0x02, 0x01,  // ID 4
                           0x85, 0x05, 0x09, 0x31, 0x95, 0x01, 0x91, 0x02,                                      // ID 5
                           0xC0};

// A vendor collection with an input report (ID 1: one byte) and two feature
// reports: ID 6 with buttons 1-8 and a 16-bit value 0xFF00:0x40, ID 7 with a
// 3-byte value array 0xFF00:0x41; both 4 bytes with the ID.
const Bytes kFeatures = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor collection
                         0x85, 0x01, 0x09, 0x3F, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
                         0x01, 0x81, 0x02,                                                        // ID 1: input
                         0x85, 0x06, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x25, 0x01, 0x75, 0x01,  // ID 6: buttons
                         0x95, 0x08, 0xB1, 0x02,                                                  //
                         0x06, 0x00, 0xFF, 0x09, 0x40, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10,  // value 0x40
                         0x95, 0x01, 0xB1, 0x02,                                                  //
                         0x85, 0x07, 0x09, 0x41, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03,        // ID 7: array
                         0xB2, 0x02, 0x01,                                                        //
                         0xC0};

// A mouse axis and nothing else: no output report.
const Bytes kInputOnly = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x81,
                          0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0};

// Points the tool's vendor and product names at the tests' own database for the length of each
// test, so that texts such as "Generic pid.codes Test PID" do not depend on the machine's usb.ids.
// The variable is set for the process, so programs started from a test inherit it. Tests on the
// plain TEST macro do not get it.
class ToolTest : public ::testing::Test {
protected:
    // The last argument makes setenv replace a value that is already there, so a setting from the
    // developer's shell cannot leak into the expected output.
    void SetUp() override { ::setenv("HIDPORT_USB_IDS", HIDPORT_TEST_USB_IDS, 1); }
    void TearDown() override { ::unsetenv("HIDPORT_USB_IDS"); }

    // Reads `inputs.size()` reports from a fresh object for `path`, feeding
    // each input just before its read; one JSON object per report.
    std::vector<Json> ReadJson(VirtualDevice& device, const std::vector<Bytes>& inputs) {
        // The output holds one complete JSON document per line, not one array, so each line is
        // parsed by itself. The number of elements returned is the number of lines printed;
        // callers check it before they index into the list.
        std::vector<Json> reports;
        std::istringstream lines(tooltest::ReadOutput(device, inputs, true));
        for (std::string line; std::getline(lines, line);) reports.push_back(Json::Parse(line));
        return reports;
    }
};

using Values = std::map<std::pair<long long, long long>, long long>;  // (page, usage) -> value
// Turns the "values" list into a map, so that comparing two maps checks the order of nothing but
// the absence of extra values. A page and usage that came twice would keep its last value, so the
// map cannot show a duplicate.
Values ValuesOf(const Json& report) {
    Values values;
    for (const Json& v : report["values"].Items())
        values[{v["UsagePage"].Number(), v["Usage"].Number()}] = v["value"].Number();
    return values;
}
// Joins the usages of every button group on `page` in the order in which the report shows them.
// That order is part of what the tests compare: {1, 3} does not equal {3, 1}. Groups on other
// pages are left out, and a report without buttons gives an empty list.
std::vector<long long> ButtonsOn(const Json& report, long long page) {
    std::vector<long long> on;
    for (const Json& b : report["buttons"].Items())
        if (b["UsagePage"].Number() == page)
            for (const Json& usage : b["usages"].Items()) on.push_back(usage.Number());
    return on;
}

// The accepted forms differ in how digits are cut into bytes: "050109" is split into pairs, while
// "0x5 A" gives two bytes of one digit each. An odd run such as "050" and a prefixed word of two
// bytes such as "0x0501" are ambiguous and refused, as is a text that holds no byte at all.
TEST(HexText, ReadsTheCorpusFormatsAndRefusesTheRest) {
    const std::vector<std::pair<std::string, Bytes>> good = {
        {"05 01 09 02", {0x05, 0x01, 0x09, 0x02}},
        {"0x05, 0x01,0x09,\n0xA1", {0x05, 0x01, 0x09, 0xA1}},
        {"# a comment 0x77\n05 01 # trailing 99\n  a1\n", {0x05, 0x01, 0xA1}},
        {"050109", {0x05, 0x01, 0x09}},
        {"0x5 A", {0x05, 0x0A}},
    };
    for (const auto& [text, bytes] : good) {
        SCOPED_TRACE(text);
        const auto parsed = hidport::tool::ParseHexText(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, bytes);
    }
    for (const std::string text : {"05 0g", "0x0501", "050", "# only a comment\n", "", "\x05\x01\x09\x02"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(hidport::tool::ParseHexText(text).has_value());
    }
    // Anything that is not hex text is taken byte for byte.
    const Bytes binary = {0x05, 0x01, 0x00, 0xFF, 0x0A, 0x23};
    // The sample holds the bytes that text handling would spoil: 0x00 ends a C string, 0x0A is a
    // line break and 0x23 is the `#` that starts a comment in hex text. The string is built from
    // iterators, so the zero byte does not cut it short.
    const TempDir dir("hidport-binary");
    const std::string file = dir.Write("descriptor", std::string(binary.begin(), binary.end()));
    EXPECT_EQ(hidport::tool::LoadDescriptor(file), binary);
}

// Vendors and products from usb.ids; usage names from the built-in tables,
// never from the file's HUT section.
TEST(Names, ReadsVendorsFromUsbIdsAndUsagesFromTheUsageTables) {
    // An unknown vendor or product gives an empty string and not an error. A product is looked up
    // under its own vendor, which is why 0x0001 is named for 0x1209 and has no name for 0xABCD.
    hidport::tool::Names names(HIDPORT_TEST_USB_IDS);
    EXPECT_EQ(names.Vendor(0x1209), "Generic");
    EXPECT_EQ(names.Product(0x1209, 0x0001), "pid.codes Test PID");
    EXPECT_EQ(names.Product(0x1209, 0x0003), "");
    EXPECT_EQ(names.Vendor(0xABCD), "Vendor Without Products");
    EXPECT_EQ(names.Product(0xABCD, 0x0001), "");  // "01 Control Device" is a class section's
    EXPECT_EQ(names.Vendor(0xBEEF), "");           // not a vendor once the tagged sections begin

    // This local struct hides the library's Usage class inside this test. It is a row of the table
    // below, with an empty `name` for usages that must have none.
    struct Usage {
        std::uint16_t page, usage;
        const char* name;
    };
    const Usage known[] = {
        {0x01, 0x30, "X"},
        {0x01, 0x38, "Wheel"},
        {0x01, 0x39, "Hat Switch"},
        {0x07, 0xE1, "Keyboard LeftShift"},
        {0x07, 0x04, "Keyboard A"},
        {0x08, 0x01, "Num Lock"},
        {0x08, 0x4B, "Generic Indicator"},
        {0x09, 0x03, "Button 3"},
        {0x0A, 0x02, "Instance 2"},
        // The pages devices use, each read back from its name below.
        {0x02, 0xBA, "Rudder"},
        {0x02, 0xC5, "Brake"},
        {0x05, 0x37, "Gamepad Fire/Jump"},
        {0x0C, 0xE9, "Volume Increment"},
        {0x0C, 0xCD, "Play/Pause"},
        {0x0C, 0x223, "AC Home"},
        {0x0C, 0x192, "AL Calculator"},
        {0x0D, 0x42, "Tip Switch"},
        {0x0D, 0x51, "Contact Identifier"},
        {0x0D, 0x55, "Contact Count Maximum"},
        {0x0F, 0x26, "ET Constant-Force"},
        {0x20, 0x73, "Motion: Accelerometer 3D"},
        {0x20, 0x453, "Data Field: Acceleration Axis X"},
        {0x84, 0x30, "Voltage"},
        {0x85, 0x66, "Remaining Capacity"},
        {0x85, 0x44, "Charging"},
        {0x01, 0x4D, ""},
        {0x09, 0x00, ""},
        {0x0C, 0x07, ""},    // reserved
        {0xFF00, 0x01, ""},  // vendor pages are shown by number
    };
    for (const Usage& u : known) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(names.UsageName(u.page, u.usage), u.name);
        // An empty name cannot be looked up, so those rows are checked in one direction only. For
        // the others the name has to lead back to the same number, which means that no two usages
        // of a page in this table may answer to one name.
        if (*u.name) {
            EXPECT_EQ(names.FindUsage(u.page, u.name), u.usage);
        }
    }
    EXPECT_EQ(names.Page(0x08), "LED");
    EXPECT_EQ(names.Page(0x0C), "Consumer");
    for (const auto& [page, name] : std::vector<std::pair<std::uint16_t, const char*>>{{0x02, "Simulation Controls"},
                                                                                       {0x05, "Game Controls"},
                                                                                       {0x0D, "Digitizers"},
                                                                                       {0x0F, "Physical Input Device"},
                                                                                       {0x20, "Sensors"},
                                                                                       {0x84, "Power"},
                                                                                       {0x85, "Battery System"}}) {
        EXPECT_EQ(names.Page(page), name);
        EXPECT_EQ(names.FindPage(name), page);
    }
    EXPECT_EQ(names.Page(0xFF00), "");
    // A page without a name is shown by its number alone, with no trailing space; a named page
    // gets number and name, as "0x01 Generic Desktop" further down.
    EXPECT_EQ(names.PageLabel(0xFF00), "0xff00");
    EXPECT_EQ(names.UsageLabel(0x01, 0x30), "0x30 X");

    // Typed names: case, spaces, punctuation and plurals do not count; a
    // usage may drop the first word of its name where that leaves one.
    EXPECT_EQ(names.FindPage("leds"), 0x08);
    EXPECT_EQ(names.FindPage("generic-desktop"), 0x01);
    EXPECT_EQ(names.FindPage("keyboard/keypad"), 0x07);
    EXPECT_EQ(names.FindPage("English (US)"), std::nullopt);
    EXPECT_EQ(names.FindUsage(0x08, "GENERIC INDICATOR"), 0x4B);
    EXPECT_EQ(names.FindUsage(0x07, "leftshift"), 0xE1);
    // A short form that fits several usages finds nothing instead of picking one, because the
    // answer decides which field of a device is written.
    EXPECT_EQ(names.FindUsage(0x07, "A"), std::nullopt);  // Keyboard A or Keypad A
    // A lookup on a given page stays on that page. The same words find usage 0x4B when page 0x08
    // is asked.
    EXPECT_EQ(names.FindUsage(0x01, "Generic Indicator"), std::nullopt);
    EXPECT_EQ(names.FindUsage(0x09, "button 0"), std::nullopt);
    using Ids = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
    // A full name wins over a shortened one. "X" is the whole name of usage 0x30 on page 0x01, so
    // the keyboard key, which would answer to "X" by dropping its first word, is not listed.
    // "LeftShift" is nobody's full name, so there the shortened form is taken.
    EXPECT_EQ(names.FindUsageOnAnyPage("X"), (Ids{{0x01, 0x30}}));  // not Keyboard X
    EXPECT_EQ(names.FindUsageOnAnyPage("LeftShift"), (Ids{{0x07, 0xE1}}));
    EXPECT_EQ(names.FindUsageOnAnyPage("Button 12"), (Ids{{0x09, 12}}));
    EXPECT_EQ(names.FindUsageOnAnyPage("Blinkenlights"), Ids{});

    // Close names for a typo, the closest first.
    EXPECT_EQ(names.UsagesCloseTo("Whel"), "'Wheel'");
    EXPECT_EQ(names.UsagesCloseTo(0x01, "Hat Swich"), "'Hat Switch'");
    EXPECT_EQ(names.PagesCloseTo("Generic Dektop"), "'Generic Desktop'");
    // With nothing close enough the answer is an empty string, and the messages of the commands
    // then leave out their "(close: ...)" part, as the Blinkenlights case of Program.CommandLines
    // shows.
    EXPECT_EQ(names.UsagesCloseTo(0x08, "qqqqqqqq"), "");

    // A database file that cannot be opened is no error. Vendor and product names become empty,
    // while pages and usages keep their names, since those do not come from the file.
    hidport::tool::Names none("/nonexistent/usb.ids");
    EXPECT_EQ(none.Vendor(0x1209), "");
    EXPECT_EQ(none.PageLabel(0x01), "0x01 Generic Desktop");  // built in
}

// The program describes every corpus descriptor; its JSON holds the library's
// own caps and lists, and each malformed one is refused with the parser's
// reason and offset.
TEST_F(ToolTest, DescribeDescriptorMatchesTheLibraryForTheWholeCorpus) {
    const auto files = CorpusFiles();
    // A wrong folder or an empty corpus would make the loop below pass without checking a thing,
    // so the number of files is checked first.
    ASSERT_GT(files.size(), 20u);
    int described = 0, refused = 0, multi = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes descriptor = hidport::tool::LoadDescriptor(file.string());
        hidport::hidparse::ParseError error;
        // The parser decides which half of the test a file belongs to, not its file name. A
        // descriptor that the parser newly refuses therefore moves to the refused half without
        // failing by itself; the minimum counts at the end keep that from emptying the other half.
        if (Refused(descriptor, error)) {
            const Outcome o = RunProgram({"describe", "--descriptor", file.string(), "--json"});
            EXPECT_EQ(o.status, 1);
            // With --json too, a refusal prints nothing on stdout, so a script reading the output
            // sees an empty text and not half a document.
            EXPECT_EQ(o.out, "");
            EXPECT_NE(
                o.err.find("malformed report descriptor at byte " + std::to_string(error.offset) + ": " + error.reason),
                std::string::npos)
                << o.err;
            ++refused;
            continue;
        }
        const Outcome o = RunProgram({"describe", "--descriptor", file.string(), "--json"});
        ASSERT_EQ(o.status, 0) << o.err;
        const Json json = Json::Parse(o.out);
        // The same bytes are given to a virtual device, and its collections serve as the
        // reference. The zero IDs do not matter, because a description made from a file carries no
        // identity.
        VirtualDevice device(descriptor, 0, 0, 0);
        const auto& paths = device.Paths();
        // The JSON has two shapes: one object for a descriptor with a single collection, an array
        // with one object per collection otherwise. The array follows the order of the device's
        // paths, so index i of the one belongs to index i of the other.
        if (paths.size() == 1) {
            ASSERT_EQ(json.kind(), Json::Kind::Object);
            ExpectDescribes(json, HidDevice(const_cast<std::string&>(paths[0])));
        } else {
            ++multi;
            ASSERT_EQ(json.kind(), Json::Kind::Array);
            ASSERT_EQ(json.Items().size(), paths.size());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                std::string path = paths[i];
                ExpectDescribes(json[i], HidDevice(path));
            }
        }
        // The table form is only checked to succeed and to show its input section; the values were
        // compared through the JSON just above.
        const Outcome text = RunProgram({"describe", "--descriptor", file.string()});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("input: "), std::string::npos);
        ++described;
    }
    // The corpus holds all three kinds; a test that saw none of one proves little.
    EXPECT_GT(described, 20);
    EXPECT_GT(refused, 5);
    EXPECT_GE(multi, 2);
}

// A device path adds the identity to the same object.
TEST_F(ToolTest, DescribePathJsonCarriesTheIdentity) {
    namespace demo = hidport::tool::demo;
    VirtualDevice gamepad(demo::GamepadDescriptor(), demo::kVendorId, demo::kProductId, demo::kVersion);
    std::string path = gamepad.Paths().at(0);
    const Outcome o = RunHere({"describe", path, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Json json = Json::Parse(o.out);
    EXPECT_EQ(json["path"].String(), path);
    EXPECT_EQ(json["VendorId"].Number(), demo::kVendorId);
    EXPECT_EQ(json["ProductId"].Number(), demo::kProductId);
    EXPECT_EQ(json["Version"].Number(), demo::kVersion);
    EXPECT_EQ(json["Manufacturer"].String(), "");
    // The gamepad is created without a product name, so this is the name a virtual device has by
    // itself. Manufacturer and serial number are empty strings in the JSON, not missing members.
    EXPECT_EQ(json["Product"].String(), "hidport virtual device");
    EXPECT_EQ(json["SerialNumber"].String(), "");
    const std::set<std::string> identity = {"path",         "VendorId", "ProductId",   "Version",
                                            "Manufacturer", "Product",  "SerialNumber"};
    // Counts the members that are not part of the identity. Checking the count as well as the
    // values makes a member added to the JSON by accident fail here.
    std::size_t rest = 0;
    for (const auto& member : json.Members()) rest += identity.count(member.first) == 0;
    EXPECT_EQ(rest, 4u);  // caps and the three lists
    ExpectDescribes(json, HidDevice(path));
}

// The device's strings, in JSON as they are, in the table quoted with
// control characters made harmless.
TEST_F(ToolTest, DescribeShowsTheDeviceStrings) {
    VirtualDevice device(kFeatures, 0x1209, 0x0002, 1, "Feature \x1b[31mPad");
    // The literal is split because a hex escape takes every hex digit that follows it: in one
    // piece the `e` of the word would be read as part of \x9F. The bytes C3 9F are the UTF-8 form
    // of one letter.
    device.SetManufacturer(
        "Stra\xC3\x9F"
        "e GmbH");
    const std::string path = device.Paths().at(0);
    const Outcome json = RunHere({"describe", path, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json parsed = Json::Parse(json.out);
    EXPECT_EQ(parsed["Manufacturer"].String(),
              "Stra\xC3\x9F"
              "e GmbH");
    EXPECT_EQ(parsed["Product"].String(), "Feature \x1b[31mPad");
    EXPECT_EQ(parsed["SerialNumber"].String(), "");
    const Outcome text = RunHere({"describe", path});
    ASSERT_EQ(text.status, 0) << text.err;
    // The escape byte 0x1B comes out as `?`, so what follows it is printed as plain characters and
    // cannot colour the terminal. The two UTF-8 bytes of the manufacturer stay as they are, and an
    // empty string is shown as the word none, without quotes.
    EXPECT_NE(text.out.find("\nstrings     manufacturer \"Stra\xC3\x9F"
                            "e GmbH\", product \"Feature "
                            "?[31mPad\", serial number none\n"),
              std::string::npos)
        << text.out;
}

TEST_F(ToolTest, FeatureGetDecodesAndFeatureSetEncodes) {
    VirtualDevice device(kFeatures, 0x1209, 0x0002, 1);
    const std::string path = device.Paths().at(0);
    // Traced through kFeatures: 06 is the report ID, 05 has bits 0 and 2 set and so means buttons
    // 1 and 3, and 34 12 is the 16-bit value with its low byte first, 0x1234, which the table form
    // below prints as 4660.
    device.SetFeatureReport({0x06, 0x05, 0x34, 0x12});
    Outcome o = RunHere({"feature", "get", path, "6", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Json report = Json::Parse(o.out);
    EXPECT_EQ(report["feature"].Number(), 6);
    EXPECT_EQ(report["ReportId"].Number(), 6);
    EXPECT_EQ(ButtonsOn(report, 0x09), (std::vector<long long>{1, 3}));
    EXPECT_EQ(ValuesOf(report), (Values{{{0xFF00, 0x40}, 0x1234}}));
    o = RunHere({"feature", "get", path, "0x06"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "feature  id 6  Button [1, 3]  0xff00:0x40=4660\n");

    struct Case {
        std::vector<std::string> fields;
        Bytes sent;
    };
    // The ID in the first byte comes from the fields themselves. In the first case button 2 is bit
    // 1, hence 02, and 0xBEEF goes out low byte first. In the second the array has three bytes and
    // two are given, so the third is zero.
    const Case cases[] = {
        {{"0xff00:0x40=0xBEEF", "9:2=1"}, {0x06, 0x02, 0xEF, 0xBE}},
        {{"0xff00:0x41=1,2"}, {0x07, 0x01, 0x02, 0x00}},  // the ID of the fields' report
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"feature", "set", path};
        args.insert(args.end(), c.fields.begin(), c.fields.end());
        SCOPED_TRACE(testing::PrintToString(args));
        o = RunHere(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "set 4 bytes of a feature report on " + path + "\n");
        Bytes sent;
        // Taking the report removes it, so the second take just after shows that one command set
        // one feature report and no more. `sent` is written by the call and means nothing if the
        // call answers false.
        ASSERT_TRUE(device.TakeFeatureSet(sent));
        EXPECT_EQ(sent, c.sent);
        EXPECT_FALSE(device.TakeFeatureSet(sent));
    }
}

// `read --timeout`: a read that waits longer ends the reading; that is a
// failure only while reports asked for with --count are missing.
TEST_F(ToolTest, ReadTimeoutEndsTheReading) {
    VirtualDevice device(kTwoReports, 0x1209, 0x0002, 1);
    std::string path = device.Paths().at(0);
    HidDevice hid(path);
    // No count is set, so nothing but the wait of the third read can end the reading. The callback
    // gets the number of the read from zero and feeds only the first two; index plus one gives the
    // bytes 01 and 02, which are button 1 and button 2.
    hidport::tool::ReadOptions options;
    options.waitMs = 30;
    options.beforeRead = [&](unsigned long index) {
        if (index < 2) device.FeedInput({0x01, static_cast<std::uint8_t>(index + 1)});
    };
    std::ostringstream out;
    hidport::tool::Names names;
    EXPECT_EQ(hidport::tool::ReadReports(hid, options, names, out), 2u);
    EXPECT_EQ(out.str(), "report 1  id 1  Button [1]\nreport 2  id 1  Button [2]\n");

    // Nothing is fed to the device any more. Without --count this is a normal end with no output,
    // while the same silence with --count 1 below is a failure, since one report asked for is
    // missing. A timeout of 0 is a valid value and means not waiting at all.
    Outcome o = RunHere({"read", path, "--timeout", "30"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    o = RunHere({"read", path, "--timeout", "0", "--count", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "hidport: " + path + ": no report within 0 ms after 0 reports\n");
}

TEST_F(ToolTest, ReadDecodesTheGamepadReports) {
    namespace demo = hidport::tool::demo;
    VirtualDevice gamepad(demo::GamepadDescriptor(), demo::kVendorId, demo::kProductId, demo::kVersion);
    const auto reports = ReadJson(gamepad, demo::GamepadInputs());
    ASSERT_EQ(reports.size(), 3u);
    // The rows follow the order of demo::GamepadInputs(). Changing the demo's inputs means
    // changing this table, the text expected further down and the Demo test.
    struct Expected {
        std::vector<long long> buttons;
        long long hat, x, y, z, rz;
    };
    const Expected expected[] = {
        {{1, 3}, 2, 0x80, 0x80, 0x00, 0xFF}, {{16}, 8, 0x00, 0xFF, 0x40, 0x10}, {{}, 6, 0xFF, 0x00, 0x80, 0x80}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("report " + std::to_string(i + 1));
        EXPECT_EQ(reports[i]["report"].Number(), static_cast<long long>(i + 1));
        EXPECT_EQ(reports[i]["ReportId"].Number(), 1);
        EXPECT_EQ(ButtonsOn(reports[i], 0x09), expected[i].buttons);
        // The map is compared whole, so a value that the report should not contain fails the test
        // as much as a wrong one.
        const Values want = {{{1, 0x39}, expected[i].hat},
                             {{1, 0x30}, expected[i].x},
                             {{1, 0x31}, expected[i].y},
                             {{1, 0x32}, expected[i].z},
                             {{1, 0x35}, expected[i].rz}};
        EXPECT_EQ(ValuesOf(reports[i]), want);
        EXPECT_TRUE(reports[i]["arrays"].Items().empty());
    }

    // The table form names what it decodes.
    std::string path = gamepad.Paths().at(0);
    HidDevice hid(path);
    hidport::tool::ReadOptions options;
    options.count = 1;
    options.timeLimitMs = 10000;
    // The report is fed from the callback just before the read, when the device is already open
    // for it. Feeding earlier, before the reader exists, would leave open whether the reader gets
    // it.
    options.beforeRead = [&](unsigned long) { gamepad.FeedInput(demo::GamepadInputs()[0]); };
    std::ostringstream out;
    hidport::tool::Names names;
    hidport::tool::ReadReports(hid, options, names, out);
    EXPECT_EQ(out.str(), "report 1  id 1  Button [1, 3]  Hat Switch=2 (90 deg)  X=128  Y=128  Z=0  Rz=255\n");
}

// A signed axis reads signed; a field with a physical range and units also
// shows its physical value, or that it holds none.
TEST_F(ToolTest, ReadShowsSignedAndPhysicalValues) {
    const Bytes descriptor = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x81, 0x25,
                              0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,  // X: -127..127, relative
                              0x09, 0x31, 0x15, 0x00, 0x25, 0x64, 0x35, 0x00, 0x46, 0xE8, 0x03,  // Y: 0..100 as 0..1000
                              0x65, 0x11, 0x55, 0x0E, 0x81, 0x02,  //    in cm, exponent -2
                              0xC0};
    VirtualDevice device(descriptor, 0x1209, 0x0005, 1);
    // The first report holds X = 0xFF, which is -1 as a signed byte, and Y = 0x32 = 50. The second
    // holds X = 0x81 = -127, the lowest value allowed, and Y = 0x65 = 101, one above the logical
    // maximum of 100.
    const std::vector<Bytes> inputs = {{0xFF, 0x32}, {0x81, 0x65}};
    const auto reports = ReadJson(device, inputs);
    ASSERT_EQ(reports.size(), 2u);
    // The return type is spelled out because a lambda would otherwise return a copy of the JSON
    // value. The reference points into the report it was given, so that report has to stay alive
    // as long as the result is used. A usage that is not there throws and so ends the test with a
    // clear reason.
    auto field = [](const Json& report, long long usage) -> const Json& {
        for (const Json& v : report["values"].Items())
            if (v["Usage"].Number() == usage) return v;
        throw std::runtime_error("no value " + std::to_string(usage));
    };
    const Json& x = field(reports[0], 0x30);
    const Json& y = field(reports[0], 0x31);
    // "value" holds the bits as sent and "signed" the same bits read with the sign of the field. X
    // has a negative logical minimum, so its 0xFF is 255 in the one and -1 in the other; Y is
    // never negative and shows 50 in both.
    EXPECT_EQ(x["value"].Number(), 0xFF);
    EXPECT_EQ(x["signed"].Number(), -1);
    EXPECT_FALSE(x.Has("physical"));
    EXPECT_EQ(y["value"].Number(), 50);
    EXPECT_EQ(y["signed"].Number(), 50);
    // Y runs from 0 to 100 and stands for 0 to 1000, so 50 becomes 500. The unit exponent -2 is
    // kept apart in the JSON; the table form applies it, 500 times 0.01, and prints 5.00 cm.
    EXPECT_EQ(y["physical"].Number(), 500);
    EXPECT_EQ(y["unitExponent"].Number(), -2);
    EXPECT_EQ(y["unit"].String(), "cm");
    EXPECT_FALSE(field(reports[1], 0x31).Has("physical"));  // 101: outside its logical range
    EXPECT_EQ(field(reports[1], 0x30)["signed"].Number(), -127);

    std::string path = device.Paths().at(0);
    HidDevice hid(path);
    hidport::tool::ReadOptions options;
    options.count = 2;
    options.timeLimitMs = 10000;
    // `at` throws if a third read is ever started, so a reader that overran its count of two would
    // show up as an exception and not as a read past the end of the list.
    options.beforeRead = [&](unsigned long index) { device.FeedInput(inputs.at(index)); };
    std::ostringstream out;
    hidport::tool::Names names;
    hidport::tool::ReadReports(hid, options, names, out);
    EXPECT_EQ(out.str(),
              "report 1  id 0  X=-1  Y=50 (5.00 cm)\n"
              "report 2  id 0  X=-127  Y=101 (out of range)\n");
}

// Each report is decoded by the descriptors of its own report ID only.
TEST_F(ToolTest, ReadDecodesArraysAndKeepsReportsApart) {
    VirtualDevice device(kTwoReports, 0x1209, 0x0002, 1);
    // In the first report 03 is the ID, 0A 0B 0C the three-byte array and 34 12 the value 0x1234,
    // low byte first. In the second 81 has bits 0 and 7 set, which are buttons 1 and 8.
    const auto reports = ReadJson(device, {{0x03, 0x0A, 0x0B, 0x0C, 0x34, 0x12}, {0x01, 0x81}});
    ASSERT_EQ(reports.size(), 2u);

    EXPECT_EQ(reports[0]["ReportId"].Number(), 3);
    // The array appears under "arrays" with its single bytes and must not turn up here a second
    // time as a value.
    EXPECT_EQ(ValuesOf(reports[0]), (Values{{{0xFF00, 0x21}, 0x1234}}));
    ASSERT_EQ(reports[0]["arrays"].Items().size(), 1u);
    const Json& array = reports[0]["arrays"][0];
    EXPECT_EQ(array["Usage"].Number(), 0x20);
    ASSERT_EQ(array["data"].Items().size(), 3u);
    EXPECT_EQ(array["data"][0].Number(), 0x0A);
    EXPECT_EQ(array["data"][1].Number(), 0x0B);
    EXPECT_EQ(array["data"][2].Number(), 0x0C);
    // The descriptor does have buttons on page 0x09, but in report 1. Reading the bytes of report
    // 3 with their description would invent pressed buttons.
    EXPECT_TRUE(ButtonsOn(reports[0], 0x09).empty());

    EXPECT_EQ(reports[1]["ReportId"].Number(), 1);
    EXPECT_EQ(ButtonsOn(reports[1], 0x09), (std::vector<long long>{1, 8}));
    EXPECT_TRUE(reports[1]["values"].Items().empty());
    EXPECT_TRUE(reports[1]["arrays"].Items().empty());
}

TEST_F(ToolTest, SendEncodesTheFieldsItIsGiven) {
    namespace demo = hidport::tool::demo;
    VirtualDevice gamepad(demo::GamepadDescriptor(), demo::kVendorId, demo::kProductId, demo::kVersion);
    VirtualDevice arrays(kTwoReports, 0x1209, 0x0002, 1);
    struct Case {
        VirtualDevice* device;
        std::vector<std::string> fields;
        Bytes wire;
    };
    // Pages may be given by name, in hex or in decimal: 65280 is 0xFF00. A field that is not named
    // is sent as zero, so each command writes a whole report and keeps nothing of the one sent
    // before, though the cases share one device.
    const Case cases[] = {
        {&gamepad, demo::GamepadOutputFields(), {0x02, 0xC8, 0x32, 0x01}},
        {&gamepad, {"65280:2=255"}, {0x02, 0x00, 0xFF, 0x00}},
        {&gamepad, {"8:0x4b=1"}, {0x02, 0x00, 0x00, 0x01}},
        {&gamepad, {"LEDs:0x4b=0", "0xff00:1=1"}, {0x02, 0x01, 0x00, 0x00}},
        {&arrays, {"0xff00:0x30=1,0x2f"}, {0x04, 0x01, 0x2F}},
        {&arrays, {"0xff00:0x30=7"}, {0x04, 0x07, 0x00}},  // shorter input: zeros follow
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"send", c.device->Paths().at(0)};
        args.insert(args.end(), c.fields.begin(), c.fields.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome o = RunHere(args);
        ASSERT_EQ(o.status, 0) << o.err;
        // The number printed counts the whole report with its ID byte, not just the fields given.
        // `args[1]` is the device path put in above.
        EXPECT_EQ(o.out, "sent " + std::to_string(c.wire.size()) + " bytes to " + args[1] + "\n");
        Bytes written;
        ASSERT_TRUE(c.device->TakeOutput(written, 2000));
        EXPECT_EQ(written, c.wire);
        EXPECT_FALSE(c.device->TakeOutput(written, 0));  // one report per send
    }
}

// Every failure: the exit status, one line naming the cause, nothing sent.
// The watch lists what is present, then the changes made once it listed.
TEST_F(ToolTest, ListWatchPrintsTheListThenEachChange) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        // Held by a pointer so that the callback can destroy it while the watch is running, which
        // is what the watch has to report as a removal. The device that arrives is created in the
        // same callback and so is missing from the first list.
        auto leaving = std::make_unique<VirtualDevice>(kInputOnly, 0x1209, 0x0003, 1);
        const std::string leavingPath = leaving->Paths().at(0);
        std::unique_ptr<VirtualDevice> arriving;
        hidport::tool::WatchOptions options;
        options.json = json;
        // Runs after the list of present devices is printed. The new device is made before the old
        // one goes, and the test relies on that order: the arrival is expected as the second line
        // and the removal as the third.
        options.listed = [&] {
            arriving = std::make_unique<VirtualDevice>(kTwoReports, 0x1209, 0x0002, 1);
            leaving.reset();
        };
        // Makes the watch return by itself after the second change. Without it the call would go
        // on waiting, since no stop flag is given here.
        options.changes = 2;
        std::ostringstream out;
        hidport::tool::Names names;
        // Both stream arguments are the same stream, so a note written to either of them would add
        // a line and break the count of three below.
        hidport::tool::WatchDevices(options, names, out, out);
        std::vector<std::string> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << out.str();
        const std::string arrivedPath = arriving->Paths().at(0);
        if (json) {
            const Json present = Json::Parse(lines[0]);
            EXPECT_EQ(present["event"].String(), "present");
            EXPECT_EQ(present["path"].String(), leavingPath);
            EXPECT_EQ(present["ProductId"].Number(), 3);
            EXPECT_EQ(present["UsagePage"].Number(), 1);
            EXPECT_EQ(present["Usage"].Number(), 2);
            const Json arrival = Json::Parse(lines[1]);
            EXPECT_EQ(arrival["event"].String(), "arrival");
            EXPECT_EQ(arrival["path"].String(), arrivedPath);
            EXPECT_EQ(arrival["VendorId"].Number(), 0x1209);
            EXPECT_EQ(arrival["ProductId"].Number(), 2);
            const Json removal = Json::Parse(lines[2]);
            EXPECT_EQ(removal["event"].String(), "removal");
            EXPECT_EQ(removal["path"].String(), leavingPath);
        } else {
            // `rfind(text, 0) == 0` asks whether the line starts with `text`, as a search from the
            // end that may begin no later than position 0. The rest of the line, names and usages,
            // is left unchecked.
            EXPECT_EQ(lines[0].rfind(leavingPath + "  1209:0003", 0), 0u) << lines[0];
            EXPECT_EQ(lines[1].rfind("arrived  " + arrivedPath + "  1209:0002", 0), 0u) << lines[1];
            EXPECT_EQ(lines[2].rfind("removed  " + leavingPath + "  1209:0003", 0), 0u) << lines[2];
        }
    }
}

TEST_F(ToolTest, ListWatchKeepsTheDevicesOfTheIdsAndEndsWhenStopped) {
    VirtualDevice present(kInputOnly, 0x1209, 0x0003, 1);
    VirtualDevice other(kInputOnly, 0x1209, 0x0004, 1);
    std::atomic<bool> stop{false};
    hidport::tool::WatchOptions options;
    options.filter = {0x1209, 0x0003};
    options.stop = &stop;
    // The stop flag is raised as soon as the list is out, so the watch has to end without a single
    // change. This also makes the test finish, because no number of changes is set.
    options.listed = [&] { stop.store(true); };
    std::ostringstream out;
    hidport::tool::Names names;
    hidport::tool::WatchDevices(options, names, out, out);
    EXPECT_NE(out.str().find(present.Paths().at(0) + "  1209:0003"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("1209:0004"), std::string::npos) << out.str();
}

TEST_F(ToolTest, EveryErrorPathExitsNonZeroWithItsMessage) {
    namespace demo = hidport::tool::demo;
    // These devices are shared by all the cases, and their IDs and collections decide which
    // message is due. Each case may upset a device only through its `fault`, which the loop below
    // undoes.
    VirtualDevice gamepad(demo::GamepadDescriptor(), demo::kVendorId, demo::kProductId, demo::kVersion);
    const std::string pad = gamepad.Paths().at(0);
    VirtualDevice arrays(kTwoReports, 0x1209, 0x0002, 1);
    const std::string arr = arrays.Paths().at(0);
    VirtualDevice mouse(kInputOnly, 0x1209, 0x0003, 1);
    VirtualDevice features(kFeatures, 0x1209, 0x0004, 1);
    const std::string feat = features.Paths().at(0);
    const std::string refused = std::string(HIDPORT_CORPUS_DIR) + "/bad-extra-end-collection.hex";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Run just before the command, to make a device fail in a certain way. An empty function
        // means that the command line alone causes the error; it converts to false and is skipped.
        std::function<void()> fault;
        int status;
        std::string message;
    };
    // Status 2 stands for a command line that is wrong as typed, status 1 for one that failed on
    // the device, its descriptor or a file. The cases named "before the device" use a path that
    // does not exist: their status is 2 and not 1, which shows that the fields are checked before
    // the path is opened. Messages are looked for as a part of the line, so a case may give just
    // its telling words.
    const std::vector<Case> cases = {
        {"no such path", {"describe", "/nonexistent/hidraw9"}, {}, 1, "/nonexistent/hidraw9: no such device"},
        {"read of no such path", {"read", "/dev/hidraw-none"}, {}, 1, "no such device"},
        {"permission denied to query",
         {"describe", pad},
         [&] { gamepad.FailOpen(0, ERROR_ACCESS_DENIED); },
         1,
         "permission denied; grant it with a udev rule from `hidport udev-rule VID:PID` (see " HIDPORT_GUIDE ")"},
        {"permission denied to read",
         {"read", pad, "--count", "1"},
         [&] { gamepad.FailOpen(GENERIC_READ, ERROR_ACCESS_DENIED); },
         1,
         "permission denied"},
        {"permission denied to write",
         {"send", pad, "8:0x4b=1"},
         [&] { gamepad.FailOpen(GENERIC_WRITE, ERROR_ACCESS_DENIED); },
         1,
         "permission denied"},
        {"read fails",
         {"read", pad},
         [&] { gamepad.FailNextRead(ERROR_GEN_FAILURE); },
         1,
         "reading failed after 0 reports"},
        {"write never completes",
         {"send", pad, "8:0x4b=1", "--timeout", "50"},
         [&] { gamepad.StallWrites(true); },
         1,
         "did not take the report within 50 ms"},
        {"no such field", {"send", pad, "0x01:0x30=5"}, {}, 1, "no output field 0x01 Generic Desktop 0x30 X"},
        {"no such page name", {"send", pad, "Nonsense Page:1=1"}, {}, 2, "no usage page named 'Nonsense Page'"},
        {"page name typo",
         {"send", pad, "Generic Dektop:X=1"},
         {},
         2,
         "no usage page named 'Generic Dektop' (close: 'Generic Desktop')"},
        {"usage name typo", {"send", pad, "Whel=1"}, {}, 2, "no usage named 'Whel' (close: 'Wheel')"},
        {"bad field before the device",
         {"send", "/nonexistent/hidraw9", "X"},
         {},
         2,
         "field 'X' is not PAGE:USAGE=VALUE"},
        {"usage number without page", {"send", pad, "5=1"}, {}, 2, "field '5=1': a usage number needs its page"},
        {"bad value before the device",
         {"send", "/nonexistent/hidraw9", "X=five"},
         {},
         2,
         "field 'X=five': the value must be a 32-bit number"},
        {"bad bytes before the device", {"send", "/nonexistent/hidraw9", "X=1,,2"}, {}, 2, "a value array takes bytes"},
        {"unknown name before the device",
         {"feature", "set", "/nonexistent/hidraw9", "Nonsense=1"},
         {},
         2,
         "no usage named 'Nonsense'"},
        {"name meaning no field", {"send", pad, "Wheel=1"}, {}, 1, "no output field 0x01 Generic Desktop 0x38 Wheel"},
        {"no such usage name",
         {"send", pad, "LEDs:Blinkenlights=1"},
         {},
         2,
         "no usage named 'Blinkenlights' on usage page 0x08 LED"},
        {"fields of two reports",
         {"send", arr, "0xff00:0x30=1", "0xff00:0x31=1"},
         {},
         1,
         "fields of output reports 4 and 5 cannot go in one report"},
        {"input field", {"send", arr, "0xff00:0x21=1"}, {}, 1, "no output field 0xff00 0x21"},
        {"device without outputs", {"send", mouse.Paths().at(0), "1:0x30=1"}, {}, 1, "the device has no output report"},
        {"malformed descriptor", {"describe", "--descriptor", refused}, {}, 1, "malformed report descriptor at byte "},
        {"no such feature report",
         {"feature", "get", feat, "9"},
         {},
         1,
         "no feature report with ID 9 (see `hidport describe`)"},
        {"feature not answered",
         {"feature", "get", feat, "7"},
         {},
         1,
         "the device did not answer the request for feature report 7"},
        {"feature fields of two reports",
         {"feature", "set", feat, "0xff00:0x40=1", "0xff00:0x41=1"},
         {},
         1,
         "fields of feature reports 6 and 7 cannot go in one report"},
        {"not a feature field", {"feature", "set", feat, "0xff00:0x3f=1"}, {}, 1, "no feature field 0xff00 0x3f"},
        {"value above the logical range",
         {"send", pad, "0xff00:1=256"},
         {},
         1,
         "field '0xff00:1=256': 256 is outside the field's logical range 0..255"},
        {"value below the logical range",
         {"send", pad, "0xff00:2=-1"},
         {},
         1,
         "field '0xff00:2=-1': -1 is outside the field's logical range 0..255"},
        {"feature value outside the logical range",
         {"feature", "set", feat, "0xff00:0x40=0x10000"},
         {},
         1,
         "field '0xff00:0x40=0x10000': 0x10000 is outside the field's logical range 0..65535"},
        {"device without features",
         {"feature", "set", mouse.Paths().at(0), "1:0x30=1"},
         {},
         1,
         "the device has no feature report"},
        {"feature not taken",
         {"feature", "set", feat, "0xff00:0x40=1"},
         [&] { features.FailOpen(GENERIC_READ, ERROR_ACCESS_DENIED); },
         1,
         "the device did not take the feature report"},
        {"feature without action", {"feature"}, {}, 2, "feature takes get or set"},
        {"feature with another action", {"feature", "toggle", feat}, {}, 2, "feature takes get or set"},
        {"feature report ID", {"feature", "get", feat, "six"}, {}, 2, "a report ID is a number, 0 to 255"},
        {"feature set without fields", {"feature", "set", feat}, {}, 2, "feature set takes a PATH and at least one"},
        {"negative read timeout", {"read", pad, "--timeout", "-1"}, {}, 2, "--timeout takes milliseconds"},
        {"unreadable descriptor file",
         {"describe", "--descriptor", "/nonexistent.hex"},
         {},
         1,
         "/nonexistent.hex: cannot read the file"},
        {"field without a value", {"send", pad, "0xff00:1"}, {}, 2, "field '0xff00:1' is not PAGE:USAGE=VALUE"},
        {"button value", {"send", pad, "8:0x4b=2"}, {}, 2, "a button takes 0 or 1"},
        {"array bytes", {"send", arr, "0xff00:0x30=1,,2"}, {}, 2, "a value array takes bytes"},
        {"send without fields", {"send", pad}, {}, 2, "send takes a PATH and at least one"},
        {"count of zero", {"read", pad, "--count", "0"}, {}, 2, "--count takes a positive number"},
        {"negative timeout", {"send", pad, "8:0x4b=1", "--timeout", "-1"}, {}, 2, "--timeout takes milliseconds"},
        {"unknown option", {"describe", pad, "--verbose"}, {}, 2, "unknown option '--verbose' for describe"},
        {"unknown short option", {"list", "-j"}, {}, 2, "unknown option '-j' for list"},
        {"short option of another tool", {"read", "-c", "3", pad}, {}, 2, "unknown option '-c' for read"},
        {"flag with a value", {"list", "--json=yes"}, {}, 2, "--json takes no value"},
        {"option given twice", {"read", pad, "--count=1", "--count", "2"}, {}, 2, "--count given twice"},
        {"raw and fields", {"send", pad, "--raw", "01", "X=1"}, {}, 2, "send takes a PATH and at least one FIELD, or"},
        {"raw not hex", {"send", pad, "--raw", "0g"}, {}, 2, "--raw takes the report's bytes in hex"},
        {"raw too long",
         {"send", pad, "--raw", "020000000000000000000000"},
         {},
         1,
         "bytes, longer than the output report"},
        {"raw feature too long",
         {"feature", "set", feat, "--raw", "0600000000000000"},
         {},
         1,
         "bytes, longer than the feature report"},
        {"raw on feature get", {"feature", "get", feat, "6", "--raw", "06"}, {}, 2, "--raw goes with feature set"},
        {"path and descriptor", {"describe", pad, "--descriptor", refused}, {}, 2, "not both"},
        {"unknown command", {"frobnicate"}, {}, 2, "unknown command 'frobnicate'"},
        {"no command", {}, {}, 2, "no command given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) c.fault();
        const Outcome o = RunHere(c.args);
        // Undoes every lasting fault after every case, whichever one was set. A fault left behind
        // would make the following cases fail with its message instead of their own.
        gamepad.FailOpen(0, 0);
        gamepad.FailOpen(GENERIC_READ, 0);
        gamepad.FailOpen(GENERIC_WRITE, 0);
        gamepad.StallWrites(false);
        features.FailOpen(GENERIC_READ, 0);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("hidport: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // One error is one line. Counting the line breaks also catches a message printed twice,
        // which the search for the text alone would let pass.
        const std::size_t lines = static_cast<std::size_t>(std::count(o.err.begin(), o.err.end(), '\n'));
        EXPECT_EQ(lines, 1u) << o.err;
        // Errors of the command line end with a pointer to the help text. The line break is part
        // of the search, so nothing may come after the pointer.
        if (c.status == 2) {
            EXPECT_NE(o.err.find("--help`)\n"), std::string::npos) << o.err;
        }
        Bytes written;
        // No failed command may have written anything. This includes the stalled write: by now the
        // stall is lifted, and the report that was given up must not appear afterwards.
        EXPECT_FALSE(gamepad.TakeOutput(written, 0));
        EXPECT_FALSE(features.TakeFeatureSet(written));
    }
}

// A command line, its exit status and the first line it prints: stdout
// when it succeeds, stderr when it fails (one line, nothing on stdout).
struct CommandLine {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
    // Empty by default, so most rows can leave it out. The default is also a check, because a
    // successful command must then print nothing at all on stderr.
    std::string note = "";  // what a command that succeeds says on stderr
};

// Runs the same kind of table in two ways: `run` is RunProgram for the real executable and RunHere
// for commands on virtual devices in this process.
void ExpectCommandLines(const std::vector<CommandLine>& lines,
                        const std::function<Outcome(const std::vector<std::string>&)>& run) {
    for (const CommandLine& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line.args));
        const Outcome o = run(line.args);
        EXPECT_EQ(o.status, line.status) << o.out << o.err;
        const std::string& shown = line.status == 0 ? o.out : o.err;
        // Without a line break `find` answers npos and the whole text is taken, so an empty output
        // compares equal to an expected empty first line. Later lines of a successful command are
        // not looked at.
        EXPECT_EQ(shown.substr(0, shown.find('\n')), line.firstLine) << shown;
        if (line.status != 0) {
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        } else {
            EXPECT_EQ(o.err, line.note);
        }
    }
}

// The program itself, as a user types it.
TEST(Program, CommandLines) {
    const std::string corpus = HIDPORT_CORPUS_DIR;
    const TempDir folder("hidport-typo");
    const std::string typo = folder.Write("typo.hex", "# a mouse\n05 01 09 02\nA1 01 09 3O\nC0\n");  // 3O: a letter O
    // Some rows belong together. A misspelled usage on a missing device gives status 2 and a
    // correct one status 1, so names are checked first. The product `a1` must give the same rule
    // as `00a1`, since udev compares text and needs the padded 00A1. A `*` for the IDs is refused
    // because udev would read it as a wildcard, and a quote in the group because it would end the
    // value and add further keys to the rule.
    const std::vector<CommandLine> lines = {
        {{"--version"}, 0, std::string("hidport ") + HIDPORT_TOOL_VERSION},
        {{"--help"}, 0, "usage: hidport COMMAND [ARGUMENTS]   (hidport COMMAND --help, hidport --version)"},
        {{"help"}, 0, "usage: hidport COMMAND [ARGUMENTS]   (hidport COMMAND --help, hidport --version)"},
        {{"list", "--help"}, 0, "usage: hidport list [VID[:PID]] [--json] [--watch]"},
        {{"describe", "--help"}, 0, "usage: hidport describe PATH [--json | --items]"},
        {{"read", "/dev/hidraw0", "--help"}, 0, "usage: hidport read PATH [--count N] [--timeout MS] [--json]"},
        {{"send", "--help"}, 0, "usage: hidport send PATH FIELD... [--timeout MS]"},
        {{"feature", "set", "--help"}, 0, "usage: hidport feature get PATH ID [--json]"},
        {{"udev-rule", "-h"}, 0, "usage: hidport udev-rule VID:PID [--group GROUP]"},
        {{"bogus"}, 2, "hidport: unknown command 'bogus' (see `hidport --help`)"},
        {{}, 2, "hidport: no command given (see `hidport --help`)"},
        {{"read", "/dev/hidraw0", "--count", "x"},
         2,
         "hidport: --count takes a positive number (see `hidport read --help`)"},
        {{"send", "/nonexistent/hidraw9", "0xff00:1=1,2,x"},
         2,
         "hidport: field '0xff00:1=1,2,x': a value array takes bytes such as 1,2,0x3f (see `hidport send --help`)"},
        {{"send", "/nonexistent/hidraw9", "LED:Blinkenlights=1"},
         2,
         "hidport: no usage named 'Blinkenlights' on usage page 0x08 LED (see `hidport send --help`)"},
        {{"send", "/nonexistent/hidraw9", "Keyboard LeftShift=1"},
         1,
         "hidport: /nonexistent/hidraw9: no such device (see `hidport list`)"},
        {{"describe", "/nonexistent/hidraw9"}, 1, "hidport: /nonexistent/hidraw9: no such device (see `hidport list`)"},
        {{"list", "12345"},
         2,
         "hidport: '12345' is not VID, VID:PID or :PID (up to 4 hex digits each, as `hidport list` shows them) (see "
         "`hidport list --help`)"},
        {{"list", ":"},
         2,
         "hidport: ':' is not VID, VID:PID or :PID (up to 4 hex digits each, as `hidport list` shows them) (see "
         "`hidport list --help`)"},
        {{"list", "--json", "1209:0001"}, 0, "[]", "hidport: no HID device present\n"},
        {{"list", "1209:0001"}, 0, "", "hidport: no HID device present\n"},
        {{"udev-rule", "1209:00a1"},
         0,
         "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:1209:00A1.*\", TAG+=\"uaccess\""},
        {{"udev-rule", "1209:00a1", "--group", "plugdev"},
         0,
         "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:1209:00A1.*\", MODE=\"0660\", GROUP=\"plugdev\""},
        {{"udev-rule", "1209:00a1", "--group", "x\", RUN+=\"/bin/sh"},
         2,
         "hidport: --group takes a group name (lower-case letters, digits, _ and -) (see `hidport udev-rule --help`)"},
        {{"udev-rule", "1209"},
         2,
         "hidport: '1209' is not VID:PID (up to 4 hex digits each, as `hidport list` shows them) (see `hidport "
         "udev-rule --help`)"},
        {{"udev-rule", "1209:a1"},
         0,
         "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:1209:00A1.*\", TAG+=\"uaccess\""},
        {{"udev-rule", "1209:00a1", "--group=plugdev"},
         0,
         "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:1209:00A1.*\", MODE=\"0660\", GROUP=\"plugdev\""},
        {{"udev-rule", "*:*"},
         2,
         "hidport: '*:*' is not VID:PID (up to 4 hex digits each, as `hidport list` shows them) (see `hidport "
         "udev-rule --help`)"},
        {{"describe", "--descriptor", corpus + "/046D_C077_0002_0001.hex"},
         0,
         "collection  0x01 Generic Desktop / 0x02 Mouse"},
        {{"describe", "--descriptor", typo}, 1, "hidport: " + typo + ": bad hex at line 3: '3O'"},
        {{"describe", "--descriptor", "/nonexistent.hex"},
         1,
         "hidport: /nonexistent.hex: cannot read the file: No such file or directory"},
        {{"describe", "--descriptor", folder.Path()},
         1,
         "hidport: " + folder.Path() + ": cannot read the file: Is a directory"},
    };
    ExpectCommandLines(lines, RunProgram);
}

// The commands on virtual devices, in-process: list and its filter, a node
// of several collections, names of keys.
TEST_F(ToolTest, CommandLinesOnDevices) {
    VirtualDevice node(kTwoCollections, 0x1209, 0x0005, 1, "two collections");
    const std::string col1 = node.Paths().at(0), col2 = node.Paths().at(1);
    // The path of the whole node is the path of a collection without its "&col01" ending. Commands
    // take either form, and the check on the next line stops the test if the paths are ever built
    // in another way.
    const std::string base = col1.substr(0, col1.rfind('&'));
    ASSERT_EQ(col1, base + "&col01");
    VirtualDevice keyboard(kKeyboard, 0x1209, 0x0006, 1, "test keyboard");
    const std::string kbd = keyboard.Paths().at(0);
    // The product name is empty on purpose: with no string of its own the device is listed under
    // the name that the test database has for 1209:0001.
    VirtualDevice gamepad(hidport::tool::demo::GamepadDescriptor(), 0x1209, 0x0001, 1, "");
    // Only the first line of each output is compared, so for the node with two collections the
    // rows show the first one. Its paths contain `&` and are printed in single quotes, ready to
    // paste into a shell. `describe` takes the whole node, while `send` refuses it and asks for
    // one collection.
    const std::vector<CommandLine> lines = {
        // The device's own product string; usb.ids names only without one.
        {{"list", "1209:0006"}, 0, kbd + "  1209:0006  \"test keyboard\"  0x01 Generic Desktop / 0x06 Keyboard"},
        {{"list", "1209:0001"},
         0,
         gamepad.Paths().at(0) + "  1209:0001  Generic pid.codes Test PID  0x01 Generic Desktop / 0x05 Gamepad"},
        {{"list", "1209:0005"}, 0, "'" + col1 + "'  1209:0005  \"two collections\"  0xff00 / 0x01"},
        // Nothing on stdout when no device is shown: the note goes to stderr.
        {{"list", "1209:0099"}, 0, "", "hidport: no HID device with those IDs\n"},
        {{"list", ":0099"}, 0, "", "hidport: no HID device with those IDs\n"},
        // The ID forms of lsusb: a vendor alone, a product alone, fewer digits.
        {{"list", "1209:"}, 0, "'" + col1 + "'  1209:0005  \"two collections\"  0xff00 / 0x01"},
        {{"list", ":0006"}, 0, kbd + "  1209:0006  \"test keyboard\"  0x01 Generic Desktop / 0x06 Keyboard"},
        {{"list", "1209:6"}, 0, kbd + "  1209:0006  \"test keyboard\"  0x01 Generic Desktop / 0x06 Keyboard"},
        {{"describe", base}, 0, "path        " + col1},
        {{"send", base, "0xff00:0x10=1"},
         1,
         "hidport: " + base + " has 2 collections; give one of them, '" + col1 + "' to '" + col2 + "'"},
        {{"send", kbd, "Keyboard LeftShift=1"}, 1, "hidport: " + kbd + ": the device has no output report"},
    };
    ExpectCommandLines(lines, RunHere);

    // describe of the node: each collection, in JSON a list of two.
    Outcome o = RunHere({"describe", base, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Json described = Json::Parse(o.out);
    ASSERT_EQ(described.Items().size(), 2u);
    EXPECT_EQ(described[0]["path"].String(), col1);
    EXPECT_EQ(described[1]["path"].String(), col2);
    ExpectDescribes(described[1], HidDevice(const_cast<std::string&>(col2)));
    o = RunHere({"describe", base});
    EXPECT_NE(o.out.find("\npath        " + col2 + "\n"), std::string::npos) << o.out;

    // list --json: every field, the path as it is.
    o = RunHere({"list", "1209:0005", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Json listed = Json::Parse(o.out);
    ASSERT_EQ(listed.Items().size(), 2u);
    EXPECT_EQ(listed[1]["path"].String(), col2);
    EXPECT_EQ(listed[1]["VendorId"].Number(), 0x1209);
    EXPECT_EQ(listed[1]["ProductId"].Number(), 5);
    EXPECT_EQ(listed[1]["Product"].String(), "two collections");
    EXPECT_EQ(listed[1]["UsagePage"].Number(), 1);
    EXPECT_EQ(listed[1]["Usage"].Number(), 2);

    // read of the node: the reports of both collections, each line naming
    // its collection, numbered and counted across them.
    std::atomic<bool> reading{true};
    // Feeds both collections again and again, because the test cannot know when the command below
    // has opened the device. Report ID 1 belongs to the first collection and ID 2 to the second,
    // so each round gives one report to either.
    std::thread feeder([&] {
        while (reading) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            node.FeedInput({0x01, 0x2A});
            node.FeedInput({0x02, 0x81});
        }
    });
    o = RunHere({"read", base, "--count", "4", "--json"});
    // The feeder is stopped and joined before the ASSERT that follows. An ASSERT that fails leaves
    // the test at once, and destroying a thread that was not joined would end the whole test
    // program.
    reading = false;
    feeder.join();
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream reports(o.out);
    std::set<std::string> seen;
    long long number = 0;
    for (std::string line; std::getline(reports, line);) {
        SCOPED_TRACE(line);
        const Json report = Json::Parse(line);
        // Raises the counter with each line, so the reports have to be numbered 1, 2, 3, 4 over
        // both collections together and not for each one apart. The check for 4 after the loop
        // shows that --count counts in the same way.
        EXPECT_EQ(report["report"].Number(), ++number);
        const std::string collection = report["collection"].String();
        seen.insert(collection);
        if (collection == "col01") {
            EXPECT_EQ(ValuesOf(report), (Values{{{0xFF00, 0x10}, 0x2A}}));
        } else {
            EXPECT_EQ(collection, "col02");
            EXPECT_EQ(ButtonsOn(report, 0x09), (std::vector<long long>{1, 8}));
        }
    }
    EXPECT_EQ(number, 4);
    EXPECT_EQ(seen, (std::set<std::string>{"col01", "col02"}));

    // Keys by their names, from the modifier buttons and the key array.
    std::string path = kbd;
    HidDevice hid(path);
    hidport::tool::ReadOptions options;
    options.count = 1;
    options.timeLimitMs = 10000;
    // The first byte holds the modifier keys from usage 0xE0 on, so 0x02, bit 1, is 0xE1, the left
    // shift. The third byte is the first entry of the key array, 0x04 for A; the zeros after it
    // name no key and must not be printed. The report has no ID, so the data starts at once.
    options.beforeRead = [&](unsigned long) { keyboard.FeedInput({0x02, 0x00, 0x04, 0, 0, 0, 0, 0}); };
    std::ostringstream out;
    hidport::tool::Names names;
    hidport::tool::ReadReports(hid, options, names, out);
    EXPECT_EQ(out.str(), "report 1  id 0  Keyboard/Keypad [Keyboard LeftShift, Keyboard A]\n");
}

// Output that cannot be written fails the command.
TEST(Program, WriteErrorFails) {
    // /dev/full takes no data: each write to it fails as on a full disk. The message is thrown
    // away here, as the exit status is what counts; its text is checked below and in the test of
    // full disks and closed pipes.
    const int raw = std::system((std::string(HIDPORT_TOOL_PROGRAM) + " --help >/dev/full 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::ostringstream full;
    // A stream that is already broken stands for output that failed earlier, without any file. The
    // command must look at the state of its stream at the end and not trust that printing worked.
    // No system error belongs to this, so only the start of the message is compared.
    full.setstate(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(hidport::tool::Run({"--help"}, full, err), 1);
    EXPECT_EQ(err.str().rfind("hidport: cannot write the output", 0), 0u) << err.str();
}

// A stop while a read waits wakes it through Disconnect: no report, no error.
TEST_F(ToolTest, ReadStopsWhenAskedWhileWaiting) {
    VirtualDevice device(kTwoReports, 0x1209, 0x0002, 1);
    std::string path = device.Paths().at(0);
    HidDevice hid(path);
    std::atomic<bool> stop{false};
    hidport::tool::ReadOptions options;
    options.stop = &stop;
    std::ostringstream out;
    hidport::tool::Names names;
    // `reading` is declared last, after all that the task uses. The destructor of a future from
    // std::async waits for its task, so `stop`, `hid`, `options` and `out` are still alive when
    // the task ends, even if an ASSERT leaves the test early.
    auto reading = std::async(std::launch::async, [&] { return hidport::tool::ReadReports(hid, options, names, out); });
    // Still running after 200 ms with nothing fed means that the call really is waiting in a read,
    // so the stop that follows has to wake it and not merely be seen at the start.
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // get() would also pass on an exception from the read. Reaching the comparison therefore shows
    // that a stop is an ordinary end with no reports and not an error.
    EXPECT_EQ(reading.get(), 0u);
    EXPECT_EQ(out.str(), "");
    // Disconnected: the device can be connected and read again.
    options.stop = nullptr;
    options.count = 1;
    options.timeLimitMs = 10000;
    options.beforeRead = [&](unsigned long) { device.FeedInput({0x01, 0x02}); };
    EXPECT_EQ(hidport::tool::ReadReports(hid, options, names, out), 1u);
    // The number starts again at 1, since it belongs to one call and not to the device. The byte
    // 02 has bit 1 set, which is button 2.
    EXPECT_EQ(out.str().rfind("report 1  id 1  Button [2]\n", 0), 0u) << out.str();
}

// Does nothing, but has to exist: it keeps an early signal from ending the test program, and being
// a function of its own it can be recognised afterwards as the handler that was put back.
extern "C" void IgnoreInterrupt(int) {}

// Ctrl-C during `hidport read`: its handler only raises a flag, the watcher
// disconnects, the command ends with status 0 and restores the old handler.
TEST_F(ToolTest, InterruptEndsReadCleanly) {
    VirtualDevice device(kTwoReports, 0x1209, 0x0002, 1);
    // Until the command installs its handler, an early signal lands here.
    std::signal(SIGINT, IgnoreInterrupt);
    auto reading = std::async(std::launch::async, [&] { return RunHere({"read", device.Paths().at(0)}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sends the signal every 20 ms until the command ends, because there is no way to see from
    // here when its handler is in place. Signals that come too early land in IgnoreInterrupt and
    // have no effect. The deadline ends the loop if the command never reacts.
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        ::kill(::getpid(), SIGINT);
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Outcome o = reading.get();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    // std::signal answers the handler that was set before, so this one call checks that the
    // command restored the old handler and puts the default back for the tests that follow.
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), IgnoreInterrupt);
}

// The demo goes the whole road in one process: it lists its device, decodes
// the reports it fed and shows the bytes the device received.
TEST(Demo, ShowsTheWholeRoad) {
    // Runs the program as a separate process without preparing any device, so the demo has to
    // bring its own. Success also means an empty stderr.
    const Outcome o = RunProgram({"demo"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The pieces are looked for one by one and in no order. The bytes sent fit the decoded text:
    // 05 00 are buttons 1 and 3, 02 is the hat switch, then X, Y, Z and Rz. The four bytes
    // received are the ones that SendEncodesTheFieldsItIsGiven expects for the same output fields.
    for (const char* expected :
         {"== hidport list\n", "1209:0001", "0x01 Generic Desktop / 0x05 Gamepad", "input: 6 descriptors",
          "output: 3 descriptors", "device sends 01 05 00 02 80 80 00 ff\n  report 1  id 1  ", "Hat Switch=2",
          "report 3  id 1", "device received 02 c8 32 01"})
        EXPECT_NE(o.out.find(expected), std::string::npos) << expected << "\n" << o.out;
}

namespace output {

using hidport::testsupport::BytesToHex;

// A recording of `events` reports of the two-collection device: output
// larger than any pipe's buffer.
std::string LongRecording(std::size_t events) {
    // The R: line has to announce the exact number of descriptor bytes, so it is taken from the
    // array and not written out. Each event is report ID 1 with the data byte 2a, printed as 42,
    // and all carry the same time.
    std::string text = "N: long\nI: 3 1209 0005\nR: " + std::to_string(kTwoCollections.size()) + " " +
                       BytesToHex(kTwoCollections, " ") + "\n";
    for (std::size_t i = 0; i < events; ++i) text += "E: 000000.000000 2 01 2a\n";
    return text;
}

// Runs `command` (a shell command line) and answers its exit status, its
// stderr in `err`.
int Shell(const std::string& command, std::string& err, const TempDir& dir) {
    // The status goes through a file because a pipeline answers with the status of its last
    // command, here `head`. `head` leaves after one byte and so closes the pipe while the program
    // is still writing. A program killed by the signal for that would leave 141 in the file, not
    // 1.
    const std::string errFile = dir.File("err"), statusFile = dir.File("status");
    const int raw = std::system(
        ("( " + command + " 2>" + errFile + "; echo $? >" + statusFile + " ) | head -c 1 >/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    std::string status;
    EXPECT_TRUE(ReadFile(statusFile, status));
    EXPECT_TRUE(ReadFile(errFile, err));
    // atoi stops at the line break that `echo` adds. An empty file would give 0, which the
    // callers, who expect 1, notice as a failure.
    return std::atoi(status.c_str());
}

// Output to a full disk or a closed pipe ends the program at the first
// failed write, with that write's reason and exit status 1 (not SIGPIPE).
TEST(Program, OutputToAFullDiskOrAClosedPipeFailsWithItsReason) {
    const TempDir dir;
    // The table form prints at least 38 bytes for each event, so 20000 of them make some 760,000
    // bytes. A Linux pipe holds 64 KiB by default, so the program cannot be done before the other
    // end is closed.
    const std::string recording = dir.Write("long.hid", LongRecording(20000));
    const std::string corpus = std::string(HIDPORT_CORPUS_DIR) + "/046D_C077_0002_0001.hex";
    const std::string program = HIDPORT_TOOL_PROGRAM;
    const struct {
        std::string args;
        bool longOutput;  // more than a pipe holds
    } cases[] = {{"--help", false},
                 {"decode " + recording, true},
                 {"decode " + recording + " --json", true},
                 {"decode - <" + recording, true},
                 {"describe --descriptor " + corpus, false},
                 {"udev-rule 1209:0001", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        // The arguments are part of a shell line here and not quoted, which lets one case add `<`
        // and a file to feed stdin.
        const int full = std::system((program + " " + c.args + " >/dev/full 2>" + dir.File("full-err")).c_str());
        ASSERT_TRUE(WIFEXITED(full));
        EXPECT_EQ(WEXITSTATUS(full), 1);
        ASSERT_TRUE(ReadFile(dir.File("full-err"), err));
        EXPECT_EQ(err, "hidport: cannot write the output: No space left on device\n");
        // A short output fits into the pipe whole, so its writes succeed whether or not anyone
        // reads them, and no broken pipe is certain to be seen. Those cases are tested against the
        // full disk only.
        if (!c.longOutput) continue;
        EXPECT_EQ(Shell(program + " " + c.args, err, dir), 1);
        EXPECT_EQ(err, "hidport: cannot write the output: Broken pipe\n");
    }
}

// `-` reads stdin: decode's recording, and --descriptor's file of any kind
// but a device (a recording, hex text, raw bytes).
TEST(Program, DashReadsStdin) {
    const TempDir dir;
    const std::string recording = dir.Write("long.hid", LongRecording(3));
    const std::string hex = dir.Write("keyboard.hex", hidport::testsupport::BytesToHex(kKeyboard, " "));
    // The descriptor byte for byte, next to the same descriptor as hex text. Both rows must lead
    // to the same fields, although stdin has no file name from which the kind could be told.
    const std::string raw = dir.Write("keyboard.bin", std::string(kKeyboard.begin(), kKeyboard.end()));
    const std::string empty = dir.Write("empty", "");
    const std::string keyboardRow = "0xe0 Keyboard LeftControl..0xe7 Keyboard Right GUI";
    struct Case {
        std::string args, input;
        int status;
        std::string out, err;  // `out` in stdout; `err` stderr whole
    };
    // The hex and raw rows look for the same usage, shown once as 0xe0 and once as 224. The report
    // in the decode row has seven bytes, one fewer than the keyboard report fed in
    // CommandLinesOnDevices, and is decoded all the same.
    const Case cases[] = {
        {"decode -", recording, 0,
         "report 1  col01  id 1  0xff00:0x10=42\nreport 2  col01  id 1  0xff00:0x10=42\n"
         "report 3  col01  id 1  0xff00:0x10=42\n",
         ""},
        {"describe --descriptor -", recording, 0, "collection  0xff00 / 0x01", ""},
        {"describe --descriptor -", hex, 0, keyboardRow, ""},
        {"describe --descriptor - --json", raw, 0, "\"UsageMin\":224", ""},
        {"decode --descriptor - 02000400000000", hex, 0,
         "report 1  id 0  Keyboard/Keypad [Keyboard LeftShift, Keyboard A]\n", ""},
        {"describe --descriptor -", empty, 1, "", "hidport: stdin: the file is empty\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " <" + c.input);
        const std::string out = dir.File("out"), err = dir.File("err");
        const int status = std::system(
            (std::string(HIDPORT_TOOL_PROGRAM) + " " + c.args + " <" + c.input + " >" + out + " 2>" + err).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::string outText, errText;
        ASSERT_TRUE(ReadFile(out, outText) && ReadFile(err, errText));
        EXPECT_NE(outText.find(c.out), std::string::npos) << outText;
        // Every text contains the empty string, so the search above proves nothing for a row
        // without expected output. This checks that stdout really stayed empty.
        if (c.out.empty()) EXPECT_EQ(outText, "");
        EXPECT_EQ(errText, c.err);
    }
}

// read and record with no --count, their output on a full disk or a closed
// pipe: the command ends at its first failed write, with its reason.
TEST(Output, ReadAndRecordStopAtTheFirstFailedWrite) {
    // The commands write from within this process, and by default a write to a pipe without a
    // reader raises a signal that ends it. With the signal ignored the write fails with an error
    // instead, which is what the test wants to see reported.
    hidport::tool::IgnoreBrokenPipes();
    VirtualDevice device(kTwoCollections, 0x1209, 0x000a, 1);
    const std::string node = device.Paths().at(0).substr(0, device.Paths().at(0).rfind('&'));
    std::atomic<bool> feeding{true};
    // Neither command has a count, so a failed write is what must end it, and that needs reports
    // to print. Feeding goes on through all the rounds, since each command opens the device anew.
    std::thread feeder([&] {
        while (feeding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            device.FeedInput({0x01, 0x2A});
        }
    });
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"read", node}, {"read", device.Paths().at(0)}, {"record", node}}) {
        for (const char* sink : {"/dev/full", "pipe"}) {
            SCOPED_TRACE(command.at(0) + " " + command.at(1) + " > " + sink);
            int fds[2] = {-1, -1};
            if (std::string(sink) == "pipe") {
                // The reading end is closed right after the pipe is made, so the very first write
                // fails. Its number stays in `fds[0]` after that, and the expected message below
                // uses it merely as a mark that this round was the pipe; for /dev/full it stays
                // -1.
                ASSERT_EQ(::pipe(fds), 0);
                ::close(fds[0]);
            } else {
                fds[1] = ::open(sink, O_WRONLY);
            }
            ASSERT_GE(fds[1], 0);
            std::ostringstream err;
            int status = -1;
            {
                // The inner block destroys the stream and its buffer before the descriptor is
                // closed. Whatever they still do at the end then meets an open descriptor and not
                // a number that may already belong to something else.
                hidport::tool::FdOutputBuffer buffer(fds[1]);
                std::ostream out(&buffer);
                status = hidport::tool::Run(command, out, err);
            }
            ::close(fds[1]);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err.str(), std::string("hidport: cannot write the output: ") +
                                     (fds[0] >= 0 ? "Broken pipe" : "No space left on device") + "\n");
        }
    }
    // The flag has to be cleared before the join, or the feeder would loop on and the join would
    // wait without end. Both happen before `device`, which the thread uses, is destroyed.
    feeding = false;
    feeder.join();
}

}  // namespace output

// send --raw and feature set --raw: the bytes as given, report ID first,
// the rest of the report zero.
TEST_F(ToolTest, RawReportsAreSentAsGiven) {
    namespace demo = hidport::tool::demo;
    VirtualDevice gamepad(demo::GamepadDescriptor(), demo::kVendorId, demo::kProductId, demo::kVersion);
    // Two bytes are given and the output report has four with its ID, so the rest is filled up
    // with zeros. The message printed counts the four bytes sent and not the two typed.
    Outcome o = RunHere({"send", gamepad.Paths().at(0), "--raw", "02c8"});
    ASSERT_EQ(o.status, 0) << o.err;
    Bytes written;
    ASSERT_TRUE(gamepad.TakeOutput(written, 1000));
    EXPECT_EQ(written, (Bytes{0x02, 0xC8, 0x00, 0x00}));
    EXPECT_EQ(o.out, "sent 4 bytes to " + gamepad.Paths().at(0) + "\n");

    VirtualDevice features(kFeatures, 0x1209, 0x0004, 1);
    // Uses the other spelling on purpose: the value joined to the option with `=`, and the bytes
    // separated by spaces.
    o = RunHere({"feature", "set", features.Paths().at(0), "--raw=07 01 02"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(features.TakeFeatureSet(written));
    EXPECT_EQ(written, (Bytes{0x07, 0x01, 0x02, 0x00}));
}

// describe --descriptor of a device path reads the device's own report
// descriptor (as hid-decode does with /dev/hidrawN): the same as of the
// descriptor in a file.
TEST_F(ToolTest, DescribeDescriptorOfADeviceReadsItsDescriptor) {
    VirtualDevice device(kTwoCollections, 0x1209, 0x000b, 1);
    const std::string node = device.Paths().at(0).substr(0, device.Paths().at(0).rfind('&'));
    const TempDir dir;
    const std::string file = dir.Write("two.hex", hidport::testsupport::BytesToHex(kTwoCollections, " "));
    // The reference for the rounds below. It holds both collections, so a device path has to lead
    // to the whole descriptor of the node, even when the path names only its second collection.
    // The texts are compared in full, so no path or identity may be added for a device.
    const Outcome fromFile = RunHere({"describe", "--descriptor", file});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    for (const std::string& path : {node, device.Paths().at(1)}) {
        for (const char* items : {"", "--items"}) {
            SCOPED_TRACE(path + " " + items);
            std::vector<std::string> args = {"describe", "--descriptor", path};
            // The option is added only when there is one. An empty string in the list would be a
            // further argument and not the absence of one.
            if (*items) args.push_back(items);
            const Outcome o = RunHere(args);
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, *items ? RunHere({"describe", "--descriptor", file, "--items"}).out : fromFile.out);
        }
    }
    // decode --descriptor takes the device's descriptor the same way.
    const Outcome decoded = RunHere({"decode", "--descriptor", node, "01 2a"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "report 1  col01  id 1  0xff00:0x10=42\n");
}

}  // namespace
