// Usage: the descriptor of one control of one report type, as the platform's
// capability records announce it: a button or range of buttons, a single
// value, or a value array. A plain value record; copy it freely.
#pragma once

#include <hidport/Export.h>
#include <hidport/PlatformTypes.h>

class HIDPORT_API Usage {
public:
    // A button descriptor: one per button capability entry, ranges kept whole.
    // `preparsed` (may be null) gives NumUsages: the most usages of this page
    // that can be on at once in any report type of the device
    // (HidP_MaxUsageListLength, at most one per bit of the type's reports),
    // so that GetUsages can report all of them.
    Usage(const HIDP_BUTTON_CAPS& caps, PHIDP_PREPARSED_DATA preparsed);
    // A value descriptor for the entry's own usage (Range.UsageMin, which is
    // NotRange.Usage for a single value).
    explicit Usage(const HIDP_VALUE_CAPS& caps);
    // A value descriptor for `usage`, one of the usages of a value range.
    Usage(const HIDP_VALUE_CAPS& caps, unsigned short usage);

    Usage& operator=(const Usage& other);
    Usage(const Usage& other) = default;

    bool IsButton() const;      // a button or range of buttons
    bool IsValue() const;       // a single value (false for a value array)
    bool IsValueArray() const;  // a value whose report count makes a byte array

    unsigned short UsagePage() const;
    unsigned int ReportId() const;  // the 8-bit report ID, zero-extended

    // Values: the capability record's logical and physical limits.
    // Buttons: 0.
    int LogicalMin() const;
    int LogicalMax() const;
    int PhysicalMin() const;
    int PhysicalMax() const;

    unsigned short GetUsage() const;  // a value's usage; a button range's first usage
    unsigned short UsageMin() const;  // the same field as GetUsage
    unsigned short UsageMax() const;  // the same field as DataSize
    // Buttons: the last usage of the range (the first for a single button).
    // Value arrays: the byte size of the array. Single values: the byte size
    // of one value (BitSize rounded up to whole bytes).
    unsigned short DataSize() const;
    // Buttons: the capacity GetUsages asks for (see the button constructor).
    // Values and value arrays: the entry's report count.
    unsigned int NumUsages() const;

    // What the capability record says of the field, as read-only views.
    // Values: the bits of one value and how many values the field holds.
    // Buttons: 0 and 0.
    unsigned short BitSize() const;
    unsigned short ReportCount() const;
    // True for absolute data (an axis position), false for relative data (a
    // movement); buttons and values alike.
    bool IsAbsolute() const;
    // Values: true when a value outside the logical range means "no value"
    // (the null state). Buttons: false.
    bool HasNull() const;
    // Values: the unit code of the Unit item (0: none), which applies to the
    // physical range. Buttons: 0.
    unsigned long Units() const;
    // Values: the Unit Exponent item's data as the capability record keeps
    // it, unconverted: the 4-bit two's complement code of the HID standard
    // (0xE for -2, 0x3 for 3), or the item's data as written where a device
    // wrote more than four bits. Buttons: 0.
    unsigned long UnitsExponent() const;
    // The same exponent as a signed power of ten, which a physical value is
    // multiplied by: a code of 0x0 to 0xF read as 4-bit two's complement (0xE:
    // -2); a larger one as the two's complement number of the fewest bytes
    // that hold it (0xFE: -2, as a device that writes the exponent as a
    // signed byte means it). Buttons: 0.
    int UnitsExponentValue() const;
    // The index of the link collection the field is in (0: the top-level one).
    unsigned short LinkCollection() const;
    // True when the capability entry is a range of usages (for a value, one
    // descriptor per usage of it was made).
    bool IsRange() const;

private:
    void Init(const HIDP_VALUE_CAPS& caps, unsigned short usage);

    int kind;
    unsigned short usagePage;
    unsigned int reportId;
    int logicalMin;
    int logicalMax;
    int physicalMin;
    int physicalMax;
    unsigned short usage;
    unsigned short dataSize;
    unsigned int numUsages;
    unsigned short bitSize;
    unsigned short reportCount;
    unsigned long units;
    unsigned long unitsExponent;
    unsigned short linkCollection;
    bool isAbsolute;
    bool hasNull;
    bool isRange;
};
