// The records of the Windows HID class library that hidport's interface
// uses, declared for platforms that have no Windows SDK. Names, field order,
// widths and values follow the platform's documentation, so that code written
// against the SDK compiles against these unchanged.
//
// Everything is declared in namespace hidport::win. The HID class library's
// own names (HIDP_..., HidP_..., HIDD_...) are also brought into the global
// namespace, as the SDK declares them; the general Windows names (DWORD,
// LONG, ULONG, USHORT, UCHAR, BOOLEAN, LPVOID, USAGE) stay in the namespace
// alone, and no macro is defined, so a client may have its own of each.
// The library's other platform records are internal to it.
#pragma once

#include <cstdint>

namespace hidport::win {

// Integer types with the Windows widths (LONG and ULONG are 32 bits, also on
// LP64 hosts).
typedef unsigned char UCHAR;
typedef unsigned char BOOLEAN;
typedef unsigned short USHORT;
typedef std::uint32_t ULONG;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef void* LPVOID;

// ---- HID class library ----------------------------------------------------

typedef USHORT USAGE, *PUSAGE;

typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef enum _HIDP_REPORT_TYPE {
    HidP_Input = 0,
    HidP_Output = 1,
    HidP_Feature = 2,
} HIDP_REPORT_TYPE;

typedef struct _HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

typedef struct _HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

// The usage, string, designator and data index of a capability entry: either
// a range or a single one. NotRange.Usage shares its place with Range.UsageMin.
struct HidpUsageRange {
    USAGE UsageMin, UsageMax;
    USHORT StringMin, StringMax;
    USHORT DesignatorMin, DesignatorMax;
    USHORT DataIndexMin, DataIndexMax;
};
struct HidpUsageSingle {
    USAGE Usage, Reserved1;
    USHORT StringIndex, Reserved2;
    USHORT DesignatorIndex, Reserved3;
    USHORT DataIndex, Reserved4;
};

typedef struct _HIDP_BUTTON_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    ULONG Reserved[10];  // newer SDKs carve ReportCount out of the first
    union {
        HidpUsageRange Range;
        HidpUsageSingle NotRange;
    };
} HIDP_BUTTON_CAPS, *PHIDP_BUTTON_CAPS;

typedef struct _HIDP_VALUE_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    BOOLEAN HasNull;
    UCHAR Reserved;
    USHORT BitSize;
    USHORT ReportCount;
    USHORT Reserved2[5];
    ULONG UnitsExp;
    ULONG Units;
    LONG LogicalMin, LogicalMax;
    LONG PhysicalMin, PhysicalMax;
    union {
        HidpUsageRange Range;
        HidpUsageSingle NotRange;
    };
} HIDP_VALUE_CAPS, *PHIDP_VALUE_CAPS;

}  // namespace hidport::win

using hidport::win::HIDD_ATTRIBUTES;
using hidport::win::HIDP_BUTTON_CAPS;
using hidport::win::HIDP_CAPS;
using hidport::win::HidP_Feature;
using hidport::win::HidP_Input;
using hidport::win::HidP_Output;
using hidport::win::HIDP_REPORT_TYPE;
using hidport::win::HIDP_VALUE_CAPS;
using hidport::win::PHIDD_ATTRIBUTES;
using hidport::win::PHIDP_BUTTON_CAPS;
using hidport::win::PHIDP_CAPS;
using hidport::win::PHIDP_PREPARSED_DATA;
using hidport::win::PHIDP_VALUE_CAPS;
