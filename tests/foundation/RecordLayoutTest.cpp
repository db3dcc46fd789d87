// The platform records have the platform's layout: the same offsets under the
// Windows SDK and under our own declarations (fields without pointers sit at
// the same places on 32- and 64-bit hosts).
#include "WinTypes.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

struct Field {
    const char* name;
    std::size_t offset;
    std::size_t expected;
};

#define FIELD(record, member, expected) {#record "." #member, offsetof(record, member), expected}

TEST(RecordLayoutTest, HidRecordsMatchThePlatform) {
    const Field fields[] = {
        FIELD(HIDP_CAPS, Usage, 0),
        FIELD(HIDP_CAPS, UsagePage, 2),
        FIELD(HIDP_CAPS, InputReportByteLength, 4),
        FIELD(HIDP_CAPS, OutputReportByteLength, 6),
        FIELD(HIDP_CAPS, FeatureReportByteLength, 8),
        FIELD(HIDP_CAPS, NumberLinkCollectionNodes, 44),
        FIELD(HIDP_CAPS, NumberInputButtonCaps, 46),
        FIELD(HIDP_CAPS, NumberInputValueCaps, 48),
        FIELD(HIDP_CAPS, NumberInputDataIndices, 50),
        FIELD(HIDP_CAPS, NumberOutputButtonCaps, 52),
        FIELD(HIDP_CAPS, NumberFeatureButtonCaps, 58),
        FIELD(HIDP_CAPS, NumberFeatureDataIndices, 62),
        FIELD(HIDP_BUTTON_CAPS, ReportID, 2),
        FIELD(HIDP_BUTTON_CAPS, BitField, 4),
        FIELD(HIDP_BUTTON_CAPS, LinkCollection, 6),
        FIELD(HIDP_BUTTON_CAPS, LinkUsage, 8),
        FIELD(HIDP_BUTTON_CAPS, LinkUsagePage, 10),
        FIELD(HIDP_BUTTON_CAPS, IsRange, 12),
        FIELD(HIDP_BUTTON_CAPS, IsAbsolute, 15),
        FIELD(HIDP_BUTTON_CAPS, Range.UsageMin, 56),
        FIELD(HIDP_BUTTON_CAPS, Range.UsageMax, 58),
        FIELD(HIDP_BUTTON_CAPS, Range.DataIndexMax, 70),
        FIELD(HIDP_BUTTON_CAPS, NotRange.Usage, 56),
        FIELD(HIDP_BUTTON_CAPS, NotRange.DataIndex, 68),
        FIELD(HIDP_VALUE_CAPS, HasNull, 16),
        FIELD(HIDP_VALUE_CAPS, BitSize, 18),
        FIELD(HIDP_VALUE_CAPS, ReportCount, 20),
        FIELD(HIDP_VALUE_CAPS, UnitsExp, 32),
        FIELD(HIDP_VALUE_CAPS, Units, 36),
        FIELD(HIDP_VALUE_CAPS, LogicalMin, 40),
        FIELD(HIDP_VALUE_CAPS, LogicalMax, 44),
        FIELD(HIDP_VALUE_CAPS, PhysicalMin, 48),
        FIELD(HIDP_VALUE_CAPS, PhysicalMax, 52),
        FIELD(HIDP_VALUE_CAPS, Range.UsageMin, 56),
        FIELD(HIDP_VALUE_CAPS, NotRange.Usage, 56),
        FIELD(HIDP_VALUE_CAPS, Range.DataIndexMin, 68),
        FIELD(HIDD_ATTRIBUTES, VendorID, 4),
        FIELD(HIDD_ATTRIBUTES, ProductID, 6),
        FIELD(HIDD_ATTRIBUTES, VersionNumber, 8),
        FIELD(HIDP_LINK_COLLECTION_NODE, Parent, 4),
        FIELD(HIDP_LINK_COLLECTION_NODE, NumberOfChildren, 6),
        FIELD(HIDP_LINK_COLLECTION_NODE, NextSibling, 8),
        FIELD(HIDP_LINK_COLLECTION_NODE, FirstChild, 10),
        FIELD(HIDP_LINK_COLLECTION_NODE, UserContext, 16),
    };
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;

    EXPECT_EQ(sizeof(HIDP_CAPS), 64u);
    EXPECT_EQ(sizeof(HIDP_BUTTON_CAPS), 72u);
    EXPECT_EQ(sizeof(HIDP_VALUE_CAPS), 72u);
    EXPECT_EQ(sizeof(HIDD_ATTRIBUTES), 12u);
    EXPECT_EQ(sizeof(GUID), 16u);
}

TEST(RecordLayoutTest, StatusCodesAreThePlatforms) {
    EXPECT_EQ(static_cast<ULONG>(HIDP_STATUS_SUCCESS), 0x00110000u);
    EXPECT_EQ(static_cast<ULONG>(HIDP_STATUS_USAGE_NOT_FOUND), 0xC0110004u);
    EXPECT_EQ(static_cast<ULONG>(HIDP_STATUS_BUFFER_TOO_SMALL), 0xC0110007u);
    EXPECT_EQ(static_cast<ULONG>(HIDP_STATUS_INCOMPATIBLE_REPORT_ID), 0xC011000Au);
    EXPECT_EQ(static_cast<ULONG>(HIDP_STATUS_BUTTON_NOT_PRESSED), 0xC011000Fu);
    EXPECT_EQ(static_cast<ULONG>(HIDP_STATUS_REPORT_DOES_NOT_EXIST), 0xC0110010u);
    EXPECT_EQ(static_cast<int>(HidP_Input), 0);
    EXPECT_EQ(static_cast<int>(HidP_Output), 1);
    EXPECT_EQ(static_cast<int>(HidP_Feature), 2);
}

}  // namespace
