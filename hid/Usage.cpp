#include <hidport/Usage.h>

#include "FieldRules.h"

#include <algorithm>
#include <cstdint>

namespace {
enum Kind { kButton = 0, kValue = 1, kValueArray = 2 };

// The buffered-bytes flag of a main item's data bits.
constexpr USHORT kBufferedBytes = 0x0100;

unsigned short BytesFor(unsigned int bits) { return static_cast<unsigned short>(bits / 8 + (bits % 8 != 0 ? 1 : 0)); }
}  // namespace

Usage::Usage(const HIDP_BUTTON_CAPS& caps, PHIDP_PREPARSED_DATA preparsed)
    : kind(kButton),
      usagePage(caps.UsagePage),
      reportId(0),
      logicalMin(0),
      logicalMax(0),
      physicalMin(0),
      physicalMax(0),
      usage(caps.Range.UsageMin),
      dataSize(caps.IsRange ? caps.Range.UsageMax : caps.Range.UsageMin),
      numUsages(0),
      bitSize(0),
      reportCount(0),
      units(0),
      unitsExponent(0),
      linkCollection(caps.LinkCollection),
      isAbsolute(caps.IsAbsolute != 0),
      hasNull(false),
      isRange(caps.IsRange != 0) {
    // GetUsages passes NumUsages as the capacity of the list it asks for. The
    // most usages of this page that can be on at once, over the report types,
    // is enough for every report; without preparsed data, the usages of this
    // entry's own range are. Each usage on takes a bit of the report at least
    // (a button, or a selector slot), and the parser's length counts a slot
    // of every array cap of a field: the report's bits bound it too.
    HIDP_CAPS lengths{};
    if (preparsed != nullptr && HidP_GetCaps(preparsed, &lengths) == HIDP_STATUS_SUCCESS) {
        numUsages = hidport::detail::UsageListCapacity(
            lengths, [&](HIDP_REPORT_TYPE type) { return HidP_MaxUsageListLength(type, usagePage, preparsed); });
    } else if (dataSize >= usage) {
        numUsages = static_cast<unsigned int>(dataSize) - usage + 1;
    }
    reportId = caps.ReportID;
}

Usage::Usage(const HIDP_VALUE_CAPS& caps) { Init(caps, caps.Range.UsageMin); }

Usage::Usage(const HIDP_VALUE_CAPS& caps, unsigned short valueUsage) { Init(caps, valueUsage); }

void Usage::Init(const HIDP_VALUE_CAPS& caps, unsigned short valueUsage) {
    kind = kValue;
    usagePage = caps.UsagePage;
    usage = valueUsage;
    reportId = caps.ReportID;
    logicalMin = caps.LogicalMin;
    logicalMax = caps.LogicalMax;
    physicalMin = caps.PhysicalMin;
    physicalMax = caps.PhysicalMax;
    numUsages = caps.ReportCount;
    bitSize = caps.BitSize;
    reportCount = caps.ReportCount;
    units = caps.Units;
    unitsExponent = caps.UnitsExp;
    linkCollection = caps.LinkCollection;
    isAbsolute = caps.IsAbsolute != 0;
    hasNull = caps.HasNull != 0;
    isRange = caps.IsRange != 0;
    dataSize = BytesFor(caps.BitSize);
    if ((caps.BitField & kBufferedBytes) != 0) {
        kind = kValueArray;
        const unsigned int bits = static_cast<unsigned int>(caps.ReportCount) * caps.BitSize;
        dataSize = BytesFor(bits);
    }
}

Usage& Usage::operator=(const Usage& other) = default;

bool Usage::IsButton() const { return kind == kButton; }
bool Usage::IsValue() const { return kind == kValue; }
bool Usage::IsValueArray() const { return kind == kValueArray; }
unsigned short Usage::UsagePage() const { return usagePage; }
unsigned int Usage::ReportId() const { return reportId; }
int Usage::LogicalMin() const { return logicalMin; }
int Usage::LogicalMax() const { return logicalMax; }
int Usage::PhysicalMin() const { return physicalMin; }
int Usage::PhysicalMax() const { return physicalMax; }
unsigned short Usage::GetUsage() const { return usage; }
unsigned short Usage::UsageMin() const { return usage; }
unsigned short Usage::UsageMax() const { return dataSize; }
unsigned short Usage::DataSize() const { return dataSize; }
unsigned int Usage::NumUsages() const { return numUsages; }
unsigned short Usage::BitSize() const { return bitSize; }
unsigned short Usage::ReportCount() const { return reportCount; }
bool Usage::IsAbsolute() const { return isAbsolute; }
bool Usage::HasNull() const { return hasNull; }
unsigned long Usage::Units() const { return units; }
unsigned long Usage::UnitsExponent() const { return unitsExponent; }

int Usage::UnitsExponentValue() const {
    const auto code = static_cast<std::uint32_t>(unitsExponent);
    if (code <= 0xF) return static_cast<int>(code & 0x7) - static_cast<int>(code & 0x8);
    if (code <= 0xFF) return static_cast<std::int8_t>(code);
    if (code <= 0xFFFF) return static_cast<std::int16_t>(code);
    return static_cast<std::int32_t>(code);
}
unsigned short Usage::LinkCollection() const { return linkCollection; }
bool Usage::IsRange() const { return isRange; }
