// HidP_GetUsages: the usages a report's button fields of one page hold,
// from the (page, report ID) groups the index builds.
#include "hidparse/ByteSelectors.h"
#include "hidparse/HidParse.h"
#include "hidparse/Lookup.h"

#include <algorithm>
#include <cstdint>

namespace hidport::hidparse {

namespace {

// The word that holds all the selectors of a field (the ButtonField::window
// of kSelectors): four bytes, or the whole of a shorter report.
HIDPARSE_ALWAYS_INLINE std::uint32_t WindowWord(const ReportView& r, const ButtonField& f) {
    return f.windowBytes == 4 ? LoadWord<std::uint32_t>(r.bytes + f.window) : ShortReportWord(r);
}

// Lists the pressed buttons of a variable field whose bits no one word
// holds, a 32-bit word at a time; out of line, as few fields need it. Works
// on copies of what it needs: the list it writes could alias the preparsed
// data for all the compiler knows.
HIDPARSE_NOINLINE void ListWideButtons(const ReportView& r, const ButtonField& f, FoundUsages& list) {
    const ULONG bitOffset = f.bitOffset, n = f.count;
    const USAGE first = f.decode.first;
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    for (ULONG i = 0; i < n; i += 32) {
        for (ULONG w = LoadBits(r.bytes, r.length, bitOffset + i, std::min<ULONG>(32, n - i)); w; w &= w - 1) {
            if (count < capacity) out[count] = static_cast<USAGE>(first + i + LowestBit(w));
            ++count;
        }
    }
    list.count = count;
}

// Lists the pressed buttons of a variable field whose bits fit one word
// (ButtonField::window) with one load, and the bits of the single-bit fields
// after it (ButtonField::sharers, each its own usage, their bits going down)
// with them; on copies, as above.
HIDPARSE_ALWAYS_INLINE void ListButtons(const ReportView& r, const ButtonField& f, FoundUsages& list) {
    if (!f.windowBytes) return ListWideButtons(r, f, list);
    const ULONG sharers = f.sharers;
    const USAGE first = f.decode.first;
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    std::uint32_t w = (WindowWord(r, f) >> f.windowShift) & Mask(f.count + sharers);
    if (sharers) {
        // Bit b of w is the bit of field sharers - b: from the highest, in list order.
        const ButtonField* const lowest = &f + sharers;
        for (; w;) {
            const unsigned bit = HighestBit(w);
            if (count < capacity) out[count] = (lowest - bit)->decode.first;
            ++count;
            w ^= 1u << bit;
        }
    } else {
        for (; w; w &= w - 1) {
            if (count < capacity) out[count] = static_cast<USAGE>(first + LowestBit(w));
            ++count;
        }
    }
    list.count = count;
}

// Lists the usages an array field's selectors name (byte selectors have
// ListByteSelectors); on copies, as above.
HIDPARSE_ALWAYS_INLINE void ListSelectors(const ReportView& r, const ButtonField& f, FoundUsages& list) {
    const ULONG bitOffset = f.bitOffset, bitSize = f.bitSize, slots = f.count;
    const Decoding decode = f.decode;
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    if (f.windowBytes) {
        // All the selectors in one word (ButtonField::window).
        std::uint64_t rest = WindowWord(r, f) >> f.windowShift;
        const ULONG mask = (2u << (bitSize - 1)) - 1;  // bitSize is 1 to 32 here
        for (ULONG slot = 0; slot < slots; ++slot, rest >>= bitSize) {
            USAGE usage = 0;
            if (!decode.Name(static_cast<ULONG>(rest) & mask, usage)) continue;
            if (count < capacity) out[count] = usage;
            ++count;
        }
        list.count = count;
        return;
    }
    for (ULONG slot = 0; slot < slots; ++slot) {
        const ULONG raw = LoadBits(r.bytes, r.length, bitOffset + slot * bitSize, bitSize);
        USAGE usage = 0;
        if (!decode.Name(raw, usage)) continue;
        if (count < capacity) out[count] = usage;
        ++count;
    }
    list.count = count;
}

// Lists the usages the one selector of f names with its decoding and those
// of the fields that share it (ButtonField::sharers), in list order.
HIDPARSE_ALWAYS_INLINE void ListShared(const ReportView& r, const ButtonField& f, FoundUsages& list) {
    const ULONG raw = LoadBits(r.bytes, r.length, f.bitOffset, f.bitSize);
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    for (const ButtonField *k = &f, *end = &f + 1 + f.sharers; k != end; ++k) {
        USAGE usage = 0;
        if (!k->decode.Name(raw, usage)) continue;
        if (count < capacity) out[count] = usage;
        ++count;
    }
    list.count = count;
}

// Whether a button field of the page in another report passes the link
// filter (a usage list of this report then fails with INCOMPATIBLE_REPORT_ID).
bool ElsewhereOnPage(const TypeData& td, USAGE page, USHORT link, UCHAR reportId) {
    const ButtonGroup *group = nullptr, *last = nullptr;
    PageGroups(td, page, group, last);
    for (; group != last; ++group) {
        if ((group->key & 0xFF) == reportId) continue;
        for (USHORT k = 0; k < group->count; ++k)
            if (!link || td.buttons[group->first + k].link == link) return true;
    }
    return false;
}

}  // namespace

HIDPARSE_SSE2_TARGET NTSTATUS WINAPI HidP_GetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                                    PUSAGE usageList, PULONG usageLength,
                                                    PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                                    ULONG reportLength) {
    ReportView r;
    NTSTATUS s = OpenReport(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (!usageLength) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const TypeData& td = *r.type;
    FoundUsages list{usageList, usageList ? *usageLength : 0, 0};
    // The group of this page and report: its fields in list order.
    const std::uint32_t key = std::uint32_t(usagePage) << 8 | r.bytes[0];
    const ButtonGroup* group = FirstGroupFrom(td, key);
    bool inReport = false;
    if (group != td.buttonGroups.end() && group->key == key) {
        const ButtonField* const end = td.buttons.begin() + group->first + group->count;
        for (const ButtonField* next = td.buttons.begin() + group->first; next != end; next += 1 + next->sharers) {
            const ButtonField& f = *next;
            if (linkCollection && f.link != linkCollection) continue;
            inReport = true;
            if (f.kind == ButtonField::kBits)
                ListButtons(r, f, list);
            else if (f.sharers)
                ListShared(r, f, list);
            else if (f.kind == ButtonField::kByteSelectors)
                ListByteSelectors(r, f, list);
            else
                ListSelectors(r, f, list);
        }
    }
    if (!inReport) {
        *usageLength = 0;
        return ElsewhereOnPage(td, usagePage, linkCollection, r.bytes[0]) ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID
                                                                          : HIDP_STATUS_USAGE_NOT_FOUND;
    }
    *usageLength = list.count;
    return list.count > list.capacity ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

}  // namespace hidport::hidparse
