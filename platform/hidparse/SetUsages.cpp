// HidP_SetUsages and HidP_UnsetUsages: buttons pressed and released, one
// usage at a time, in variable fields (a bit each) and arrays (a selector
// in a slot).
#include "hidparse/HidParse.h"
#include "hidparse/Lookup.h"

#include <algorithm>
#include <cstdint>

namespace hidport::hidparse {

namespace {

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

// The most fields of a (page, report ID) group a usage's lookup scans; a
// larger group takes the index's lookup for each usage.
constexpr USHORT kScannedFields = 8;

// The (page, report ID) group whose fields answer a set or unset of the
// report byte 0 names, or null when the index's lookup must: a group too
// large to scan, or a set into a report that names none yet (byte 0 is 0)
// while other reports have fields of the page, which that set may take.
HIDPARSE_ALWAYS_INLINE const ButtonGroup* GroupToScan(const TypeData& td, USAGE page, UCHAR reportId, bool set) {
    const std::uint32_t key = std::uint32_t(page) << 8 | reportId;
    const ButtonGroup* group = FirstGroupFrom(td, key);
    if (group == td.buttonGroups.end() || group->key != key || group->count > kScannedFields) return nullptr;
    if (set && reportId == 0 && group + 1 != td.buttonGroups.end() && (group + 1)->key >> 8 == page) return nullptr;
    return group;
}

// The field of a usage by the index's lookup, when no scanned group holds
// it: the field of the cap found (in its group, where fields are in list
// order), or null and the status.
HIDPARSE_NOINLINE const ButtonField* FieldByLookup(const ReportView& r, const FieldQuery& q, NTSTATUS& s) {
    USHORT index = 0;
    s = FindField(r, q, index);
    if (s != HIDP_STATUS_SUCCESS) return nullptr;
    const TypeData& td = *r.type;
    const Cap& c = td.caps[index];
    const ButtonGroup& group = *FirstGroupFrom(td, std::uint32_t(c.usagePage) << 8 | c.reportId);
    const ButtonField* first = td.buttons.begin() + group.first;
    return std::lower_bound(first, first + group.count, index,
                            [](const ButtonField& f, USHORT cap) { return f.cap < cap; });
}

// Where an unset may start looking in an array field: after the slots at
// its front known to hold 0, and when the selector is the last one cleared,
// after the slot it was cleared from (no slot before that holds it). A list
// of the usages of a field in the order its usage list gives them (slot
// order, cap by cap) reads each slot about once, not once per usage before
// it. A clear only adds zero slots, so the known ones stay zero.
struct UnsetProgress {
    static constexpr ULONG kNone = ~0u;
    ULONG field = kNone;  // the bit offset of the field of the last usage cleared
    ULONG zeroSlots = 0, lastValue = 0, afterLast = 0;
};

// Sets or clears the selector of one usage in the slots of array field f,
// each slot read by load(slot) and written by store(slot, value).
template <class Load, class Store>
HIDPARSE_ALWAYS_INLINE NTSTATUS ChangeSlots(const ReportView& r, const ButtonField& f, USAGE usage, bool set,
                                            UnsetProgress& progress, Load load, Store store) {
    constexpr ULONG kNone = UnsetProgress::kNone;
    const ULONG value = (f.selectorOf0 + usage) & Mask(f.bitSize);
    const ULONG slots = f.slots;
    ULONG slot = 0;
    if (!set && value != 0 && progress.field == f.bitOffset) {
        while (progress.zeroSlots < slots && load(progress.zeroSlots) == 0) ++progress.zeroSlots;
        slot = std::max(progress.zeroSlots, value == progress.lastValue ? progress.afterLast : 0);
    }
    ULONG match = kNone, empty = kNone;
    for (; slot < slots; ++slot) {
        const ULONG v = load(slot);
        if (v == value) {
            match = slot;  // settles the usage: set already, or the slot to clear
            break;
        }
        // A set may take a slot that names no control, or one that holds 0,
        // as an initialized report holds it (where 0 selects the first usage,
        // an empty report is all 0).
        if (set && empty == kNone && (v == 0 || !SlotInUse(*r.type, r.type->caps[f.cap], v))) empty = slot;
    }
    if (set) {
        if (match != kNone) return HIDP_STATUS_SUCCESS;
        if (empty == kNone) return HIDP_STATUS_BUFFER_TOO_SMALL;
        store(empty, value);
        return HIDP_STATUS_SUCCESS;
    }
    if (match == kNone) return HIDP_STATUS_BUTTON_NOT_PRESSED;
    store(match, 0);
    if (progress.field != f.bitOffset) progress.field = f.bitOffset, progress.zeroSlots = 0;
    progress.lastValue = value;
    progress.afterLast = match + 1;
    return HIDP_STATUS_SUCCESS;
}

// The same, a slot a byte, a part of the word that holds all the slots
// (ButtonField::window), or bits anywhere in the report.
HIDPARSE_ALWAYS_INLINE NTSTATUS ChangeSelector(const ReportView& r, const ButtonField& f, USAGE usage, bool set,
                                               UnsetProgress& progress) {
    // Slots of no bits hold no selector: none to set, none pressed.
    if (f.setKind == ButtonField::kSetNoBits)
        return set ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_BUTTON_NOT_PRESSED;
    if (f.setKind == ButtonField::kSetOutside) return HIDP_STATUS_BUFFER_TOO_SMALL;
    unsigned char* const bytes = r.bytes;
    if (f.setKind == ButtonField::kSetByteSlots) {
        unsigned char* const first = bytes + f.bitOffset / 8;
        return ChangeSlots(
            r, f, usage, set, progress, [first](ULONG slot) { return ULONG(first[slot]); },
            [first](ULONG slot, ULONG v) { first[slot] = static_cast<unsigned char>(v); });
    }
    const unsigned bitSize = f.bitSize;
    if (f.kind == ButtonField::kSelectors && f.windowBytes == 4) {
        unsigned char* const window = bytes + f.window;
        const unsigned shift = f.windowShift;
        const ULONG mask = Mask(bitSize);
        return ChangeSlots(
            r, f, usage, set, progress,
            [=](ULONG slot) { return (LoadWord<std::uint32_t>(window) >> (shift + slot * bitSize)) & mask; },
            [=](ULONG slot, ULONG v) {
                const unsigned to = shift + slot * bitSize;
                const std::uint32_t word = LoadWord<std::uint32_t>(window);
                StoreWord<std::uint32_t>(window, (word & ~(mask << to)) | (v << to));
            });
    }
    const ULONG length = r.length, at = f.bitOffset;
    return ChangeSlots(
        r, f, usage, set, progress, [=](ULONG slot) { return LoadBits(bytes, length, at + slot * bitSize, bitSize); },
        [=](ULONG slot, ULONG v) { StoreBits(bytes, length, at + slot * bitSize, bitSize, v); });
}

// Sets or clears one usage of field f: its bit, or its selector in a slot.
HIDPARSE_ALWAYS_INLINE NTSTATUS Change(const ReportView& r, const ButtonField& f, USAGE usage, bool set,
                                       UnsetProgress& progress) {
    if (f.setKind != ButtonField::kSetBits) return ChangeSelector(r, f, usage, set, progress);
    const ULONG bit = ULONG(usage - f.decode.first);
    if (bit >= f.count) return HIDP_STATUS_USAGE_NOT_FOUND;
    const ULONG at = f.bitOffset + bit;
    unsigned char& byte = r.bytes[at / 8];
    const auto m = static_cast<unsigned char>(1u << (at % 8));
    if (!set && !(byte & m)) return HIDP_STATUS_BUTTON_NOT_PRESSED;
    byte = static_cast<unsigned char>(set ? byte | m : byte & ~m);
    return HIDP_STATUS_SUCCESS;
}

// The field of group g that holds the usage and passes the link filter, or
// null.
HIDPARSE_ALWAYS_INLINE const ButtonField* FieldInGroup(const TypeData& td, const ButtonGroup& g, USAGE usage,
                                                       USHORT link) {
    const ButtonField* f = td.buttons.begin() + g.first;
    const ButtonField* const end = f + g.count;
    while (f != end && !f->Holds(usage, link)) ++f;
    return f != end ? f : nullptr;
}

// Sets or clears list[from..n) one usage at a time, each usage's field from
// the group of the report byte 0 names, else the index's lookup.
HIDPARSE_NOINLINE NTSTATUS SetOrUnsetFrom(const ReportView& r, USAGE page, USHORT link, PUSAGE list, PULONG length,
                                          ULONG from, UnsetProgress& progress, bool set) {
    const TypeData& td = *r.type;
    const ULONG n = *length;
    NTSTATUS s = HIDP_STATUS_SUCCESS;
    // The group of the report byte 0 names; a set names its report in byte 0,
    // so the group is found again when byte 0 changes.
    UCHAR groupReport = r.bytes[0];
    const ButtonGroup* group = GroupToScan(td, page, groupReport, set);
    for (ULONG i = from; i < n; ++i) {
        const USAGE usage = list[i];
        if (r.bytes[0] != groupReport) group = GroupToScan(td, page, groupReport = r.bytes[0], set);
        const ButtonField* f = group ? FieldInGroup(td, *group, usage, link) : nullptr;
        // A field of the group lies in the report byte 0 names already.
        const bool named = f != nullptr;
        if (!f) f = FieldByLookup(r, {page, link, usage, true, set ? FieldQuery::kWrite : FieldQuery::kRead, 0}, s);
        if (f) s = Change(r, *f, usage, set, progress);
        if (s != HIDP_STATUS_SUCCESS) {
            *length = i;  // the usage that failed
            return s;
        }
        if (set && !named) NameReport(r, td.caps[f->cap].reportId);
    }
    return HIDP_STATUS_SUCCESS;
}

// The common case in line: every usage in a field of the group of the report
// byte 0 names (so byte 0 stays); the first that is not, and the rest, go to
// the general loop.
HIDPARSE_ALWAYS_INLINE NTSTATUS SetOrUnset(HIDP_REPORT_TYPE type, USAGE page, USHORT link, PUSAGE list, PULONG length,
                                           PHIDP_PREPARSED_DATA handle, PCHAR report, ULONG reportLength, bool set) {
    ReportView r;
    NTSTATUS s = OpenReport(handle, type, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (!length || (*length && !list)) return HIDP_STATUS_USAGE_NOT_FOUND;
    const TypeData& td = *r.type;
    const ULONG n = *length;
    UnsetProgress progress;
    const ButtonGroup* group = GroupToScan(td, page, r.bytes[0], set);
    if (!group) return SetOrUnsetFrom(r, page, link, list, length, 0, progress, set);
    for (ULONG i = 0; i < n; ++i) {
        const USAGE usage = list[i];
        const ButtonField* f = FieldInGroup(td, *group, usage, link);
        if (!f) return SetOrUnsetFrom(r, page, link, list, length, i, progress, set);
        s = Change(r, *f, usage, set, progress);
        if (s != HIDP_STATUS_SUCCESS) {
            *length = i;  // the usage that failed
            return s;
        }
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
