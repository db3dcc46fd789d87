// HidP_GetUsages: the usages a report's button fields of one page hold,
// from the (page, report ID) groups the index builds.
#include "hidparse/HidParse.h"
#include "hidparse/Lookup.h"

#include <algorithm>
#include <cstdint>

// x86 decodes byte selectors 16 at a time with SSE2, enabled for these
// routines only (the 32-bit build's baseline is i686); elsewhere the
// general decoding reads one selector at a time.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <emmintrin.h>
#define HIDPARSE_SSE2 1
#define HIDPARSE_SSE2_TARGET __attribute__((target("sse2")))
#else
#define HIDPARSE_SSE2 0
#define HIDPARSE_SSE2_TARGET
#endif

namespace hidport::hidparse {

namespace {

// The usages a usage list call found: stored while they fit, all counted.
struct FoundUsages {
    PUSAGE out;
    ULONG capacity;
    ULONG count;
};

// The word that holds all the selectors of a field (the ButtonField::window
// of kSelectors): four bytes, or the whole of a shorter report.
HIDPARSE_ALWAYS_INLINE std::uint32_t WindowWord(const ReportView& r, const ButtonField& f) {
    return f.windowBytes == 4 ? LoadWord<std::uint32_t>(r.bytes + f.window) : ShortReportWord(r);
}

// Lists the pressed buttons of a variable field, a 32-bit word at a time.
// Works on copies of what it needs: the list it writes could alias the
// preparsed data for all the compiler knows.
HIDPARSE_ALWAYS_INLINE void ListButtons(const ReportView& r, const ButtonField& f, FoundUsages& list) {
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

// Lists the usages an array field's selectors name; on copies, as above.
HIDPARSE_ALWAYS_INLINE void ListSelectors(const ReportView& r, const ButtonField& f, FoundUsages& list) {
    const ULONG bitOffset = f.bitOffset, bitSize = f.bitSize, slots = f.count;
    const bool bytes = f.kind == ButtonField::kByteSelectors;
    const Decoding decode = f.decode;
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    if (!bytes && f.windowBytes) {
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
        const ULONG raw =
            bytes ? r.bytes[bitOffset / 8 + slot] : LoadBits(r.bytes, r.length, bitOffset + slot * bitSize, bitSize);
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

#if HIDPARSE_SSE2
// The selectors among the bytes of `v` that name a usage
// (ButtonField::kByteSelectors), one bit each.
HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE unsigned NamingBytes(__m128i v, __m128i sub, __m128i last) {
    const __m128i t = _mm_sub_epi8(v, sub);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(t, last), last)));
}

// `width` (16, 8 or 4) bytes from p, the rest of the vector zero.
HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE __m128i LoadBytes(const unsigned char* p, ULONG width) {
    if (width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (width == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtsi32_si128(static_cast<int>(LoadWord<std::uint32_t>(p)));
}

// Lists the usages the byte selectors of `hits` name, bit i for p[i]; on
// copies of the list's fields, as above. Returns the new count.
HIDPARSE_ALWAYS_INLINE ULONG ListHits(const unsigned char* p, unsigned hits, UCHAR sub, USAGE base, PUSAGE out,
                                      ULONG capacity, ULONG count) {
    for (; hits; hits &= hits - 1) {
        const unsigned char v = p[LowestBit(hits)];
        if (count < capacity) out[count] = static_cast<USAGE>(base + UCHAR(v - sub));
        ++count;
    }
    return count;
}

// Lists the usages of a field of byte selectors: with one load when they fit
// one (ButtonField::window), else up to 16 a load, the widest load a report
// of its length holds; a load that would pass the report's end ends there.
HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE void ListByteSelectors(const ReportView& r, const ButtonField& f,
                                                                   FoundUsages& list) {
    const UCHAR subByte = f.selectorSub;
    const USAGE base = f.selectorBase;
    const __m128i sub = _mm_set1_epi8(static_cast<char>(subByte));
    const __m128i last = _mm_set1_epi8(static_cast<char>(f.selectorLast));
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    if (f.windowBytes) {
        // Bit i of hits for byte i of the field: from the first load, and
        // from a second one that ends where the field ends (the bytes both
        // read give the same bits).
        const ULONG width = f.windowBytes, n = f.count;
        const unsigned char* const first = r.bytes + f.bitOffset / 8;
        std::uint32_t hits =
            (NamingBytes(LoadBytes(r.bytes + f.window, width), sub, last) & Mask(width)) >> f.windowShift;
        if (n > width)
            hits |= std::uint32_t(NamingBytes(LoadBytes(first + n - width, width), sub, last)) << (n - width);
        list.count = ListHits(first, hits & Mask(n), subByte, base, out, capacity, list.count);
        return;
    }
    const ULONG width = r.length >= 16 ? 16 : r.length >= 8 ? 8 : 4;
    if (r.length < width) return ListSelectors(r, f, list);  // under 4 bytes: at most 2 selectors
    const unsigned char* p = r.bytes + f.bitOffset / 8;
    const unsigned char* const end = r.bytes + r.length;
    ULONG count = list.count;
    for (ULONG left = f.count; left > 0;) {
        const ULONG n = std::min(left, width);
        const unsigned char* at = end - p >= std::ptrdiff_t(width) ? p : end - width;
        const unsigned hits = NamingBytes(LoadBytes(at, width), sub, last) >> (p - at);
        count = ListHits(p, hits & (0xFFFFu >> (16 - n)), subByte, base, out, capacity, count);
        p += n;
        left -= n;
    }
    list.count = count;
}
#endif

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
            if (f.sharers) ListShared(r, f, list);
            else if (f.kind == ButtonField::kBits) ListButtons(r, f, list);
#if HIDPARSE_SSE2
            else if (f.kind == ButtonField::kByteSelectors)
                ListByteSelectors(r, f, list);
#endif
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
