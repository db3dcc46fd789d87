// A field as the interface describes and reads it (the Usage accessors, and
// a report's raw, signed and scaled values), against the reference answers
// of the Windows HID parser for the same descriptors and reports.
#include "HexText.h"
#include "JsonText.h"
#include "TestSupport.h"

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using hidport::testsupport::HexToBytes;
using hidport::testsupport::Json;
using hidtest::Bytes;
using hidtest::BytesOf;
using hidtest::VirtualDevice;
using Report = HidDevice::Report;

const char* const kCorpus[] = {"signed-fields",  "wide-32bit",      "null-states",
                               "physical-range", "units-exponents", "padding"};

// The kinds of field the corpus must cover; each must be checked against at
// least one of the reference's value reads.
struct FieldKind {
    const char* name;
    std::function<bool(const Usage&)> is;
};
const FieldKind kKinds[] = {
    {"signed 8-bit", [](const Usage& u) { return u.LogicalMin() < 0 && u.BitSize() == 8; }},
    {"signed 12-bit", [](const Usage& u) { return u.LogicalMin() < 0 && u.BitSize() == 12; }},
    {"signed 16-bit", [](const Usage& u) { return u.LogicalMin() < 0 && u.BitSize() == 16; }},
    {"signed 32-bit", [](const Usage& u) { return u.LogicalMin() < 0 && u.BitSize() == 32; }},
    {"unsigned", [](const Usage& u) { return u.LogicalMin() >= 0; }},
    {"physical range", [](const Usage& u) { return u.PhysicalMin() != 0 || u.PhysicalMax() != 0; }},
    {"no physical range", [](const Usage& u) { return u.PhysicalMin() == 0 && u.PhysicalMax() == 0; }},
    {"null state", [](const Usage& u) { return u.HasNull(); }},
    {"units", [](const Usage& u) { return u.Units() != 0 && u.UnitsExponent() != 0; }},
};

const char* const kTypeNames[] = {"input", "output", "feature"};

Json LoadGolden(const std::string& name) {
    std::string text;
    EXPECT_TRUE(hidport::testsupport::ReadFile(std::string(CONFORMANCE_DIR) + "/golden/" + name + ".json", text));
    return Json::Parse(text);
}

// The reference's value capability record of `u`.
const Json* CapOf(const Json& collection, HIDP_REPORT_TYPE type, const Usage& u) {
    for (const Json& cap : collection["value_caps"][kTypeNames[type]]["caps"].Items()) {
        const bool range = cap["IsRange"].Number() != 0;
        const auto first = range ? cap["UsageMin"].Number() : cap["Usage"].Number();
        const auto last = range ? cap["UsageMax"].Number() : first;
        if (cap["UsagePage"].Number() == u.UsagePage() && cap["ReportID"].Number() == u.ReportId() &&
            u.GetUsage() >= first && u.GetUsage() <= last) {
            return &cap;
        }
    }
    return nullptr;
}

const Usage* ValueOf(const std::vector<const Usage*>& list, long long page, long long usage) {
    for (const Usage* u : list) {
        if (u->IsValue() && u->UsagePage() == page && u->GetUsage() == usage) return u;
    }
    return nullptr;
}

// Whether the field's bits can hold every value of its logical range (a
// descriptor may give a range wider than its fields).
bool LogicalRangeFits(const Usage& u) {
    const unsigned int bits = u.BitSize();
    if (bits == 0 || bits > 32) return false;
    if (u.LogicalMin() < 0) {
        const long long half = 1LL << (bits - 1);
        return u.LogicalMin() >= -half && u.LogicalMax() < half;
    }
    return u.LogicalMax() < (1LL << bits);
}

class FieldValues : public hidtest::VirtualDeviceTest {
protected:
    // The report `bytes` (byte 0 its ID) as the library hands it out: an
    // input report through Read, a feature report through GetFeature.
    std::unique_ptr<Report> Deliver(VirtualDevice& virt, HidDevice& device, HIDP_REPORT_TYPE type, const Bytes& bytes) {
        if (type == HidP_Feature) {
            virt.SetFeatureReport(bytes);
            std::unique_ptr<Report> report(device.CreateFeatureReport(bytes.at(0)));
            return report && device.GetFeature(report.get()) ? std::move(report) : nullptr;
        }
        virt.FeedInput(bytes.at(0) == 0 ? Bytes(bytes.begin() + 1, bytes.end()) : bytes);
        return std::unique_ptr<Report>(device.Read(2000));
    }
};

TEST_F(FieldValues, AccessorsAndValuesAnswerAsTheWindowsParser) {
    std::map<std::string, int> checked;  // reads compared with the reference, per kind
    for (const char* name : kCorpus) {
        SCOPED_TRACE(name);
        const Json golden = LoadGolden(name);
        ASSERT_EQ(golden["collections"].Items().size(), 1u);
        const Json& collection = golden["collections"].Items()[0];
        std::unique_ptr<VirtualDevice> virt;
        HidDevice device(Make(HexToBytes(golden["descriptor"].String()), virt));
        ASSERT_TRUE(device.Connect());

        std::vector<const Usage*> lists[3];
        for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
            device.GetUsageList(type, lists[type]);
            for (const Usage* u : lists[type]) {
                if (u->IsButton()) continue;
                SCOPED_TRACE(std::string(kTypeNames[type]) + " usage " + std::to_string(u->GetUsage()));
                const Json* cap = CapOf(collection, type, *u);
                ASSERT_NE(cap, nullptr);
                const Json& c = *cap;
                EXPECT_EQ(u->BitSize(), c["BitSize"].Number());
                EXPECT_EQ(u->ReportCount(), c["ReportCount"].Number());
                EXPECT_EQ(u->IsAbsolute(), c["IsAbsolute"].Number() != 0);
                EXPECT_EQ(u->HasNull(), c["HasNull"].Number() != 0);
                EXPECT_EQ(u->Units(), static_cast<unsigned long>(c["Units"].Number()));
                EXPECT_EQ(u->UnitsExponent(), static_cast<unsigned long>(c["UnitsExp"].Number()));
                EXPECT_EQ(u->LinkCollection(), c["LinkCollection"].Number());
                EXPECT_EQ(u->IsRange(), c["IsRange"].Number() != 0);
                EXPECT_EQ(u->LogicalMin(), c["LogicalMin"].Number());
                EXPECT_EQ(u->PhysicalMax(), c["PhysicalMax"].Number());
            }
        }

        for (const Json& op : collection["ops"].Items()) {
            const std::string what = op["op"].String();
            const auto type = static_cast<HIDP_REPORT_TYPE>(op["type"].Number());
            if ((what != "GetUsageValue" && what != "GetScaledUsageValue") || type == HidP_Output) continue;
            const Usage* u = ValueOf(lists[type], op["page"].Number(), op["usage"].Number());
            if (u == nullptr) continue;  // a usage the device lists under another page or none
            const Bytes bytes = HexToBytes(op["report"].String());
            const HIDP_CAPS caps = device.Caps();
            if (bytes.size() != (type == HidP_Input ? caps.InputReportByteLength : caps.FeatureReportByteLength)) {
                continue;  // a check of the report length, which a delivered report always has
            }
            SCOPED_TRACE(what + " usage " + std::to_string(u->GetUsage()) + " report " + op["report"].String());
            std::unique_ptr<Report> report = Deliver(*virt, device, type, bytes);
            ASSERT_NE(report, nullptr);
            const bool windowsOk = op["status"].String() == "0x00110000";
            const long long expected = op["value"].Number();
            if (what == "GetUsageValue") {
                unsigned long raw = 0;
                EXPECT_EQ(report->GetValue(u, raw), windowsOk);
                if (windowsOk) {
                    EXPECT_EQ(raw, static_cast<unsigned long>(expected));
                }
                continue;
            }
            const long untouched = 0x5a5a5a5a;
            long scaled = untouched;
            EXPECT_EQ(report->GetScaledValue(u, scaled), windowsOk);
            EXPECT_EQ(scaled, windowsOk ? expected : untouched);
            // Where the physical range is the logical one, Windows' scaled
            // value is the logical value: the signed reading of the field.
            long value = untouched;
            const bool identity = u->PhysicalMin() == 0 && u->PhysicalMax() == 0;
            if (windowsOk && identity) {
                EXPECT_TRUE(report->GetSignedValue(u, value));
                EXPECT_EQ(value, expected);
            }
            for (const FieldKind& kind : kKinds) {
                if (kind.is(*u)) ++checked[kind.name];
            }
        }
        device.Disconnect();
    }
    for (const FieldKind& kind : kKinds) EXPECT_GT(checked[kind.name], 0) << kind.name;
}

// Raw fields read signed only where the logical minimum is negative.
TEST_F(FieldValues, SignedValuesExtendTheSignBitOfSignedFieldsOnly) {
    const Json golden = LoadGolden("signed-fields");
    std::unique_ptr<VirtualDevice> virt;
    HidDevice device(Make(HexToBytes(golden["descriptor"].String()), virt));
    ASSERT_TRUE(device.Connect());
    std::vector<const Usage*> input;
    device.GetUsageList(HidP_Input, input);
    // 4-bit -8..7 = 0xF, 4-bit 0..15 = 0xF, 8-bit = 0x81, 12-bit = 0x800,
    // 4 constant bits, 16-bit = 0x8000.
    std::unique_ptr<Report> report = Deliver(*virt, device, HidP_Input, {0x00, 0xFF, 0x81, 0x00, 0x08, 0x00, 0x80});
    ASSERT_NE(report, nullptr);
    const struct {
        unsigned short usage;
        long value;
    } cases[] = {{0x30, -1}, {0x31, 15}, {0x32, -127}, {0x33, -2048}, {0x35, -32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        long value = 0;
        ASSERT_TRUE(report->GetSignedValue(ValueOf(input, 1, c.usage), value));
        EXPECT_EQ(value, c.value);
    }
    long value = 7;
    EXPECT_FALSE(report->GetSignedValue(nullptr, value));
    EXPECT_EQ(value, 7);
}

// A physical value goes in mapped onto the logical range and reads back;
// one outside the range is refused, the bytes untouched, also where the
// field has a null state the parser would write instead.
TEST_F(FieldValues, ScaledValuesRoundTripAndOutOfRangeIsRefused) {
    int fields = 0, withNull = 0;
    for (const char* name : kCorpus) {
        SCOPED_TRACE(name);
        const Json golden = LoadGolden(name);
        std::unique_ptr<VirtualDevice> virt;
        HidDevice device(Make(HexToBytes(golden["descriptor"].String()), virt));
        for (HIDP_REPORT_TYPE type : {HidP_Output, HidP_Feature}) {
            std::vector<const Usage*> list;
            device.GetUsageList(type, list);
            for (const Usage* u : list) {
                if (!u->IsValue() || !LogicalRangeFits(*u)) continue;
                SCOPED_TRACE(std::string(kTypeNames[type]) + " usage " + std::to_string(u->GetUsage()));
                std::unique_ptr<Report> report(
                    type == HidP_Output ? device.CreateOutputReport()
                                        : device.CreateFeatureReport(static_cast<unsigned char>(u->ReportId())));
                const bool physical = u->PhysicalMin() != 0 || u->PhysicalMax() != 0;
                const long low = physical ? u->PhysicalMin() : u->LogicalMin();
                const long high = physical ? u->PhysicalMax() : u->LogicalMax();
                for (long v : {low, high}) {
                    long back = 0;
                    ASSERT_TRUE(report->SetScaledValue(u, v)) << v;
                    ASSERT_TRUE(report->GetScaledValue(u, back));
                    EXPECT_EQ(back, v);
                }
                const Bytes before = BytesOf(*report);
                if (high < LONG_MAX) {
                    EXPECT_FALSE(report->SetScaledValue(u, high + 1));
                }
                if (low > LONG_MIN) {
                    EXPECT_FALSE(report->SetScaledValue(u, low - 1));
                }
                EXPECT_EQ(BytesOf(*report), before);
                ++fields;
                withNull += u->HasNull();
            }
        }
    }
    EXPECT_GT(fields, 0);
    EXPECT_GT(withNull, 0);
}

}  // namespace
