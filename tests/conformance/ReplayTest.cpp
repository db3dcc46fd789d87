// The conformance machinery itself: the dump reader, and that the
// replay reports a planted difference by name and applies the Wine
// differences it should.
#include "HexText.h"
#include "Replay.h"
#include "WindowsDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace hidport::conformance {
namespace {

const std::string kDir = CONFORMANCE_DIR;

TEST(WindowsDump, ReadsCapsAndLinkNodes) {
    WindowsDump d;
    std::string error;
    ASSERT_TRUE(ReadWindowsDump(kDir + "/windows-preparsed/046D_C52F_0002_0001.pp_data", d, error)) << error;
    HIDP_CAPS caps = d.Caps();
    EXPECT_EQ(caps.UsagePage, 1);
    EXPECT_EQ(caps.Usage, 2);
    EXPECT_EQ(caps.InputReportByteLength, 9);
    EXPECT_EQ(caps.NumberInputButtonCaps, 1);
    EXPECT_EQ(caps.NumberInputValueCaps, 4);
    EXPECT_EQ(caps.NumberInputDataIndices, 20);
    EXPECT_EQ(caps.NumberLinkCollectionNodes, 2);
    auto buttons = d.ButtonCaps(HidP_Input);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0].IsRange);
    EXPECT_EQ(buttons[0].Range.UsageMin, 1);
    EXPECT_EQ(buttons[0].Range.UsageMax, 16);
    EXPECT_EQ(buttons[0].Range.DataIndexMax, 15);
    auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].NotRange.Usage, 0x31);  // one main item's caps in reverse
    EXPECT_EQ(values[0].LogicalMin, -32767);
    EXPECT_EQ(d.nodes[0].FirstChild, 1);
    EXPECT_EQ(d.nodes[1].LinkUsage, 1);

    EXPECT_FALSE(ReadWindowsDump(kDir + "/golden/046D_C52F_0002_0001.json", d, error));
}

// A golden file by name: of golden/, or a path under the conformance folder
// (corpus/golden/NAME).
std::string Golden(const std::string& name) {
    return kDir + (name.find('/') == std::string::npos ? "/golden/" : "/") + name + ".json";
}

// A copy of a golden file with one answer changed, in a folder of its own
// (so that no Windows dump is found beside it).
class PlantedDifference : public ::testing::Test {
protected:
    std::string Plant(const std::string& name, const std::string& from, const std::string& to) {
        std::string text;
        EXPECT_TRUE(testsupport::ReadFile(Golden(name), text));
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        std::string flat = name;
        std::replace(flat.begin(), flat.end(), '/', '-');
        paths_.push_back(::testing::TempDir() + "planted-" + flat + ".json");
        std::ofstream(paths_.back(), std::ios::binary) << text;
        return paths_.back();
    }
    void TearDown() override {
        for (const std::string& p : paths_) std::remove(p.c_str());
    }
    static bool Names(const FileResult& r, const std::string& what) {
        return std::any_of(r.mismatches.begin(), r.mismatches.end(),
                           [&](const Mismatch& m) { return m.what.find(what) != std::string::npos; });
    }
    // In `file`, the first `from` made `to`; `expect` is what the replay
    // must report then.
    struct Case {
        const char* file;
        const char* from;
        const char* to;
        const char* expect;
    };
    // A mismatch named `expect`, of the planted file and not of the file as it is.
    void ExpectReported(const Case& c) {
        FileResult original = ReplayGoldenFile(Golden(c.file));
        ASSERT_FALSE(Names(original, c.expect)) << c.file << ": " << c.expect << " differs already";
        FileResult planted = ReplayGoldenFile(Plant(c.file, c.from, c.to));
        EXPECT_TRUE(Names(planted, c.expect)) << c.file << ": planted " << c.to << " not reported as " << c.expect;
    }
    std::vector<std::string> paths_;
};

TEST_F(PlantedDifference, EachKindOfAnswerIsCompared) {
    const Case cases[] = {
        {"padding", R"("InputReportByteLength":)", R"("InputReportByteLength":1)", "caps.InputReportByteLength"},
        {"padding", R"("LogicalMax":127)", R"("LogicalMax":126)", "value_caps.input[0].LogicalMax"},
        {"padding", R"("NumberOfChildren":0)", R"("NumberOfChildren":7)", "link_collection_nodes[0].NumberOfChildren"},
        {"padding", R"("max_usage_list_length":{"input":{"0":)", R"("max_usage_list_length":{"input":{"0":9)",
         "max_usage_list_length.input.0"},
        {"padding", R"("GetCollectionDescription":"0x00110000")", R"("GetCollectionDescription":"0xc0110008")",
         "parse status"},
        {"value-array", R"("status":"0x00110000","data":")", R"("status":"0x00110000","data":"ff)", "data"},
        {"keyboard-array", R"("op":"GetUsages")", R"("op":"GetUsage")", "GetUsage("},
        // A kept usage-0 button: the usages of the other buttons are still compared.
        {"pen-usage-zero-among-buttons", R"("count":1,"usages":[50])", R"("count":1,"usages":[51])",
         "GetUsages(type 0, page 13) usages"},
        // A set of usage 0 on an array from usage 0: the unset after it is compared.
        {"keyboard-array-from-usage-zero",
         R"("usages":[0],"report":"0001","status":"0x00110000","count":1,"report_out":"0000")",
         R"("usages":[0],"report":"0001","status":"0x00110000","count":1,"report_out":"0005")",
         "UnsetUsages(type 0, page 7) report_out"},
        // A usage listed again past its report count: the next field is Wine's.
        {"feature-usage-twice", R"("usage":83,"report":"036ba8","status":"0x00110000","value":168)",
         R"("usage":83,"report":"036ba8","status":"0x00110000","value":167)",
         "GetUsageValue(type 2, page 13, usage 83) value"},
    };
    for (const Case& c : cases) ExpectReported(c);
}

// A reference the replay cannot read as it reads them fails the file, the
// reason and its place in the text named; nothing is read as a default.
TEST_F(PlantedDifference, AReferenceNotAsTheReplayReadsItFailsWithWhere) {
    const Case cases[] = {
        {"padding", R"("GetCollectionDescription":)", R"("GetCollectionDescription")", "expected ':' after a key"},
        {"padding", R"("GetCaps":)", R"("GetCaps":"0x00110000","GetCaps":)", "the key \"GetCaps\" a second time"},
        {"keyboard-array", R"("capacity":)", R"("capacitx":)", "no key \"capacity\""},
        {"report-ids", R"("report_out":"000013")", R"("report_out":13)", "a number where a string was asked for"},
        {"padding", R"("LogicalMax":127)", R"("LogicalMax":"127")", "a string where a number was asked for"},
    };
    for (const Case& c : cases) {
        FileResult planted = ReplayGoldenFile(Plant(c.file, c.from, c.to));
        EXPECT_TRUE(std::any_of(planted.mismatches.begin(), planted.mismatches.end(),
                                [&](const Mismatch& m) {
                                    return m.what == "reference JSON" && m.got.find("JSON at line ") == 0 &&
                                           m.got.find(c.expect) != std::string::npos;
                                }))
            << c.file << ": " << c.to;
    }
}

TEST_F(PlantedDifference, AChangedReportOutIsReported) {
    // The first set of report-ids writes into the all-zero report of ID 2.
    FileResult planted = ReplayGoldenFile(Plant("report-ids", R"("report_out":"000013")", R"("report_out":"000014")"));
    EXPECT_TRUE(Names(planted, "report_out"));
}

// A golden file and its Windows dump, copied into a tree of their own with
// one field of the dump changed: the comparison with the dump reports it.
// The dump's logical maximum named for one field (dump-logical-max-mismatch)
// excuses only the value it names, of that field.
TEST(WindowsDumpComparison, ReportsAChangedDumpField) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* what;
    } cases[] = {
        // cap[1] is Y, 16 bits from byte 5; moved one byte on.
        {"046D_C52F_0002_0001", "pp_data->cap[1]->BytePosition                 = 0x0005",
         "pp_data->cap[1]->BytePosition                 = 0x0006", "layout.input[1]"},
        {"046D_C52F_0002_0001", "pp_data->cap[1]->NotButton.LogicalMin                = -32767",
         "pp_data->cap[1]->NotButton.LogicalMin                = -32768", "value_caps.input[0].LogicalMin"},
        {"046D_C52F_0002_0001", "pp_data->caps_info[0]->ReportByteLength   = 9",
         "pp_data->caps_info[0]->ReportByteLength   = 10", "caps.InputReportByteLength"},
        {"047F_C056_0003_FFA0", "pp_data->cap[0]->NotButton.LogicalMax                = 1",
         "pp_data->cap[0]->NotButton.LogicalMax                = 2", "value_caps.input[0].LogicalMax"},
        {"047F_C056_0003_FFA0", "pp_data->cap[0]->NotButton.LogicalMin                = 0",
         "pp_data->cap[0]->NotButton.LogicalMin                = 1", "value_caps.input[0].LogicalMin"},
    };
    const std::string root = ::testing::TempDir() + "dump-tree";
    std::filesystem::create_directories(root + "/golden");
    std::filesystem::create_directories(root + "/windows-preparsed");
    auto dumpMismatches = [](const FileResult& r, const std::string& what) {
        return std::count_if(r.mismatches.begin(), r.mismatches.end(), [&](const Mismatch& m) {
            return m.collection.rfind("windows dump", 0) == 0 && m.what.find(what) != std::string::npos;
        });
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        std::filesystem::copy_file(kDir + "/golden/" + name + ".json", root + "/golden/" + name + ".json",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string dump;
        ASSERT_TRUE(testsupport::ReadFile(kDir + "/windows-preparsed/" + name + ".pp_data", dump));
        auto replay = [&](const std::string& text) {
            std::ofstream(root + "/windows-preparsed/" + name + ".pp_data", std::ios::binary) << text;
            return ReplayGoldenFile(root + "/golden/" + name + ".json");
        };
        ASSERT_EQ(dumpMismatches(replay(dump), c.what), 0) << c.what << " differs already";
        std::string changed = dump;
        std::size_t at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        changed.replace(at, std::strlen(c.from), c.to);
        EXPECT_GT(dumpMismatches(replay(changed), c.what), 0) << c.to;
    }
    std::filesystem::remove_all(root);
}

// Each Wine difference that works out the Windows answer itself is applied
// only where it belongs: a wrong answer just beside it is still reported.
TEST_F(PlantedDifference, WineDifferencesExcuseNothingElse) {
    const Case cases[] = {
        // Arrays: Wine's answer no longer what its own rule reads from the bytes.
        {"keyboard-array", R"("usages":[224,225,227,230,28,44,41])", R"("usages":[224,225,227,230,28,44,40])",
         "op 0 GetUsages(type 0, page 7) usages"},
        // ... or a variable button changed beside the array selectors.
        {"keyboard-array", R"("usages":[224,225,227,230,28,44,41])", R"("usages":[224,225,227,231,28,44,41])",
         "op 0 GetUsages(type 0, page 7) usages"},
        // Null state: out of range on a field without one stays out of range.
        {"null-states", R"("report":"00f0befe","status":"0x00110000","value":314)",
         R"("report":"00f0befe","status":"0xc0110005","value":314)", "op 5 GetScaledUsageValue"},
        // Report IDs: a read from a report of the field's own ID is compared as it is.
        {"bad-ids-mixed", R"("usage":49,"report":"00bc","status":"0x00110000","value":188)",
         R"("usage":49,"report":"01bc","status":"0x00110000","value":187)",
         "op 2 GetUsageValue(type 0, page 1, usage 49) value"},
        // Usages past the report count: a usage a field takes is still found.
        {"value-usage-range", R"("usage":65,"report":"002a098edbc6cb677ece8db7a3e6a2c1bef39e","status":"0x00110000")",
         R"("usage":65,"report":"002a098edbc6cb677ece8db7a3e6a2c1bef39e","status":"0xc0110004")",
         "op 14 GetUsageValue(type 0, page 1, usage 65) status"},
        // Extended collection usage: only Wine's global page is replaced.
        {"extended-usages", R"("LinkUsagePage":1,"Parent":0)", R"("LinkUsagePage":7,"Parent":0)",
         "link_collection_nodes[0].LinkUsagePage"},
        // A field after a long item: Wine's answers about the rest are compared.
        {"bad-long-item", R"("InputReportByteLength":2)", R"("InputReportByteLength":3)", "caps.InputReportByteLength"},
        // A set of usage 0 and 255 on an array from usage 0 (255 does not fit
        // Wine's count from 1, and Wine drops it): worked out by the Windows
        // rule; the unset after it is still compared with Wine's answer.
        {"many-buttons",
         R"("usages":[0],"report":"000000000000000000000000000000000001000000","status":"0x00110000","count":1,"report_out":"000000000000000000000000000000000000000000")",
         R"("usages":[0],"report":"000000000000000000000000000000000001000000","status":"0x00110000","count":1,"report_out":"000000000000000000000000000000000000000005")",
         "UnsetUsages(type 0, page 65280) report_out"},
        // A SetUsages that stops at a surplus usage: the bits of the usages
        // before it are Wine's.
        {"button-ranges", R"("report_out":"0000000180")", R"("report_out":"0000000380")",
         "op 4 SetUsages(type 0, page 9) report_out"},
        // One cap per usage item of an array: the caps are built on Wine's
        // cap (a wrong field of it is wrong in each) and the caps after it
        // keep their own fields.
        {"array-mixed-usages", R"("IsAlias":0,"BitField":0,"LinkCollection":0,"LinkUsage":1)",
         R"("IsAlias":0,"BitField":0,"LinkCollection":0,"LinkUsage":2)", "button_caps.input[2].LinkUsage"},
        {"array-mixed-usages", R"("DataIndexMax":668)", R"("DataIndexMax":667)", "button_caps.input[3].DataIndexMax"},
        // Refused malformed input: only for a malformation the descriptor has
        // (a pop without push is refused, and not one of them).
        {"padding", R"("descriptor":"05010902a101)", R"("descriptor":"05010902a101b4)", "parse status"},
        // A usage-0 field's cap is added to Wine's caps, not put in place of them.
        {"corpus/golden/linux-multitouch-elan-04f3-000a.tlc2", R"("NumberInputValueCaps":0)",
         R"("NumberInputValueCaps":1)", "caps.NumberInputValueCaps"},
        // A constant array's cap goes; the other caps keep their answers.
        {"corpus/golden/linux-multitouch-3m-0596-0500.tlc1", R"("Usage":1,"DataIndex":0)", R"("Usage":1,"DataIndex":1)",
         "button_caps.input[0].DataIndex"},
        // Units: only a value that is the item's data sign-extended is Wine's.
        {"corpus/golden/linux-gamepad-saitekgamepad", R"("UnitsExp":4294967293)", R"("UnitsExp":4294967292)",
         "UnitsExp"},
        // A value range is cut only where it is the descriptor's whole range.
        {"value-usage-range", R"("UsageMax":69)", R"("UsageMax":70)", "value_caps.input[2].UsageMax"},
        // An array field compared by the usages its slots name: a slot naming
        // another usage is still reported.
        {"array-zero-selects-first", R"("report":"000000","status":"0x00110000","count":2,"report_out":"000103")",
         R"("report":"000000","status":"0x00110000","count":2,"report_out":"000102")",
         "op 2 SetUsages(type 0, page 9) report_out"},
        // A scaled value over a wide range: a Wine answer inside the physical
        // range is compared as it is.
        {"corpus/golden/linux-wacom-wacom-pth660-v145.tlc2", R"("status":"0x00110000","value":-181)",
         R"("status":"0x00110000","value":0)", "GetScaledUsageValue(type 0, page 65293, usage 92) value"},
        // A SetUsages across reports: the bits of the usages before the other
        // report's are Wine's.
        {"corpus/golden/digimend-aiptek-apt-2.tlc2",
         R"("usages":[1,16],"report":"0000000000000000","status":"0x00110000","count":2,"report_out":"0000800000040000")",
         R"("usages":[1,16],"report":"0000000000000000","status":"0x00110000","count":2,"report_out":"0000400000040000")",
         "op 111 SetUsages(type 0, page 9) report_out"},
    };
    for (const Case& c : cases) ExpectReported(c);
}

TEST(WineDifferences, AreAppliedByName) {
    // Sets on all-zero numbered reports: Windows writes the report ID.
    FileResult ids = ReplayGoldenFile(kDir + "/golden/report-ids.json");
    EXPECT_GT(ids.wineDifferences["set-writes-report-id"], 0);
    // Several top-level collections: one per collection, checked one by one.
    FileResult several = ReplayGoldenFile(kDir + "/golden/several-top-level.json");
    EXPECT_EQ(several.wineDifferences["merged-collections"], 1);
    // Refused under Wine, checked against the Windows dump.
    FileResult refused = ReplayGoldenFile(kDir + "/golden/17CC_1130_0000_FF01.json");
    EXPECT_EQ(refused.wineDifferences["wine-refuses"], 1);
    // Arrays select from the logical minimum: reads recomputed, sets re-encoded.
    FileResult keyboard = ReplayGoldenFile(kDir + "/golden/keyboard-array.json");
    EXPECT_GT(keyboard.wineDifferences["array-selects-from-logical-minimum"], 0);
    EXPECT_TRUE(keyboard.Passed());
    FileResult vendor = ReplayGoldenFile(kDir + "/golden/046D_C52F_0001_FF00.json");
    EXPECT_GT(vendor.wineDifferences["array-selects-from-logical-minimum"], 0);
    struct Named {
        const char* file;
        const char* difference;
    } named[] = {
        {"null-states", "null-state-scaled"},
        {"bad-ids-mixed", "report-id-checked"},
        {"usage-no-collection", "usages-past-report-count"},
        {"extended-usages", "extended-collection-usage-page"},
        {"bad-report-id-zero", "refused-malformed"},
        {"bad-unclosed-collection", "refused-malformed"},
        {"bad-long-item", "long-item-skipped"},
        {"many-buttons", "array-selects-from-logical-minimum"},
        {"button-ranges", "usages-past-report-count"},
        {"array-mixed-usages", "array-caps-per-usage-item"},
        {"047F_C056_0003_FFA0", "dump-logical-max-mismatch"},
        {"delimiters", "wine-refuses-unchecked"},
        {"keyboard-logical-max-ff", "array-selects-from-logical-minimum"},
        {"array-zero-selects-first", "array-zero-selector-slots-unsettled"},
        {"value-usage-range", "value-range-past-report-count"},
        {"array-mixed-usages", "usage-before-range-unsettled"},
        {"corpus/golden/linux-ite-keyboard-itekeyboard.tlc5", "value-range-past-report-count"},
        {"corpus/golden/linux-multitouch-elan-04f3-000a.tlc2", "usage-zero-field-kept"},
        {"corpus/golden/linux-multitouch-irtouch-6615-0081.tlc1", "usage-zero-field-kept"},
        {"corpus/golden/linux-multitouch-3m-0596-0500.tlc1", "constant-array-not-a-cap"},
        {"corpus/golden/linux-multitouch-3m-0596-0500.tlc1", "ops-on-constant-array-pages"},
        {"corpus/golden/linux-gamepad-saitekgamepad", "unit-sign-extended-unsettled"},
        {"corpus/golden/linux-gamepad-saitekgamepad", "set-usages-length-at-failure"},
        {"corpus/golden/linux-wacom-wacom-pth660-v145.tlc2", "scaled-wide-range-overflow"},
        {"corpus/golden/digimend-aiptek-apt-2.tlc2", "set-usages-across-reports"},
        {"pen-usage-zero-among-buttons", "usage-zero-button-kept"},
        {"keyboard-array-from-usage-zero", "array-set-usage-zero-unsettled"},
        {"feature-usage-twice", "repeated-usage-past-report-count"},
    };
    for (const Named& n : named) {
        FileResult r = ReplayGoldenFile(Golden(n.file));
        EXPECT_GT(r.wineDifferences[n.difference], 0) << n.file;
        EXPECT_TRUE(r.Passed()) << n.file;
    }
    // Faults of the reference are skipped.
    FileResult faults = ReplayGoldenFile(kDir + "/golden/keyboard-array.json");
    EXPECT_GT(faults.wineDifferences["fault-skipped"], 0);
}

}  // namespace
}  // namespace hidport::conformance
