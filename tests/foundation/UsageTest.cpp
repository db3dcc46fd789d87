// Usage descriptors made from capability records.
#include <hidport/Usage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace hidport::win;  // the platform's type names, on every platform

namespace {

// Builds capability records by hand, makes Usage objects from them and compares what the accessors
// report. The two helpers zero a record and fill in the fields a case needs, and the tables pair
// such records with the expected answers. One class serves buttons, single values and value
// arrays, so several accessors depend on the kind: UsageMax is the last usage for a button but the
// data size for a value. Buttons are built with null preparsed data, which leaves the record's own
// range as the source of the usage count.
HIDP_BUTTON_CAPS ButtonCaps(USAGE page, UCHAR reportId, bool isRange, USAGE first, USAGE last) {
    HIDP_BUTTON_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.UsagePage = page;
    caps.ReportID = reportId;
    caps.IsRange = isRange;
    // Range and NotRange overlay the same bytes, so only the member that IsRange selects is
    // written; for a single button `last` is ignored.
    if (isRange) {
        caps.Range.UsageMin = first;
        caps.Range.UsageMax = last;
    } else {
        caps.NotRange.Usage = first;
    }
    return caps;
}

// IsRange stays 0, so the usage goes into NotRange. The logical and physical limits differ in size
// (127 and 1000), so an accessor that returned the wrong pair would show.
HIDP_VALUE_CAPS ValueCaps(USAGE page, UCHAR reportId, USAGE usage, USHORT bitField, USHORT bitSize,
                          USHORT reportCount) {
    HIDP_VALUE_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.UsagePage = page;
    caps.ReportID = reportId;
    caps.BitField = bitField;
    caps.BitSize = bitSize;
    caps.ReportCount = reportCount;
    caps.LogicalMin = -127;
    caps.LogicalMax = 127;
    caps.PhysicalMin = -1000;
    caps.PhysicalMax = 1000;
    caps.NotRange.Usage = usage;
    return caps;
}

// Expected answers for one button record. The count is max - min + 1: 1 to 16 gives 16, and the
// inverted range 5 to 4 gives 0 rather than a negative or wrapped number.
struct ButtonCase {
    const char* name;
    HIDP_BUTTON_CAPS caps;
    unsigned short usageMin, usageMax;
    unsigned int reportId;
    unsigned int numUsages;  // with no preparsed data: the entry's own range
};

TEST(UsageTest, ButtonDescriptors) {
    const ButtonCase cases[] = {
        {"single button", ButtonCaps(0x09, 0, false, 0x30, 0), 0x30, 0x30, 0, 1},
        {"button range", ButtonCaps(0x09, 2, true, 1, 16), 1, 16, 2, 16},
        {"report ID 0x85 stays unsigned", ButtonCaps(0x07, 0x85, true, 0xE0, 0xE7), 0xE0, 0xE7, 0x85, 8},
        {"range up to 0xFFFF", ButtonCaps(0xFF00, 1, true, 0xFFF0, 0xFFFF), 0xFFF0, 0xFFFF, 1, 16},
        {"inverted range", ButtonCaps(0x09, 0, true, 5, 4), 5, 4, 0, 0},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Usage u(c.caps, nullptr);
        EXPECT_TRUE(u.IsButton());
        EXPECT_FALSE(u.IsValue());
        EXPECT_FALSE(u.IsValueArray());
        EXPECT_EQ(u.UsagePage(), c.caps.UsagePage);
        EXPECT_EQ(u.ReportId(), c.reportId);
        EXPECT_EQ(u.UsageMin(), c.usageMin);
        EXPECT_EQ(u.GetUsage(), c.usageMin);
        EXPECT_EQ(u.UsageMax(), c.usageMax);
        // For a button DataSize repeats the last usage; it is no byte count.
        EXPECT_EQ(u.DataSize(), c.usageMax);
        EXPECT_EQ(u.NumUsages(), c.numUsages);
        EXPECT_EQ(u.LogicalMin(), 0);
        EXPECT_EQ(u.LogicalMax(), 0);
        EXPECT_EQ(u.PhysicalMin(), 0);
        EXPECT_EQ(u.PhysicalMax(), 0);
    }
}

// Expected answers for one value record. Bit 0x0100 of the bit field makes it an array. The size
// is in bytes, rounded up: 12 bits take 2, and an array of five 1-bit fields takes 1. Without that
// bit the report count is left out, so three 8-bit fields still give 1. The largest array has 16 *
// 40000 bits, or 80000 bytes, which 16 bits cut to 14464.
struct ValueCase {
    const char* name;
    HIDP_VALUE_CAPS caps;
    bool isArray;
    unsigned short dataSize;
};

TEST(UsageTest, ValueDescriptors) {
    const ValueCase cases[] = {
        {"single 8-bit value", ValueCaps(0x01, 0, 0x30, 0x0002, 8, 1), false, 1},
        {"single 12-bit value", ValueCaps(0x01, 0, 0x31, 0x0002, 12, 1), false, 2},
        {"value with report count 3, not buffered", ValueCaps(0x01, 1, 0x32, 0x0002, 8, 3), false, 1},
        {"value array of 3 bytes", ValueCaps(0xFF00, 3, 0x01, 0x0102, 8, 3), true, 3},
        {"value array of one 12-bit field", ValueCaps(0xFF00, 3, 0x02, 0x0100, 12, 1), true, 2},
        {"value array of 5 bits", ValueCaps(0xFF00, 3, 0x03, 0x0102, 1, 5), true, 1},
        {"value array of 65535 bytes", ValueCaps(0xFF00, 4, 0x04, 0x0102, 8, 65535), true, 65535},
        {"value array past 16 bits is cut to 16 bits", ValueCaps(0xFF00, 4, 0x05, 0x0102, 16, 40000), true,
         static_cast<unsigned short>(80000)},
        {"report ID 0x85 stays unsigned", ValueCaps(0x01, 0x85, 0x30, 0x0002, 16, 1), false, 2},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Usage u(c.caps);
        EXPECT_FALSE(u.IsButton());
        // A value array does not count as a value: exactly one of the two holds for each case.
        EXPECT_EQ(u.IsValue(), !c.isArray);
        EXPECT_EQ(u.IsValueArray(), c.isArray);
        EXPECT_EQ(u.UsagePage(), c.caps.UsagePage);
        EXPECT_EQ(u.ReportId(), static_cast<unsigned int>(c.caps.ReportID));
        EXPECT_EQ(u.GetUsage(), c.caps.NotRange.Usage);
        EXPECT_EQ(u.UsageMin(), c.caps.NotRange.Usage);
        EXPECT_EQ(u.DataSize(), c.dataSize);
        EXPECT_EQ(u.UsageMax(), c.dataSize);
        // For values this is the report count, even where the record is no array.
        EXPECT_EQ(u.NumUsages(), c.caps.ReportCount);
        EXPECT_EQ(u.LogicalMin(), -127);
        EXPECT_EQ(u.LogicalMax(), 127);
        EXPECT_EQ(u.PhysicalMin(), -1000);
        EXPECT_EQ(u.PhysicalMax(), 1000);
    }
}

TEST(UsageTest, ValueRangeUsageIsTheGivenOne) {
    HIDP_VALUE_CAPS caps = ValueCaps(0x01, 7, 0, 0x0002, 8, 1);
    // The helper wrote usage 0 as a single usage; the range set below overwrites it, since both
    // share storage.
    caps.IsRange = 1;
    caps.Range.UsageMin = 0x30;
    caps.Range.UsageMax = 0x32;
    EXPECT_EQ(Usage(caps).GetUsage(), 0x30);  // the entry's own usage: Range.UsageMin
    // The second argument picks one usage out of the range 0x30 to 0x32, while the report ID and
    // kind still come from the record.
    const Usage second(caps, 0x31);
    EXPECT_EQ(second.GetUsage(), 0x31);
    EXPECT_TRUE(second.IsValue());
    EXPECT_EQ(second.ReportId(), 7u);
}

TEST(UsageTest, AssignmentCopiesTheWholeRecord) {
    const Usage array(ValueCaps(0xFF00, 3, 0x01, 0x0102, 8, 3));
    // The target starts as another kind with another page and report ID, so a field left out of
    // the assignment would keep a button's answer and fail below.
    Usage target(ButtonCaps(0x09, 1, true, 1, 8), nullptr);
    target = array;
    EXPECT_TRUE(target.IsValueArray());
    EXPECT_EQ(target.UsagePage(), 0xFF00);
    EXPECT_EQ(target.ReportId(), 3u);
    EXPECT_EQ(target.DataSize(), 3);
    EXPECT_EQ(target.LogicalMin(), -127);
    EXPECT_EQ(target.PhysicalMax(), 1000);
    EXPECT_EQ(target.NumUsages(), 3u);
}

// UnitsExponent keeps the record's code; UnitsExponentValue reads it as the
// power of ten it stands for.
TEST(UsageTest, UnitExponentCodeAndValue) {
    // Codes up to 0xF are read as signed 4-bit numbers: 0xE is 14 - 16 = -2. Wider codes take
    // their sign from a wider size: 0xFE is 254 - 256 = -2, while 0x10 stays 16 and 0x7FFF stays
    // 32767.
    const struct {
        ULONG code;
        int value;
    } cases[] = {
        {0x0, 0},   {0x1, 1},   {0x7, 7},     {0x8, -8},       {0xE, -2},        {0xF, -1},  // the 4-bit codes
        {0xFE, -2}, {0x10, 16}, {0xFFFD, -3}, {0x7FFF, 32767}, {0xFFFFFFFF, -1},             // wider data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        HIDP_VALUE_CAPS caps = ValueCaps(0x01, 0, 0x30, 0x02, 8, 1);
        caps.UnitsExp = c.code;
        caps.Units = 0x11;
        const Usage value(caps);
        EXPECT_EQ(value.UnitsExponent(), c.code);
        EXPECT_EQ(value.UnitsExponentValue(), c.value);
    }
    // A button record has no unit exponent, so the value is 0.
    const Usage button(ButtonCaps(0x09, 0, false, 1, 0), nullptr);
    EXPECT_EQ(button.UnitsExponentValue(), 0);
}

}  // namespace
