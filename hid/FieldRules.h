// Rules about a collection's reports and fields that the device model
// follows, and the tool's decoder of parsed descriptors with it.
#pragma once

#include "Platform.h"

#include <algorithm>

namespace hidport::detail {

// The byte length of a report type's reports, byte 0 (the report ID) included.
inline unsigned int ReportByteLength(const HIDP_CAPS& caps, HIDP_REPORT_TYPE type) {
    switch (type) {
    case HidP_Input:
        return caps.InputReportByteLength;
    case HidP_Output:
        return caps.OutputReportByteLength;
    case HidP_Feature:
        return caps.FeatureReportByteLength;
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

}  // namespace hidport::detail
