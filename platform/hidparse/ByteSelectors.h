// Byte selectors (ButtonField::kByteSelectors) as a usage list reads them:
// the one vector decoding of the parser, 16 selectors at a time with SSE2 on
// x86, and its scalar twin, which other targets use and the tests compare
// it against. Byte v names usage selectorBase + t, t = (v - selectorSub)
// mod 256, when t <= selectorLast.
#pragma once

#include "hidparse/Bits.h"
#include "hidparse/Preparsed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The vector decoding is built for SSE2 only (HIDPARSE_SSE2_TARGET, in
// Preparsed.h); a caller that inlines it carries that target too.
#if HIDPARSE_SSE2
#include <emmintrin.h>
#endif

namespace hidport::hidparse {

// The usages a usage list call found: stored while they fit, all counted.
struct FoundUsages {
    PUSAGE out;
    ULONG capacity;
    ULONG count;
};

// Lists the usages the byte selectors of f name, one byte at a time. Works
// on copies of what it needs: the list it writes could alias the preparsed
// data for all the compiler knows.
HIDPARSE_ALWAYS_INLINE void ListByteSelectorsScalar(const ReportView& r, const ButtonField& f, FoundUsages& list) {
    const unsigned char* const p = r.bytes + f.bitOffset / 8;
    const ULONG n = f.count;
    const UCHAR sub = f.selectorSub, last = f.selectorLast;
    const USAGE base = f.selectorBase;
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    for (ULONG i = 0; i < n; ++i) {
        const auto t = static_cast<UCHAR>(p[i] - sub);
        if (t > last) continue;
        if (count < capacity) out[count] = static_cast<USAGE>(base + t);
        ++count;
    }
    list.count = count;
}

#if HIDPARSE_SSE2
// The selectors among the bytes of `v` that name a usage, one bit each.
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

// The same with SSE2: with one load when they fit one (ButtonField::window),
// else up to 16 a load, the widest load a report of its length holds; a
// load that would pass the report's end ends there.
HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE void ListByteSelectorsSse2(const ReportView& r, const ButtonField& f,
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
    if (r.length < width) return ListByteSelectorsScalar(r, f, list);  // under 4 bytes: at most 2 selectors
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

// The decoding a usage list uses.
HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE void ListByteSelectors(const ReportView& r, const ButtonField& f,
                                                                   FoundUsages& list) {
#if HIDPARSE_SSE2
    ListByteSelectorsSse2(r, f, list);
#else
    ListByteSelectorsScalar(r, f, list);
#endif
}

// Fits the loads that read all the selectors (or bits) of f inside a report
// of `reportLength` bytes, if any (ButtonField::window); the index calls it
// for every button field.
void FitWindow(ButtonField& f, ULONG reportLength);

}  // namespace hidport::hidparse
