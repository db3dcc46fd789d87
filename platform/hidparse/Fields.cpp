// The report field routines: values, scaled values, value arrays, usage lists
// and report initialisation, on reports whose byte 0 is the report ID.
#include "hidparse/HidParse.h"
#include "hidparse/Preparsed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hidport::hidparse {

namespace {

constexpr USHORT kMaxValueBits = 32;

// The report a routine works on, once the common checks have passed.
struct Report {
    const TypeData* type = nullptr;
    unsigned char* bytes = nullptr;
    ULONG length = 0;
};

HIDPARSE_ALWAYS_INLINE NTSTATUS Open(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report, ULONG length,
              Report& out) {
    const Preparsed* p = FromHandle(handle);
    if (!p) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (type < HidP_Input || type > HidP_Feature) return HIDP_STATUS_INVALID_REPORT_TYPE;
    const TypeData& td = p->types[type];
    if (!report || length == 0 || length != td.reportByteLength)
        return HIDP_STATUS_INVALID_REPORT_LENGTH;
    out.type = &td;
    out.bytes = reinterpret_cast<unsigned char*>(report);
    out.length = length;
    return HIDP_STATUS_SUCCESS;
}

bool Fits(const Report& r, std::uint64_t bitOffset, std::uint64_t bits) {
    return bitOffset + bits <= std::uint64_t(r.length) * 8;
}

// Reads `bits` (at most 32) bits from bit `offset` of a report of `length`
// bytes, least significant first; the bits lie inside the report.
HIDPARSE_ALWAYS_INLINE ULONG ReadBits(const unsigned char* bytes, ULONG length, std::uint64_t offset, unsigned bits) {
    if (bits == 0) return 0;
    const std::uint64_t first = offset / 8;
    std::uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (first + sizeof word <= length) {
        std::memcpy(&word, bytes + first, sizeof word);  // one load on a little-endian host
    } else
#endif
    {
        for (std::uint64_t i = first; i < length; ++i) word |= std::uint64_t(bytes[i]) << (8 * (i - first));
    }
    const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
    return static_cast<ULONG>((word >> (offset % 8)) & mask);
}

// Writes the low `bits` (at most 32) bits of `value`; other bits are untouched.
void WriteBits(unsigned char* bytes, std::uint64_t offset, unsigned bits, ULONG value) {
    for (unsigned done = 0; done < bits;) {
        const std::uint64_t at = offset + done;
        const unsigned shift = at % 8;
        const unsigned take = std::min(8 - shift, bits - done);
        const unsigned mask = ((1u << take) - 1) << shift;
        const unsigned chunk = ((value >> done) << shift) & mask;
        bytes[at / 8] = static_cast<unsigned char>((bytes[at / 8] & ~mask) | chunk);
        done += take;
    }
}

// Finds the cap of (page, usage) for a report whose byte 0 is `reportId`.
// A set on a report that names no report yet (byte 0 is 0) takes the first
// field of the usage, whatever its report. USAGE_NOT_FOUND when no report has
// the usage, INCOMPATIBLE_REPORT_ID when only other reports have it.
HIDPARSE_ALWAYS_INLINE NTSTATUS Find(const TypeData& td, USAGE page, USHORT link, USAGE usage,
                                     bool button, UCHAR reportId, bool anyReport,
                                     const Cap*& found) {
    found = nullptr;
    bool other = false;
    USHORT best = 0xFFFF;
    ForEachCap(td, page, usage, [&](USHORT index) {
        const Cap& c = td.caps[index];
        if (c.isButton != button || (link && c.linkCollection != link)) return false;
        if (c.reportId != reportId && !anyReport) {
            other = true;
            return false;
        }
        best = std::min(best, index);
        // Singles come in list order; no range can come earlier than this.
        return index < td.firstRangeCap;
    });
    if (best != 0xFFFF) {
        found = &td.caps[best];
        return HIDP_STATUS_SUCCESS;
    }
    return other ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
}

// Finds the field a set writes.
NTSTATUS FindForSet(const Report& r, USAGE page, USHORT link, USAGE usage, bool button,
                    const Cap*& found) {
    return Find(*r.type, page, link, usage, button, r.bytes[0], r.bytes[0] == 0, found);
}

// After a successful set, byte 0 names the report of the field written.
NTSTATUS Claim(const Report& r, const Cap& c, NTSTATUS s) {
    if (s == HIDP_STATUS_SUCCESS) r.bytes[0] = c.reportId;
    return s;
}

// Where the element of `usage` lies in a value field.
std::uint64_t ValueOffset(const Cap& c, USAGE usage) {
    const ULONG element = c.isRange ? ULONG(usage - c.usageMin) : 0;
    return c.bitOffset + std::uint64_t(element) * c.bitSize;
}

HIDPARSE_ALWAYS_INLINE NTSTATUS ReadValue(const Report& r, const Cap& c, USAGE usage, ULONG& value) {
    const std::uint64_t at = ValueOffset(c, usage);
    if (c.bitSize > kMaxValueBits || !Fits(r, at, c.bitSize)) return HIDP_STATUS_BUFFER_TOO_SMALL;
    value = ReadBits(r.bytes, r.length, at, c.bitSize);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WriteValue(const Report& r, const Cap& c, USAGE usage, ULONG value) {
    const std::uint64_t at = ValueOffset(c, usage);
    if (c.bitSize > kMaxValueBits || !Fits(r, at, c.bitSize)) return HIDP_STATUS_BUFFER_TOO_SMALL;
    WriteBits(r.bytes, at, c.bitSize, value);
    return HIDP_STATUS_SUCCESS;
}

// Sign-extends a raw field when its logical range is signed.
LONG Logical(const Cap& c, ULONG raw) {
    if (c.logicalMin >= 0 || c.bitSize == 0 || c.bitSize >= 32) return static_cast<LONG>(raw);
    const ULONG sign = 1u << (c.bitSize - 1);
    return static_cast<LONG>((raw ^ sign) - sign);
}

bool PhysicalIsLogical(const Cap& c) { return c.physicalMin == 0 && c.physicalMax == 0; }

bool BadRanges(const Cap& c) {
    return c.logicalMin > c.logicalMax || (!PhysicalIsLogical(c) && c.physicalMin > c.physicalMax);
}

// Maps v in [fromMin, fromMax] onto [toMin, toMax] (both ascending), to the
// nearest integer, halves up; an empty source range maps onto toMin.
std::int64_t Scale(std::int64_t v, LONG fromMin, LONG fromMax, LONG toMin, LONG toMax) {
    // Each factor is below 2^32, so the product and the rounding fit 64 bits.
    const auto span = static_cast<std::uint64_t>(std::int64_t(fromMax) - fromMin);
    if (span == 0) return toMin;
    const auto product = static_cast<std::uint64_t>(v - fromMin) *
                         static_cast<std::uint64_t>(std::int64_t(toMax) - toMin);
    return static_cast<std::int64_t>((product + span / 2) / span) + toMin;
}

// The raw value of a null state: one outside the logical range.
ULONG NullValue(const Cap& c) {
    return c.logicalMin > 0 ? 0u : static_cast<ULONG>(c.logicalMax) + 1;
}

// Arrays: a field value selects a usage of the array's usage list, the
// logical minimum the first one (a boot keyboard's value 4 is usage 4).
// `arrayBase` is the 1-based place of a cap's first usage in that list.
ULONG SelectorValue(const Cap& c, USAGE usage) {
    return static_cast<ULONG>(std::int64_t(c.logicalMin) + (c.arrayBase - 1) + (usage - c.usageMin));
}

// The usage a slot value names in cap c's part of the list; usage 0 names
// no control (an empty keyboard slot).
bool ArrayUsage(const Cap& c, ULONG raw, USAGE& usage) {
    const LONG v = Logical(c, raw);
    if (v < c.logicalMin || v > c.logicalMax) return false;
    const std::int64_t at = std::int64_t(v) - c.logicalMin - (c.arrayBase - 1);
    if (at < 0 || at > std::int64_t(c.usageMax) - c.usageMin) return false;
    usage = static_cast<USAGE>(c.usageMin + at);
    return usage != 0;
}

// Whether a slot value names a usage of any cap of the array.
bool SlotInUse(const TypeData& td, const Cap& c, ULONG raw) {
    USAGE usage = 0;
    for (USHORT k = 0; k < c.arrayCaps; ++k)
        if (ArrayUsage(td.caps[c.arrayFirst + k], raw, usage)) return true;
    return false;
}

ULONG ButtonBits(const Cap& c) {
    const ULONG usages = ULONG(c.usageMax) - c.usageMin + 1;
    return std::min<ULONG>(c.reportCount, usages);
}

NTSTATUS SetOrUnset(HIDP_REPORT_TYPE type, USAGE page, USHORT link, PUSAGE list, PULONG length,
                    PHIDP_PREPARSED_DATA handle, PCHAR report, ULONG reportLength, bool set) {
    Report r;
    NTSTATUS s = Open(handle, type, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (!length || (*length && !list)) return HIDP_STATUS_USAGE_NOT_FOUND;
    const ULONG n = *length;
    for (ULONG i = 0; i < n; ++i) {
        const USAGE usage = list[i];
        const Cap* c = nullptr;
        s = set ? FindForSet(r, page, link, usage, true, c)
                : Find(*r.type, page, link, usage, true, r.bytes[0], false, c);
        if (s == HIDP_STATUS_SUCCESS) {
            if (!c->isArray) {
                const ULONG bit = ULONG(usage - c->usageMin);
                const std::uint64_t at = c->bitOffset + std::uint64_t(bit) * c->bitSize;
                if (bit >= ButtonBits(*c) || !Fits(r, at, 1)) {
                    s = HIDP_STATUS_USAGE_NOT_FOUND;
                } else if (set) {
                    WriteBits(r.bytes, at, 1, 1);
                } else if (ReadBits(r.bytes, r.length, at, 1) == 0) {
                    s = HIDP_STATUS_BUTTON_NOT_PRESSED;
                } else {
                    WriteBits(r.bytes, at, 1, 0);
                }
            } else if (c->bitSize > kMaxValueBits ||
                       !Fits(r, c->bitOffset, std::uint64_t(c->bitSize) * c->reportCount)) {
                s = HIDP_STATUS_BUFFER_TOO_SMALL;
            } else {
                const ULONG mask = c->bitSize >= 32 ? ~0u : (1u << c->bitSize) - 1;
                const ULONG value = SelectorValue(*c, usage) & mask;
                std::uint64_t match = ~0ull, empty = ~0ull;
                for (ULONG slot = 0; slot < c->reportCount; ++slot) {
                    const std::uint64_t at = c->bitOffset + std::uint64_t(slot) * c->bitSize;
                    const ULONG v = ReadBits(r.bytes, r.length, at, c->bitSize);
                    if (v == value && match == ~0ull) match = at;
                    if (empty == ~0ull && !SlotInUse(*r.type, *c, v)) empty = at;
                }
                if (set) {
                    if (match == ~0ull) {
                        if (empty == ~0ull) s = HIDP_STATUS_BUFFER_TOO_SMALL;
                        else WriteBits(r.bytes, empty, c->bitSize, value);
                    }
                } else if (match == ~0ull) {
                    s = HIDP_STATUS_BUTTON_NOT_PRESSED;
                } else {
                    WriteBits(r.bytes, match, c->bitSize, 0);
                }
            }
        }
        if (s != HIDP_STATUS_SUCCESS) {
            *length = i;  // the usage that failed
            return s;
        }
        if (set) Claim(r, *c, s);
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WINAPI HidP_GetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                   USHORT linkCollection, USAGE usage, PULONG usageValue,
                                   PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = nullptr;
    s = Find(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], false, c);
    if (s != HIDP_STATUS_SUCCESS) return s;
    ULONG value = 0;
    s = ReadValue(r, *c, usage, value);
    if (s == HIDP_STATUS_SUCCESS && usageValue) *usageValue = value;
    return s;
}

NTSTATUS WINAPI HidP_SetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                   USHORT linkCollection, USAGE usage, ULONG usageValue,
                                   PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = nullptr;
    s = FindForSet(r, usagePage, linkCollection, usage, false, c);
    if (s != HIDP_STATUS_SUCCESS) return s;
    return Claim(r, *c, WriteValue(r, *c, usage, usageValue));
}

NTSTATUS WINAPI HidP_GetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                         USHORT linkCollection, USAGE usage, PLONG usageValue,
                                         PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                         ULONG reportLength) {
    if (usageValue) *usageValue = 0;
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = nullptr;
    s = Find(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], false, c);
    if (s != HIDP_STATUS_SUCCESS) return s;
    ULONG raw = 0;
    s = ReadValue(r, *c, usage, raw);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (BadRanges(*c)) return HIDP_STATUS_BAD_LOG_PHY_VALUES;
    const LONG v = Logical(*c, raw);
    if (v < c->logicalMin || v > c->logicalMax)
        return c->hasNull ? HIDP_STATUS_NULL : HIDP_STATUS_VALUE_OUT_OF_RANGE;
    const std::int64_t scaled =
        PhysicalIsLogical(*c) ? v : Scale(v, c->logicalMin, c->logicalMax, c->physicalMin, c->physicalMax);
    if (usageValue) *usageValue = static_cast<LONG>(scaled);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_SetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                         USHORT linkCollection, USAGE usage, LONG usageValue,
                                         PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                         ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = nullptr;
    s = FindForSet(r, usagePage, linkCollection, usage, false, c);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (BadRanges(*c)) return HIDP_STATUS_BAD_LOG_PHY_VALUES;
    const bool identity = PhysicalIsLogical(*c);
    const LONG low = identity ? c->logicalMin : c->physicalMin;
    const LONG high = identity ? c->logicalMax : c->physicalMax;
    if (usageValue < low || usageValue > high) {
        if (!c->hasNull) return HIDP_STATUS_VALUE_OUT_OF_RANGE;
        return Claim(r, *c, WriteValue(r, *c, usage, NullValue(*c)));
    }
    const std::int64_t logical =
        identity ? usageValue
                 : Scale(usageValue, c->physicalMin, c->physicalMax, c->logicalMin, c->logicalMax);
    return Claim(r, *c, WriteValue(r, *c, usage, static_cast<ULONG>(static_cast<LONG>(logical))));
}

NTSTATUS WINAPI HidP_GetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                        USHORT linkCollection, USAGE usage, PCHAR usageValue,
                                        USHORT usageValueByteLength,
                                        PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                        ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = nullptr;
    s = Find(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], false, c);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (c->isRange || c->reportCount < 2) return HIDP_STATUS_NOT_VALUE_ARRAY;
    const std::uint64_t bits = std::uint64_t(c->bitSize) * c->reportCount;
    if (!usageValue || usageValueByteLength < (bits + 7) / 8 || !Fits(r, c->bitOffset, bits))
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    auto* out = reinterpret_cast<unsigned char*>(usageValue);
    for (std::uint64_t done = 0; done < bits; done += 8) {
        const auto take = static_cast<unsigned>(std::min<std::uint64_t>(8, bits - done));
        out[done / 8] = static_cast<unsigned char>(ReadBits(r.bytes, r.length, c->bitOffset + done, take));
    }
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_SetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                        USHORT linkCollection, USAGE usage, PCHAR usageValue,
                                        USHORT usageValueByteLength,
                                        PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                        ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = nullptr;
    s = FindForSet(r, usagePage, linkCollection, usage, false, c);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (c->isRange || c->reportCount < 2) return HIDP_STATUS_NOT_VALUE_ARRAY;
    const std::uint64_t bits = std::uint64_t(c->bitSize) * c->reportCount;
    if (!usageValue || usageValueByteLength < (bits + 7) / 8 || !Fits(r, c->bitOffset, bits))
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    const auto* in = reinterpret_cast<const unsigned char*>(usageValue);
    for (std::uint64_t done = 0; done < bits; done += 8) {
        const auto take = static_cast<unsigned>(std::min<std::uint64_t>(8, bits - done));
        WriteBits(r.bytes, c->bitOffset + done, take, in[done / 8]);
    }
    return Claim(r, *c, HIDP_STATUS_SUCCESS);
}

NTSTATUS WINAPI HidP_GetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                               PUSAGE usageList, PULONG usageLength,
                               PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                               ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (!usageLength) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const TypeData& td = *r.type;
    auto page = std::lower_bound(td.buttonPages.begin(), td.buttonPages.end(), usagePage,
                                 [](const PageCaps& pc, USAGE p) { return pc.page < p; });
    const ULONG capacity = usageList ? *usageLength : 0;
    ULONG count = 0;
    bool inReport = false, elsewhere = false;
    auto add = [&](USAGE u) {
        if (count < capacity) usageList[count] = u;
        ++count;
    };
    if (page != td.buttonPages.end() && page->page == usagePage) {
        for (USHORT index : page->caps) {
            const Cap& c = td.caps[index];
            if (linkCollection && c.linkCollection != linkCollection) continue;
            if (c.reportId != r.bytes[0]) {
                elsewhere = true;
                continue;
            }
            inReport = true;
            if (!c.isArray) {
                const ULONG n = ButtonBits(c);
                for (ULONG i = 0; i < n; ++i) {
                    const std::uint64_t at = c.bitOffset + std::uint64_t(i) * c.bitSize;
                    if (Fits(r, at, 1) && ReadBits(r.bytes, r.length, at, 1))
                        add(static_cast<USAGE>(c.usageMin + i));
                }
                continue;
            }
            if (c.bitSize > kMaxValueBits) continue;
            for (ULONG slot = 0; slot < c.reportCount; ++slot) {
                const std::uint64_t at = c.bitOffset + std::uint64_t(slot) * c.bitSize;
                if (!Fits(r, at, c.bitSize)) break;
                USAGE u = 0;
                if (ArrayUsage(c, ReadBits(r.bytes, r.length, at, c.bitSize), u)) add(u);
            }
        }
    }
    if (!inReport) {
        *usageLength = 0;
        return elsewhere ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
    }
    *usageLength = count;
    return count > capacity ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_SetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                               PUSAGE usageList, PULONG usageLength,
                               PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                               ULONG reportLength) {
    return SetOrUnset(reportType, usagePage, linkCollection, usageList, usageLength,
                      preparsedData, report, reportLength, true);
}

NTSTATUS WINAPI HidP_UnsetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                 USHORT linkCollection, PUSAGE usageList, PULONG usageLength,
                                 PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                 ULONG reportLength) {
    return SetOrUnset(reportType, usagePage, linkCollection, usageList, usageLength,
                      preparsedData, report, reportLength, false);
}

NTSTATUS WINAPI HidP_InitializeReportForID(HIDP_REPORT_TYPE reportType, UCHAR reportId,
                                           PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                           ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const auto& ids = r.type->reportIds;
    if (!std::binary_search(ids.begin(), ids.end(), reportId))
        return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
    std::memset(r.bytes, 0, r.length);
    r.bytes[0] = reportId;
    // Values with a null state start null; everything else starts at zero.
    for (const Cap& c : r.type->caps) {
        if (c.reportId != reportId || c.isButton || !c.hasNull || c.bitSize > kMaxValueBits) continue;
        const ULONG elements = c.isRange ? ULONG(c.usageMax) - c.usageMin + 1 : c.reportCount;
        for (ULONG i = 0; i < std::min<ULONG>(elements, c.reportCount); ++i) {
            const std::uint64_t at = c.bitOffset + std::uint64_t(i) * c.bitSize;
            if (Fits(r, at, c.bitSize)) WriteBits(r.bytes, at, c.bitSize, NullValue(c));
        }
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace hidport::hidparse
