// hidparse: a HID report descriptor parser and report field codec that answers
// as the Windows HID class library does. Pure code, no OS calls; it builds on
// every platform (on Windows beside the platform's own hid.dll, for comparison).
//
// The HidP_ routines live in namespace hidport::hidparse under their platform
// names and signatures; where the platform has no HID class library,
// platform/Platform.h brings them into the library's scope under those names
// (the library exports none of them). Descriptors are read and written item
// by item through hidparse/DescriptorItems.h.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hidport::hidparse {

// The deepest nesting of collections the parser accepts.
constexpr std::size_t kMaxCollectionDepth = 32;

// Why a descriptor was refused, and where.
struct ParseError {
    NTSTATUS status = HIDP_STATUS_SUCCESS;
    std::size_t offset = 0;  // byte offset of the offending item in the descriptor
    std::string reason;      // one line, for people
};

// The length of one report as the parser lays it out: byte 0 (the report ID,
// or the 0 an unnumbered report is read with) and the fields of that report
// type and ID in its top-level collection, padding included.
struct ReportLength {
    HIDP_REPORT_TYPE type;
    UCHAR reportId;     // 0: the reports are not numbered
    USHORT byteLength;  // byte 0 included
    USHORT collection;  // the top-level collection, from 0 in descriptor order
};

// Parses a report descriptor. On success appends one preparsed data block per
// top-level collection to `collections`, in descriptor order, and returns
// HIDP_STATUS_SUCCESS; each block is the caller's, released with
// FreePreparsedData. On failure appends nothing and fills `error` when given.
// `lengths`, when given, receives the length of every report of every
// collection (on failure: nothing).
NTSTATUS ParseReportDescriptor(const unsigned char* descriptor, std::size_t length,
                               std::vector<PHIDP_PREPARSED_DATA>& collections, ParseError* error = nullptr,
                               std::vector<ReportLength>* lengths = nullptr);

void FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);

// The report IDs a collection uses for a report type, ascending; {0} when its
// reports are not numbered, empty when it has no report of that type.
std::vector<UCHAR> ReportIds(PHIDP_PREPARSED_DATA preparsedData, HIDP_REPORT_TYPE reportType);

// Where the field of each cap of a report type lies, for showing fields as
// the descriptor lays them out (the caps lists hold them in the platform's
// order: a main item's caps in reverse, buttons and values apart). One entry
// per cap of the button caps list (`buttons`) or of the value caps list, in
// that list's order; empty for data that is not the parser's.
struct FieldPlace {
    ULONG bitOffset = 0;    // the cap's first bit in its report, byte 0 (the report ID) included
    ULONG reportCount = 0;  // the Report Count of the cap's main item
    USHORT reportSize = 0;  // its Report Size: the bits of a value or of a selector
    USHORT mainItem = 0;    // the main item, from 0 in descriptor order among the type's main items with caps
    USHORT usageIndex = 0;  // the cap's place among its main item's usages, from 0 in descriptor order
};
std::vector<FieldPlace> FieldPlaces(PHIDP_PREPARSED_DATA preparsedData, HIDP_REPORT_TYPE reportType, bool buttons);

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities);
NTSTATUS WINAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, PHIDP_BUTTON_CAPS buttonCaps, PUSHORT buttonCapsLength,
                                   PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS WINAPI HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                           USAGE usage, PHIDP_BUTTON_CAPS buttonCaps, PUSHORT buttonCapsLength,
                                           PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS WINAPI HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, PHIDP_VALUE_CAPS valueCaps, PUSHORT valueCapsLength,
                                  PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS WINAPI HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                          USAGE usage, PHIDP_VALUE_CAPS valueCaps, PUSHORT valueCapsLength,
                                          PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS WINAPI HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG nodesLength,
                                            PHIDP_PREPARSED_DATA preparsedData);
ULONG WINAPI HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage, PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS WINAPI HidP_GetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, USAGE usage,
                                   PULONG usageValue, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength);
NTSTATUS WINAPI HidP_SetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, USAGE usage,
                                   ULONG usageValue, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength);
NTSTATUS WINAPI HidP_GetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                         USAGE usage, PLONG usageValue, PHIDP_PREPARSED_DATA preparsedData,
                                         PCHAR report, ULONG reportLength);
NTSTATUS WINAPI HidP_SetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                         USAGE usage, LONG usageValue, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                         ULONG reportLength);
NTSTATUS WINAPI HidP_GetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                        USAGE usage, PCHAR usageValue, USHORT usageValueByteLength,
                                        PHIDP_PREPARSED_DATA preparsedData, PCHAR report, ULONG reportLength);
NTSTATUS WINAPI HidP_SetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                        USAGE usage, PCHAR usageValue, USHORT usageValueByteLength,
                                        PHIDP_PREPARSED_DATA preparsedData, PCHAR report, ULONG reportLength);
NTSTATUS WINAPI HidP_GetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, PUSAGE usageList,
                               PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                               ULONG reportLength);
NTSTATUS WINAPI HidP_SetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, PUSAGE usageList,
                               PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                               ULONG reportLength);
NTSTATUS WINAPI HidP_UnsetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, PUSAGE usageList,
                                 PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                 ULONG reportLength);
NTSTATUS WINAPI HidP_InitializeReportForID(HIDP_REPORT_TYPE reportType, UCHAR reportId,
                                           PHIDP_PREPARSED_DATA preparsedData, PCHAR report, ULONG reportLength);

}  // namespace hidport::hidparse
