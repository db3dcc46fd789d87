// The platform records have the platform's layout for the build's width: under
// the Windows SDK and under our own declarations, every size and offset is the
// one Microsoft's documented declarations give on 32-bit and on 64-bit Windows
// (natural alignment, LONG and ULONG 32 bits in both widths; the device
// installation records are byte-packed on 32-bit Windows only).
#include "WinTypes.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace {

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "the tables know 32- and 64-bit only");
constexpr bool k64Bit = sizeof(void*) == 8;

struct Place {
    const char* name;
    std::size_t actual;
    std::size_t on32;  // on 32-bit Windows
    std::size_t on64;  // on 64-bit Windows
};

#define AT(record, member, on32, on64) \
    { #record "." #member, offsetof(record, member), on32, on64 }
#define SIZE(record, on32, on64) \
    { "sizeof " #record, sizeof(record), on32, on64 }

void ExpectPlaces(const Place* begin, const Place* end) {
    for (const Place* p = begin; p != end; ++p) {
        EXPECT_EQ(p->actual, k64Bit ? p->on64 : p->on32) << p->name;
    }
}

// Handles and ULONG_PTR follow the pointer; LONG, ULONG and DWORD stay 32 bits
// also where long is 64.
TEST(RecordLayoutTest, IntegerTypesHaveThePlatformsWidths) {
    EXPECT_EQ(sizeof(HANDLE), sizeof(void*));
    EXPECT_EQ(sizeof(ULONG_PTR), sizeof(void*));
    EXPECT_EQ(sizeof(ULONG), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(DWORD), 4u);
}

TEST(RecordLayoutTest, HidRecordsMatchThePlatform) {
    const Place places[] = {
        SIZE(HIDP_CAPS, 64, 64),
        AT(HIDP_CAPS, Usage, 0, 0),
        AT(HIDP_CAPS, UsagePage, 2, 2),
        AT(HIDP_CAPS, InputReportByteLength, 4, 4),
        AT(HIDP_CAPS, OutputReportByteLength, 6, 6),
        AT(HIDP_CAPS, FeatureReportByteLength, 8, 8),
        AT(HIDP_CAPS, NumberLinkCollectionNodes, 44, 44),
        AT(HIDP_CAPS, NumberInputButtonCaps, 46, 46),
        AT(HIDP_CAPS, NumberInputValueCaps, 48, 48),
        AT(HIDP_CAPS, NumberInputDataIndices, 50, 50),
        AT(HIDP_CAPS, NumberOutputButtonCaps, 52, 52),
        AT(HIDP_CAPS, NumberFeatureButtonCaps, 58, 58),
        AT(HIDP_CAPS, NumberFeatureDataIndices, 62, 62),

        SIZE(HIDP_BUTTON_CAPS, 72, 72),
        AT(HIDP_BUTTON_CAPS, ReportID, 2, 2),
        AT(HIDP_BUTTON_CAPS, BitField, 4, 4),
        AT(HIDP_BUTTON_CAPS, LinkCollection, 6, 6),
        AT(HIDP_BUTTON_CAPS, LinkUsage, 8, 8),
        AT(HIDP_BUTTON_CAPS, LinkUsagePage, 10, 10),
        AT(HIDP_BUTTON_CAPS, IsRange, 12, 12),
        AT(HIDP_BUTTON_CAPS, IsAbsolute, 15, 15),
        AT(HIDP_BUTTON_CAPS, Range.UsageMin, 56, 56),
        AT(HIDP_BUTTON_CAPS, Range.UsageMax, 58, 58),
        AT(HIDP_BUTTON_CAPS, Range.DataIndexMax, 70, 70),
        AT(HIDP_BUTTON_CAPS, NotRange.Usage, 56, 56),
        AT(HIDP_BUTTON_CAPS, NotRange.DataIndex, 68, 68),

        SIZE(HIDP_VALUE_CAPS, 72, 72),
        AT(HIDP_VALUE_CAPS, HasNull, 16, 16),
        AT(HIDP_VALUE_CAPS, BitSize, 18, 18),
        AT(HIDP_VALUE_CAPS, ReportCount, 20, 20),
        AT(HIDP_VALUE_CAPS, UnitsExp, 32, 32),
        AT(HIDP_VALUE_CAPS, Units, 36, 36),
        AT(HIDP_VALUE_CAPS, LogicalMin, 40, 40),
        AT(HIDP_VALUE_CAPS, LogicalMax, 44, 44),
        AT(HIDP_VALUE_CAPS, PhysicalMin, 48, 48),
        AT(HIDP_VALUE_CAPS, PhysicalMax, 52, 52),
        AT(HIDP_VALUE_CAPS, Range.UsageMin, 56, 56),
        AT(HIDP_VALUE_CAPS, NotRange.Usage, 56, 56),
        AT(HIDP_VALUE_CAPS, Range.DataIndexMin, 68, 68),

        SIZE(HIDD_ATTRIBUTES, 12, 12),
        AT(HIDD_ATTRIBUTES, VendorID, 4, 4),
        AT(HIDD_ATTRIBUTES, ProductID, 6, 6),
        AT(HIDD_ATTRIBUTES, VersionNumber, 8, 8),

        // The user context pointer ends the node: its alignment pads 64-bit.
        SIZE(HIDP_LINK_COLLECTION_NODE, 20, 24),
        AT(HIDP_LINK_COLLECTION_NODE, Parent, 4, 4),
        AT(HIDP_LINK_COLLECTION_NODE, NumberOfChildren, 6, 6),
        AT(HIDP_LINK_COLLECTION_NODE, NextSibling, 8, 8),
        AT(HIDP_LINK_COLLECTION_NODE, FirstChild, 10, 10),
        AT(HIDP_LINK_COLLECTION_NODE, UserContext, 16, 16),
    };
    ExpectPlaces(std::begin(places), std::end(places));
}

// The kernel's and the device installation services' records, which hold
// pointer-sized fields: what the library hands to ReadFile, WriteFile,
// CreateFileA and (on Windows) the SetupDi calls.
TEST(RecordLayoutTest, KernelAndDeviceInstallationRecordsMatchThePlatform) {
    const Place places[] = {
        SIZE(GUID, 16, 16),
        AT(GUID, Data2, 4, 4),
        AT(GUID, Data3, 6, 6),
        AT(GUID, Data4, 8, 8),

        SIZE(OVERLAPPED, 20, 32),
        AT(OVERLAPPED, Internal, 0, 0),
        AT(OVERLAPPED, InternalHigh, 4, 8),
        AT(OVERLAPPED, Offset, 8, 16),
        AT(OVERLAPPED, OffsetHigh, 12, 20),
        AT(OVERLAPPED, Pointer, 8, 16),
        AT(OVERLAPPED, hEvent, 16, 24),

        SIZE(SECURITY_ATTRIBUTES, 12, 24),
        AT(SECURITY_ATTRIBUTES, lpSecurityDescriptor, 4, 8),
        AT(SECURITY_ATTRIBUTES, bInheritHandle, 8, 16),

#ifdef _WIN32  // the device installation services are Windows' alone
        SIZE(SP_DEVINFO_DATA, 28, 32),
        AT(SP_DEVINFO_DATA, ClassGuid, 4, 4),
        AT(SP_DEVINFO_DATA, DevInst, 20, 20),
        AT(SP_DEVINFO_DATA, Reserved, 24, 24),

        SIZE(SP_DEVICE_INTERFACE_DATA, 28, 32),
        AT(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid, 4, 4),
        AT(SP_DEVICE_INTERFACE_DATA, Flags, 20, 20),
        AT(SP_DEVICE_INTERFACE_DATA, Reserved, 24, 24),

        // The size its cbSize must hold: the fixed part, one path character
        // included, padded on 64-bit only.
        SIZE(SP_DEVICE_INTERFACE_DETAIL_DATA_A, 5, 8),
        AT(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath, 4, 4),
#endif
    };
    ExpectPlaces(std::begin(places), std::end(places));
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
