// HidP_SetUsages and HidP_UnsetUsages: buttons pressed and released, one
// usage at a time, in variable fields (a bit each) and arrays (a selector
// in a slot).
#include "hidparse/HidParse.h"
#include "hidparse/Lookup.h"

#include <algorithm>
#include <cstdint>

namespace hidport::hidparse {

namespace {

constexpr USHORT kMaxSelectorBits = 32;

// Arrays: a field value selects a usage of the array's usage list, the
// logical minimum the first one (a boot keyboard's value 4 is usage 4).
// `arrayBase` is the 1-based place of a cap's first usage in that list.
ULONG SelectorValue(const Cap& c, USAGE usage) {
    return static_cast<ULONG>(std::int64_t(c.logicalMin) + (c.arrayBase - 1) + (usage - c.usageMin));
}

// Whether a slot value names a usage of any cap of the array. The caps of
// one array (sharing its logical range) take consecutive selector values in
// usage order, the reverse of the list: only the last one whose values start
// at or below the slot value can name it.
bool SlotInUse(const TypeData& td, const Cap& c, ULONG raw) {
    const std::int64_t base = std::int64_t(c.decode.Logical(raw)) - c.logicalMin + 1;  // as an arrayBase
    auto inUsageOrder = [&](USHORT k) -> const Cap& { return td.caps[c.arrayFirst + c.arrayCaps - 1 - k]; };
    USHORT lo = 0, hi = c.arrayCaps;
    while (lo < hi) {
        const auto mid = static_cast<USHORT>((lo + hi) / 2);
        if (inUsageOrder(mid).arrayBase <= base)
            lo = static_cast<USHORT>(mid + 1);
        else
            hi = mid;
    }
    USAGE usage = 0;
    return lo > 0 && inUsageOrder(static_cast<USHORT>(lo - 1)).decode.Name(raw, usage);
}

ULONG ButtonBits(const Cap& c) {
    const ULONG usages = ULONG(c.usageMax) - c.usageMin + 1;
    return std::min<ULONG>(c.reportCount, usages);
}

NTSTATUS SetOrUnset(HIDP_REPORT_TYPE type, USAGE page, USHORT link, PUSAGE list, PULONG length,
                    PHIDP_PREPARSED_DATA handle, PCHAR report, ULONG reportLength, bool set) {
    ReportView r;
    NTSTATUS s = OpenReport(handle, type, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (!length || (*length && !list)) return HIDP_STATUS_USAGE_NOT_FOUND;
    const ULONG n = *length;
    // Unsetting a usage whose selector is not 0 in the array field at bit
    // `cleared` (the field of the last usage cleared), the slots to look at
    // start after the first `zeroSlots`, which hold 0, and when the selector
    // is the last one cleared, `lastValue`, after the slot it was cleared
    // from: no slot before that holds it. A list of the usages of a field in
    // the order its usage list gives them (slot order, cap by cap) reads
    // each slot about once, not once per usage before it.
    constexpr ULONG kNone = ~0u;
    ULONG cleared = kNone, zeroSlots = 0, lastValue = 0, afterLast = 0;
    for (ULONG i = 0; i < n; ++i) {
        const USAGE usage = list[i];
        USHORT index = 0;
        s = FindField(r, {page, link, usage, true, set ? FieldQuery::kWrite : FieldQuery::kRead, 0}, index);
        const Cap* c = s == HIDP_STATUS_SUCCESS ? &r.type->caps[index] : nullptr;
        if (c) {
            if (!c->isArray) {
                // A variable button field is one bit per usage.
                const ULONG bit = ULONG(usage - c->usageMin);
                const ULONG at = c->bitOffset + bit;
                if (bit >= ButtonBits(*c) || !Fits(r, at, 1)) {
                    s = HIDP_STATUS_USAGE_NOT_FOUND;
                } else if (set) {
                    StoreBits(r.bytes, r.length, at, 1, 1);
                } else if (LoadBits(r.bytes, r.length, at, 1) == 0) {
                    s = HIDP_STATUS_BUTTON_NOT_PRESSED;
                } else {
                    StoreBits(r.bytes, r.length, at, 1, 0);
                }
            } else if (c->bitSize == 0) {
                // Slots of no bits hold no selector: none to set, none pressed.
                s = set ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_BUTTON_NOT_PRESSED;
            } else if (c->bitSize > kMaxSelectorBits || !Fits(r, c->bitOffset, ULONG(c->bitSize) * c->reportCount)) {
                s = HIDP_STATUS_BUFFER_TOO_SMALL;
            } else {
                const ULONG value = SelectorValue(*c, usage) & Mask(c->bitSize);
                ULONG slot = 0;
                if (!set && value != 0 && cleared == c->bitOffset)
                    slot = std::max(zeroSlots, value == lastValue ? afterLast : 0);
                ULONG match = kNone, empty = kNone;
                for (; slot < c->reportCount; ++slot) {
                    const ULONG at = c->bitOffset + slot * c->bitSize;
                    const ULONG v = LoadBits(r.bytes, r.length, at, c->bitSize);
                    if (v == value) {
                        match = at;  // settles the usage: set already, or the slot to clear
                        break;
                    }
                    // A set may take a slot that names no control, or one
                    // that holds 0, as an initialized report holds it (where
                    // 0 selects the first usage, an empty report is all 0).
                    if (empty == kNone && (v == 0 || !SlotInUse(*r.type, *c, v))) empty = at;
                }
                if (set) {
                    if (match == kNone) {
                        if (empty == kNone)
                            s = HIDP_STATUS_BUFFER_TOO_SMALL;
                        else
                            StoreBits(r.bytes, r.length, empty, c->bitSize, value);
                    }
                } else if (match == kNone) {
                    s = HIDP_STATUS_BUTTON_NOT_PRESSED;
                } else {
                    StoreBits(r.bytes, r.length, match, c->bitSize, 0);
                    if (cleared != c->bitOffset) cleared = c->bitOffset, zeroSlots = 0;
                    lastValue = value;
                    afterLast = slot + 1;
                    while (zeroSlots < c->reportCount &&
                           LoadBits(r.bytes, r.length, c->bitOffset + zeroSlots * c->bitSize, c->bitSize) == 0)
                        ++zeroSlots;
                }
            }
        }
        if (s != HIDP_STATUS_SUCCESS) {
            *length = i;  // the usage that failed
            return s;
        }
        if (set) NameReport(r, r.type->caps[index].reportId);
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WINAPI HidP_SetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, PUSAGE usageList,
                               PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                               ULONG reportLength) {
    return SetOrUnset(reportType, usagePage, linkCollection, usageList, usageLength, preparsedData, report,
                      reportLength, true);
}

NTSTATUS WINAPI HidP_UnsetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, PUSAGE usageList,
                                 PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                 ULONG reportLength) {
    return SetOrUnset(reportType, usagePage, linkCollection, usageList, usageLength, preparsedData, report,
                      reportLength, false);
}

}  // namespace hidport::hidparse
