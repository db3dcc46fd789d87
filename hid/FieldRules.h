// Rules about a collection's reports and fields that the device model
// follows, and the tool's decoder of parsed descriptors with it.
#pragma once

#include <hidport/Usage.h>

#include "Backend.h"

#include <algorithm>
#include <memory>

namespace hidport::detail {

// The byte length of a report type's reports, byte 0 (the report ID) included.
inline unsigned int ReportByteLength(const HIDP_CAPS& caps, HIDP_REPORT_TYPE type) {
    switch (type) {
        case HidP_Input: return caps.InputReportByteLength;
        case HidP_Output: return caps.OutputReportByteLength;
        case HidP_Feature: return caps.FeatureReportByteLength;
    }
    return 0;
}

// The capacity of a list of one page's usages that are on: the most usages
// of the page that can be on at once over the report types
// (`maxListLength(type)`, the parser's HidP_MaxUsageListLength), each
// bounded by the bits of that type's reports, since a usage that is on takes
// a bit at least (a button, or a selector slot).
template <typename MaxListLength>
unsigned int UsageListCapacity(const HIDP_CAPS& lengths, MaxListLength maxListLength) {
    unsigned int capacity = 0;
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        const unsigned int bytes = ReportByteLength(lengths, type);
        const unsigned int bits = bytes > 1 ? 8 * (bytes - 1) : 0;  // byte 0 is the report ID
        capacity = std::max<unsigned int>(capacity, std::min<unsigned int>(maxListLength(type), bits));
    }
    return capacity;
}

// A field's raw bits, sign-extended from its bit size when its logical
// minimum is negative.
inline long SignedFieldValue(unsigned long raw, unsigned int bits, long logicalMin) {
    long long value = static_cast<long long>(raw);
    if (logicalMin < 0 && bits >= 1 && bits <= 32 && ((raw >> (bits - 1)) & 1u) != 0) {
        value -= 1LL << bits;  // the sign bit is set: below zero
    }
    return static_cast<long>(value);
}

// The descriptors of one report type's capability entries, in the device
// model's order: every button entry, one descriptor each (ranges not
// expanded), then every value entry, value ranges expanded into one
// descriptor per usage. Each goes to `append` as it is made. `preparsed` is
// what the button descriptors ask for their usage-list capacity (null: the
// entry's own range).
template <typename Append>
void MakeDescriptors(const HIDP_BUTTON_CAPS* buttons, USHORT buttonCount, const HIDP_VALUE_CAPS* values,
                     USHORT valueCount, PHIDP_PREPARSED_DATA preparsed, Append append) {
    for (USHORT i = 0; i < buttonCount; ++i) {
        append(std::make_unique<Usage>(buttons[i], preparsed));
    }
    for (USHORT i = 0; i < valueCount; ++i) {
        const HIDP_VALUE_CAPS& entry = values[i];
        if (!entry.IsRange) {
            append(std::make_unique<Usage>(entry));
            continue;
        }
        // A 32-bit counter, so that a range ending at 0xFFFF ends there.
        for (unsigned int u = entry.Range.UsageMin; u <= entry.Range.UsageMax; ++u) {
            append(std::make_unique<Usage>(entry, static_cast<unsigned short>(u)));
        }
    }
}

}  // namespace hidport::detail
