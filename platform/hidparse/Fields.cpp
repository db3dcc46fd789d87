// The report field routines: values, scaled values, value arrays, usage lists
// and report initialisation, on reports whose byte 0 is the report ID.
#include "hidparse/HidParse.h"
#include "hidparse/Preparsed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// x86 decodes byte selectors 16 at a time and copies value arrays with SSE2,
// enabled for those routines only (the 32-bit build's baseline is i686);
// elsewhere one selector at a time and word copies.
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

// Whether `bits` bits from bit `at` lie inside the report (a report is under
// 64 KiB, so its bit count fits 32 bits).
HIDPARSE_ALWAYS_INLINE bool Fits(const Report& r, ULONG at, ULONG bits) {
    const ULONG size = r.length * 8;
    return bits <= size && at <= size - bits;
}

// Little-endian words at any byte address.
template <class Word>
HIDPARSE_ALWAYS_INLINE Word LoadWord(const unsigned char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = sizeof w == 4 ? Word(__builtin_bswap32(std::uint32_t(w))) : Word(__builtin_bswap64(w));
#endif
    return w;
}

template <class Word>
HIDPARSE_ALWAYS_INLINE void StoreWord(unsigned char* p, Word w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = sizeof w == 4 ? Word(__builtin_bswap32(std::uint32_t(w))) : Word(__builtin_bswap64(w));
#endif
    std::memcpy(p, &w, sizeof w);
}

// The low `bits` (at most 32) bits set.
HIDPARSE_ALWAYS_INLINE ULONG Mask(unsigned bits) { return bits ? ~0u >> (32 - bits) : 0; }

// Reads `bits` (at most 32) bits from bit `at` of a report of `length` bytes,
// least significant first; the bits lie inside the report. One 32-bit load
// when the field fits one, else one 64-bit load, else (at the end of a short
// report) byte by byte.
HIDPARSE_ALWAYS_INLINE ULONG LoadBits(const unsigned char* bytes, ULONG length, ULONG at, unsigned bits) {
    const ULONG byte = at / 8;
    const unsigned shift = at % 8;
    if (shift + bits <= 32 && byte + 4 <= length)
        return (LoadWord<std::uint32_t>(bytes + byte) >> shift) & Mask(bits);
    std::uint64_t word = 0;
    if (byte + 8 <= length) {
        word = LoadWord<std::uint64_t>(bytes + byte);
    } else {
        for (ULONG i = byte; i < length; ++i) word |= std::uint64_t(bytes[i]) << (8 * (i - byte));
    }
    return static_cast<ULONG>(word >> shift) & Mask(bits);
}

// Writes the low `bits` (at most 32) bits of `value` at bit `at`, the same
// way; the other bits are untouched.
HIDPARSE_ALWAYS_INLINE void StoreBits(unsigned char* bytes, ULONG length, ULONG at, unsigned bits, ULONG value) {
    const ULONG byte = at / 8;
    const unsigned shift = at % 8;
    if (shift + bits <= 32 && byte + 4 <= length) {
        const std::uint32_t mask = Mask(bits) << shift;
        const auto word = LoadWord<std::uint32_t>(bytes + byte);
        StoreWord<std::uint32_t>(bytes + byte, (word & ~mask) | ((value << shift) & mask));
        return;
    }
    const std::uint64_t mask = std::uint64_t(Mask(bits)) << shift;
    const std::uint64_t put = (std::uint64_t(value) << shift) & mask;
    if (byte + 8 <= length) {
        const auto word = LoadWord<std::uint64_t>(bytes + byte);
        StoreWord<std::uint64_t>(bytes + byte, (word & ~mask) | put);
        return;
    }
    for (ULONG i = byte; i < length && (mask >> (8 * (i - byte))) != 0; ++i) {
        const auto m = static_cast<unsigned char>(mask >> (8 * (i - byte)));
        const auto v = static_cast<unsigned char>(put >> (8 * (i - byte)));
        bytes[i] = static_cast<unsigned char>((bytes[i] & ~m) | v);
    }
}

// Copies n bytes as memmove does (the buffers may overlap): up to 32 bytes
// with two loads, of 16 bytes with SSE2, or of 8, 4 or 1 byte, that overlap
// in the middle, both before the stores; longer ones 16 bytes at a time
// (else a word at a time). Value arrays are short, and a call into the C
// library costs more than the copy.
template <class Word>
HIDPARSE_ALWAYS_INLINE void CopyTwoWords(unsigned char* to, const unsigned char* from, ULONG n) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE void CopyBytes(unsigned char* to, const unsigned char* from, ULONG n) {
#if HIDPARSE_SSE2
    constexpr ULONG kChunk = 16;
    if (n >= 16 && n <= 32) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
        return;
    }
#else
    constexpr ULONG kChunk = 4;
#endif
    if (n > 2 * kChunk) {
        if (to < from + n && from < to + n) {
            std::memmove(to, from, n);
            return;
        }
        for (ULONG i = 0;; i += kChunk) {
            const ULONG at = std::min(i, n - kChunk);
#if HIDPARSE_SSE2
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
#else
            StoreWord<std::uint32_t>(to + at, LoadWord<std::uint32_t>(from + at));
#endif
            if (at == n - kChunk) return;
        }
    }
    if (n >= 8) return CopyTwoWords<std::uint64_t>(to, from, n);
    if (n >= 4) return CopyTwoWords<std::uint32_t>(to, from, n);
    if (n == 0) return;
    const unsigned char first = from[0], mid = from[n / 2], last = from[n - 1];  // all of 1 to 3 bytes
    to[0] = first, to[n / 2] = mid, to[n - 1] = last;
}

// The index of the lowest set bit of a non-zero word.
inline unsigned LowestBit(std::uint32_t w) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(w));
#else
    unsigned n = 0;
    for (; !(w & 1); w >>= 1) ++n;
    return n;
#endif
}

// Whether cap c answers a lookup with these filters.
HIDPARSE_ALWAYS_INLINE bool Matches(const Cap& c, bool button, USHORT link) {
    return c.isButton == button && (!link || c.linkCollection == link);
}

// The full lookup: every cap that holds the usage, the one earliest in the list.
NTSTATUS FindAny(const TypeData& td, USAGE page, USHORT link, USAGE usage, bool button,
                 UCHAR reportId, bool anyReport, USHORT& found) {
    bool other = false;
    USHORT best = 0xFFFF;
    ForEachCap(td, page, usage, [&](USHORT index) {
        const Cap& c = td.caps[index];
        if (!Matches(c, button, link)) return false;
        if (c.reportId != reportId && !anyReport) {
            other = true;
            return false;
        }
        best = std::min(best, index);
        // Singles come in list order; no range can come earlier than this.
        return index < td.firstRangeCap;
    });
    if (best != 0xFFFF) {
        found = best;
        return HIDP_STATUS_SUCCESS;
    }
    return other ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
}

// The slot of the first single cap of the usage in the report whose byte 0
// is `reportId` (any report: the first cap of the usage), or null. One probe:
// of the table by (usage, report ID), or for any report of the table by
// usage (reportId is then 0, so the hash is the same).
HIDPARSE_ALWAYS_INLINE const UsageSlot* FirstOfUsage(const TypeData& td, USAGE page, USAGE usage, ULONG reportId,
                                                     bool anyReport) {
    const std::uint32_t key = UsageKey(page, usage);
    return Probe(anyReport ? td.slots : td.reportSlots, anyReport ? td.slotBits : td.reportSlotBits,
                 anyReport ? td.slotMask : td.reportSlotMask, ReportHash(key, reportId), key,
                 [=](const UsageSlot& s) { return anyReport || s.access.reportId == reportId; });
}

// The common lookup: that slot, when its cap passes the filters and no
// range that holds the usage comes before it in the list; null when the
// full lookup must answer.
HIDPARSE_ALWAYS_INLINE const UsageSlot* FirstSingle(const TypeData& td, USAGE page, USHORT link, USAGE usage,
                                                    bool button, ULONG reportId, bool anyReport) {
    const UsageSlot* slot = FirstOfUsage(td, page, usage, reportId, anyReport);
    if (!slot || slot->cap >= slot->rangeCap) return nullptr;
    const FieldAccess& a = slot->access;
    const bool pass = (a.flags & FieldAccess::kButton) == (button ? FieldAccess::kButton : 0) && (!link || a.link == link);
    return pass ? slot : nullptr;
}

// The common lookup of the value routines: the access record of the slot
// when it answers by itself (FieldAccess::kQuick, with the flags `need`) and
// passes the link filter; null when the full lookup must answer.
HIDPARSE_ALWAYS_INLINE const FieldAccess* QuickValue(const TypeData& td, USAGE page, USHORT link, USAGE usage,
                                                     ULONG reportId, bool anyReport, UCHAR need) {
    const UsageSlot* slot = FirstOfUsage(td, page, usage, reportId, anyReport);
    if (!slot) return nullptr;
    const FieldAccess& a = slot->access;
    need |= FieldAccess::kQuick;
    return (a.flags & need) == need && (!link || a.link == link) ? &a : nullptr;
}

// Finds the cap of (page, usage) for a report whose byte 0 is `reportId`.
// A set on a report that names no report yet (byte 0 is 0) takes the first
// field of the usage, whatever its report. USAGE_NOT_FOUND when no report has
// the usage, INCOMPATIBLE_REPORT_ID when only other reports have it.
HIDPARSE_ALWAYS_INLINE NTSTATUS Find(const TypeData& td, USAGE page, USHORT link, USAGE usage,
                                     bool button, UCHAR reportId, bool anyReport,
                                     USHORT& found) {
    if (const UsageSlot* slot = FirstSingle(td, page, link, usage, button, reportId, anyReport)) {
        found = slot->cap;
        return HIDP_STATUS_SUCCESS;
    }
    return FindAny(td, page, link, usage, button, reportId, anyReport, found);
}

// Finds the field a set writes.
HIDPARSE_ALWAYS_INLINE NTSTATUS FindForSet(const Report& r, USAGE page, USHORT link, USAGE usage,
                                           bool button, USHORT& found) {
    return Find(*r.type, page, link, usage, button, r.bytes[0], r.bytes[0] == 0, found);
}

// Opens the report and finds the value field of (page, usage) that a read,
// or with `forSet` a write, takes.
HIDPARSE_ALWAYS_INLINE NTSTATUS OpenValue(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                          ULONG length, USAGE page, USHORT link, USAGE usage, bool forSet,
                                          Report& r, USHORT& index) {
    const NTSTATUS s = Open(handle, type, report, length, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    return forSet ? FindForSet(r, page, link, usage, false, index)
                  : Find(*r.type, page, link, usage, false, r.bytes[0], false, index);
}

// After a successful set, byte 0 names the report of the field written.
HIDPARSE_ALWAYS_INLINE NTSTATUS Claim(const Report& r, USHORT index, NTSTATUS s) {
    if (s == HIDP_STATUS_SUCCESS) r.bytes[0] = r.type->access[index].reportId;
    return s;
}

// Where the element of `usage` lies in a value field of at most 32 bits, or
// why it cannot be had: the usages of a range past its report count name no
// element (they are discarded), and the element must lie inside the report.
HIDPARSE_ALWAYS_INLINE NTSTATUS Locate(const Report& r, const Cap& c, USAGE usage, ULONG& at) {
    if (c.bitSize > kMaxValueBits) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const ULONG element = c.isRange ? ULONG(usage - c.usageMin) : 0;
    if (element >= c.reportCount) return HIDP_STATUS_USAGE_NOT_FOUND;
    at = c.bitOffset + element * c.bitSize;
    return Fits(r, at, c.bitSize) ? HIDP_STATUS_SUCCESS : HIDP_STATUS_BUFFER_TOO_SMALL;
}

// A report of 1 to 3 bytes as a word, byte 0 lowest: bytes 0, length / 2
// and length - 1 are all of them.
HIDPARSE_ALWAYS_INLINE std::uint32_t ShortReportWord(const Report& r) {
    const ULONG mid = r.length / 2, last = r.length - 1;
    return r.bytes[0] | std::uint32_t(r.bytes[mid]) << (8 * mid) | std::uint32_t(r.bytes[last]) << (8 * last);
}

// The word of a one-load access (FieldAccess::kOneLoad): four bytes, or the
// whole of a shorter report.
HIDPARSE_ALWAYS_INLINE std::uint32_t LoadAccessWord(const Report& r, const FieldAccess& a) {
    return a.flags & FieldAccess::kShort ? ShortReportWord(r) : LoadWord<std::uint32_t>(r.bytes + a.byte);
}

HIDPARSE_ALWAYS_INLINE void StoreAccessWord(const Report& r, const FieldAccess& a, std::uint32_t word) {
    if (!(a.flags & FieldAccess::kShort)) return StoreWord<std::uint32_t>(r.bytes + a.byte, word);
    for (ULONG i = 0; i < r.length; ++i) r.bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

// A single value that one load reaches.
HIDPARSE_ALWAYS_INLINE ULONG LoadOne(const Report& r, const FieldAccess& a) {
    return (LoadAccessWord(r, a) >> a.shift) & a.mask;
}

HIDPARSE_ALWAYS_INLINE void StoreOne(const Report& r, const FieldAccess& a, ULONG value) {
    const std::uint32_t mask = a.mask << a.shift;
    StoreAccessWord(r, a, (LoadAccessWord(r, a) & ~mask) | ((value << a.shift) & mask));
}

// Reads the value of `usage` in the field of cap `index`.
HIDPARSE_ALWAYS_INLINE NTSTATUS ReadValue(const Report& r, USHORT index, USAGE usage, ULONG& value) {
    const FieldAccess& a = r.type->access[index];
    if (a.flags & FieldAccess::kOneLoad) {
        value = LoadOne(r, a);
        return HIDP_STATUS_SUCCESS;
    }
    const Cap& c = r.type->caps[index];
    ULONG at = 0;
    const NTSTATUS s = Locate(r, c, usage, at);
    if (s != HIDP_STATUS_SUCCESS) return s;
    value = LoadBits(r.bytes, r.length, at, c.bitSize);
    return HIDP_STATUS_SUCCESS;
}

// Writes the value of `usage` in the field of cap `index`; other bits stay.
HIDPARSE_ALWAYS_INLINE NTSTATUS WriteValue(const Report& r, USHORT index, USAGE usage, ULONG value) {
    const FieldAccess& a = r.type->access[index];
    if (a.flags & FieldAccess::kOneLoad) {
        StoreOne(r, a, value);
        return HIDP_STATUS_SUCCESS;
    }
    const Cap& c = r.type->caps[index];
    ULONG at = 0;
    const NTSTATUS s = Locate(r, c, usage, at);
    if (s != HIDP_STATUS_SUCCESS) return s;
    StoreBits(r.bytes, r.length, at, c.bitSize, value);
    return HIDP_STATUS_SUCCESS;
}

// Sign-extends a raw field when its logical range is signed.
HIDPARSE_ALWAYS_INLINE LONG Logical(const Cap& c, ULONG raw) {
    return c.decode.Logical(raw);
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

// HidP_GetUsageValue, HidP_SetUsageValue and HidP_GetUsageValueArray when
// the common lookup does not answer: out of line and with the routine's own
// arguments, so that the common path jumps here and keeps nothing for later.
HIDPARSE_NOINLINE NTSTATUS GetValueFully(HIDP_REPORT_TYPE type, USAGE page, USHORT link, USAGE usage,
                                                PULONG out, PHIDP_PREPARSED_DATA handle, PCHAR report,
                                                ULONG length) {
    Report r;
    USHORT index = 0;
    NTSTATUS s = OpenValue(handle, type, report, length, page, link, usage, false, r, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    ULONG value = 0;
    s = ReadValue(r, index, usage, value);
    if (s == HIDP_STATUS_SUCCESS && out) *out = value;
    return s;
}

HIDPARSE_NOINLINE NTSTATUS SetValueFully(HIDP_REPORT_TYPE type, USAGE page, USHORT link, USAGE usage,
                                                ULONG value, PHIDP_PREPARSED_DATA handle, PCHAR report,
                                                ULONG length) {
    Report r;
    USHORT index = 0;
    NTSTATUS s = OpenValue(handle, type, report, length, page, link, usage, true, r, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    return Claim(r, index, WriteValue(r, index, usage, value));
}

// Whether a slot value names a usage of any cap of the array. The caps of
// one array (sharing its logical range) take consecutive selector values in
// usage order, the reverse of the list: only the last one whose values start
// at or below the slot value can name it.
bool SlotInUse(const TypeData& td, const Cap& c, ULONG raw) {
    const std::int64_t base = std::int64_t(Logical(c, raw)) - c.logicalMin + 1;  // as an arrayBase
    auto inUsageOrder = [&](USHORT k) -> const Cap& { return td.caps[c.arrayFirst + c.arrayCaps - 1 - k]; };
    USHORT lo = 0, hi = c.arrayCaps;
    while (lo < hi) {
        const auto mid = static_cast<USHORT>((lo + hi) / 2);
        if (inUsageOrder(mid).arrayBase <= base) lo = static_cast<USHORT>(mid + 1);
        else hi = mid;
    }
    USAGE usage = 0;
    return lo > 0 && inUsageOrder(static_cast<USHORT>(lo - 1)).decode.Name(raw, usage);
}

// Checks a value array call: the field is an array of values and the
// caller's buffer holds all of it; `bits` is its size.
NTSTATUS CheckArray(const Report& r, const Cap& c, PCHAR buffer, USHORT bufferLength, ULONG& bits) {
    if (c.isRange || c.reportCount < 2) return HIDP_STATUS_NOT_VALUE_ARRAY;
    bits = ULONG(c.bitSize) * c.reportCount;  // below 2^32
    if (!buffer || bufferLength < (std::uint64_t(bits) + 7) / 8 || !Fits(r, c.bitOffset, bits))
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    return HIDP_STATUS_SUCCESS;
}

HIDPARSE_SSE2_TARGET HIDPARSE_NOINLINE NTSTATUS GetValueArrayFully(HIDP_REPORT_TYPE type, USAGE page, USHORT link, USAGE usage,
                                                     PCHAR buffer, USHORT bufferLength,
                                                     PHIDP_PREPARSED_DATA handle, PCHAR report, ULONG length) {
    Report r;
    USHORT index = 0;
    NTSTATUS s = OpenValue(handle, type, report, length, page, link, usage, false, r, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = &r.type->caps[index];
    ULONG bits = 0;
    s = CheckArray(r, *c, buffer, bufferLength, bits);
    if (s != HIDP_STATUS_SUCCESS) return s;
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    ULONG done = 0;
    if (c->bitOffset % 8 == 0) {
        done = bits / 8 * 8;
        CopyBytes(out, r.bytes + c->bitOffset / 8, bits / 8);
    }
    for (; done < bits; done += 8)
        out[done / 8] = static_cast<unsigned char>(
            LoadBits(r.bytes, r.length, c->bitOffset + done, std::min<ULONG>(8, bits - done)));
    return HIDP_STATUS_SUCCESS;
}

ULONG ButtonBits(const Cap& c) {
    const ULONG usages = ULONG(c.usageMax) - c.usageMin + 1;
    return std::min<ULONG>(c.reportCount, usages);
}

// The usages a usage list call found: stored while they fit, all counted.
struct UsageList {
    PUSAGE out;
    ULONG capacity;
    ULONG count;
};

// The word that holds all the selectors of a field (the ButtonField::window
// of kSelectors): four bytes, or the whole of a shorter report.
HIDPARSE_ALWAYS_INLINE std::uint32_t WindowWord(const Report& r, const ButtonField& f) {
    return f.windowBytes == 4 ? LoadWord<std::uint32_t>(r.bytes + f.window) : ShortReportWord(r);
}

// Lists the pressed buttons of a variable field, a 32-bit word at a time.
// Works on copies of what it needs: the list it writes could alias the
// preparsed data for all the compiler knows.
HIDPARSE_ALWAYS_INLINE void ListButtons(const Report& r, const ButtonField& f, UsageList& list) {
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
HIDPARSE_ALWAYS_INLINE void ListSelectors(const Report& r, const ButtonField& f, UsageList& list) {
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
        const ULONG raw = bytes ? r.bytes[bitOffset / 8 + slot] : LoadBits(r.bytes, r.length, bitOffset + slot * bitSize, bitSize);
        USAGE usage = 0;
        if (!decode.Name(raw, usage)) continue;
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
HIDPARSE_SSE2_TARGET HIDPARSE_ALWAYS_INLINE void ListByteSelectors(const Report& r, const ButtonField& f,
                                                                   UsageList& list) {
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
        std::uint32_t hits = (NamingBytes(LoadBytes(r.bytes + f.window, width), sub, last) & Mask(width)) >>
                             f.windowShift;
        if (n > width) hits |= std::uint32_t(NamingBytes(LoadBytes(first + n - width, width), sub, last)) << (n - width);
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

NTSTATUS SetOrUnset(HIDP_REPORT_TYPE type, USAGE page, USHORT link, PUSAGE list, PULONG length,
                    PHIDP_PREPARSED_DATA handle, PCHAR report, ULONG reportLength, bool set) {
    Report r;
    NTSTATUS s = Open(handle, type, report, reportLength, r);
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
        s = set ? FindForSet(r, page, link, usage, true, index)
                : Find(*r.type, page, link, usage, true, r.bytes[0], false, index);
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
            } else if (c->bitSize > kMaxValueBits || !Fits(r, c->bitOffset, ULONG(c->bitSize) * c->reportCount)) {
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
                        if (empty == kNone) s = HIDP_STATUS_BUFFER_TOO_SMALL;
                        else StoreBits(r.bytes, r.length, empty, c->bitSize, value);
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
        if (set) r.bytes[0] = c->reportId;  // the report of the field written
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WINAPI HidP_GetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                   USHORT linkCollection, USAGE usage, PULONG usageValue,
                                   PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    Report r;
    if (Open(preparsedData, reportType, report, reportLength, r) == HIDP_STATUS_SUCCESS) {
        const FieldAccess* quick = QuickValue(*r.type, usagePage, linkCollection, usage, r.bytes[0], false, 0);
        if (quick) {
            if (usageValue) *usageValue = LoadOne(r, *quick);
            return HIDP_STATUS_SUCCESS;
        }
    }
    return GetValueFully(reportType, usagePage, linkCollection, usage, usageValue, preparsedData, report,
                         reportLength);
}

NTSTATUS WINAPI HidP_SetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                   USHORT linkCollection, USAGE usage, ULONG usageValue,
                                   PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    Report r;
    if (Open(preparsedData, reportType, report, reportLength, r) == HIDP_STATUS_SUCCESS) {
        const UCHAR id = r.bytes[0];
        // Byte 0 names the report, or no report yet: the first field of the usage.
        const FieldAccess* quick = id ? QuickValue(*r.type, usagePage, linkCollection, usage, id, false, 0)
                                      : QuickValue(*r.type, usagePage, linkCollection, usage, 0, true, 0);
        if (quick) {
            StoreOne(r, *quick, usageValue);
            // Byte 0 names the report of the field written; when it does
            // already, no store (a later load across it need not wait).
            if (id != quick->reportId) r.bytes[0] = quick->reportId;
            return HIDP_STATUS_SUCCESS;
        }
    }
    return SetValueFully(reportType, usagePage, linkCollection, usage, usageValue, preparsedData, report,
                         reportLength);
}

NTSTATUS WINAPI HidP_GetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                         USHORT linkCollection, USAGE usage, PLONG usageValue,
                                         PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                         ULONG reportLength) {
    if (usageValue) *usageValue = 0;
    Report r;
    USHORT index = 0;
    NTSTATUS s = OpenValue(preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
                           false, r, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = &r.type->caps[index];
    ULONG raw = 0;
    s = ReadValue(r, index, usage, raw);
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
    USHORT index = 0;
    NTSTATUS s = OpenValue(preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
                           true, r, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = &r.type->caps[index];
    if (BadRanges(*c)) return HIDP_STATUS_BAD_LOG_PHY_VALUES;
    const bool identity = PhysicalIsLogical(*c);
    const LONG low = identity ? c->logicalMin : c->physicalMin;
    const LONG high = identity ? c->logicalMax : c->physicalMax;
    if (usageValue < low || usageValue > high) {
        if (!c->hasNull) return HIDP_STATUS_VALUE_OUT_OF_RANGE;
        return Claim(r, index, WriteValue(r, index, usage, NullValue(*c)));
    }
    const std::int64_t logical =
        identity ? usageValue
                 : Scale(usageValue, c->physicalMin, c->physicalMax, c->logicalMin, c->logicalMax);
    return Claim(r, index, WriteValue(r, index, usage, static_cast<ULONG>(static_cast<LONG>(logical))));
}

HIDPARSE_SSE2_TARGET NTSTATUS WINAPI HidP_GetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                                             USHORT linkCollection, USAGE usage,
                                                             PCHAR usageValue, USHORT usageValueByteLength,
                                                             PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                                             ULONG reportLength) {
    Report r;
    if (Open(preparsedData, reportType, report, reportLength, r) == HIDP_STATUS_SUCCESS) {
        const FieldAccess* quick =
            QuickValue(*r.type, usagePage, linkCollection, usage, r.bytes[0], false, FieldAccess::kByteArray);
        if (quick && usageValue && usageValueByteLength >= quick->arrayBytes) {
            CopyBytes(reinterpret_cast<unsigned char*>(usageValue), r.bytes + quick->byte + quick->shift / 8,
                      quick->arrayBytes);
            return HIDP_STATUS_SUCCESS;
        }
    }
    return GetValueArrayFully(reportType, usagePage, linkCollection, usage, usageValue, usageValueByteLength,
                              preparsedData, report, reportLength);
}

HIDPARSE_SSE2_TARGET NTSTATUS WINAPI HidP_SetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                                             USHORT linkCollection, USAGE usage,
                                                             PCHAR usageValue, USHORT usageValueByteLength,
                                                             PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                                             ULONG reportLength) {
    Report r;
    USHORT index = 0;
    NTSTATUS s = OpenValue(preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
                           true, r, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = &r.type->caps[index];
    ULONG bits = 0;
    s = CheckArray(r, *c, usageValue, usageValueByteLength, bits);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const auto* in = reinterpret_cast<const unsigned char*>(usageValue);
    ULONG done = 0;
    if (c->bitOffset % 8 == 0) {
        done = bits / 8 * 8;
        CopyBytes(r.bytes + c->bitOffset / 8, in, bits / 8);
    }
    for (; done < bits; done += 8)
        StoreBits(r.bytes, r.length, c->bitOffset + done, std::min<ULONG>(8, bits - done), in[done / 8]);
    return Claim(r, index, HIDP_STATUS_SUCCESS);
}

HIDPARSE_SSE2_TARGET NTSTATUS WINAPI HidP_GetUsages(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                                    USHORT linkCollection, PUSAGE usageList,
                                                    PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData,
                                                    PCHAR report, ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    if (!usageLength) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const TypeData& td = *r.type;
    UsageList list{usageList, usageList ? *usageLength : 0, 0};
    // The group of this page and report: its fields in list order.
    const std::uint32_t key = std::uint32_t(usagePage) << 8 | r.bytes[0];
    const ButtonGroup* group = FirstGroupFrom(td, key);
    bool inReport = false;
    if (group != td.buttonGroups.end() && group->key == key) {
        for (USHORT k = 0; k < group->count; ++k) {
            const ButtonField& f = td.buttons[group->first + k];
            if (linkCollection && f.link != linkCollection) continue;
            inReport = true;
            if (f.kind == ButtonField::kBits) ListButtons(r, f, list);
#if HIDPARSE_SSE2
            else if (f.kind == ButtonField::kByteSelectors) ListByteSelectors(r, f, list);
#endif
            else ListSelectors(r, f, list);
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
        if (c.reportId != reportId || c.isButton || !c.hasNull || c.bitSize == 0 || c.bitSize > kMaxValueBits) continue;
        const ULONG elements = c.isRange ? ULONG(c.usageMax) - c.usageMin + 1 : c.reportCount;
        for (ULONG i = 0; i < std::min<ULONG>(elements, c.reportCount); ++i) {
            const ULONG at = c.bitOffset + i * c.bitSize;
            if (!Fits(r, at, c.bitSize)) break;  // and the elements after it
            StoreBits(r.bytes, r.length, at, c.bitSize, NullValue(c));
        }
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace hidport::hidparse
