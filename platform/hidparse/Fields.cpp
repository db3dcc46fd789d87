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

// The common lookup: the slot of the usage's first single cap, when that cap
// passes the filters and no range that holds the usage comes before it in
// the list; null when the full lookup must answer.
HIDPARSE_ALWAYS_INLINE const UsageSlot* FirstSingle(const TypeData& td, USAGE page, USHORT link, USAGE usage,
                                                    bool button, UCHAR reportId, bool anyReport) {
    const UsageSlot* slot = SingleSlot(td, page, usage);
    if (!slot || slot->cap >= slot->rangeCap) return nullptr;
    const FieldAccess& a = slot->access;
    const bool pass = (a.flags & FieldAccess::kButton) == (button ? FieldAccess::kButton : 0) &&
                      (!link || a.link == link) && (a.reportId == reportId || anyReport);
    return pass ? slot : nullptr;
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

// After a successful set, byte 0 names the report of the field written.
HIDPARSE_ALWAYS_INLINE NTSTATUS Claim(const Report& r, USHORT index, NTSTATUS s) {
    if (s == HIDP_STATUS_SUCCESS) r.bytes[0] = r.type->access[index].reportId;
    return s;
}

// Where the element of `usage` lies in a value field of at most 32 bits.
HIDPARSE_ALWAYS_INLINE ULONG ValueOffset(const Cap& c, USAGE usage) {
    const ULONG element = c.isRange ? ULONG(usage - c.usageMin) : 0;
    return c.bitOffset + element * c.bitSize;
}

// A single value that one load reaches (FieldAccess::kOneLoad).
HIDPARSE_ALWAYS_INLINE ULONG LoadOne(const Report& r, const FieldAccess& a) {
    return (LoadWord<std::uint32_t>(r.bytes + a.byte) >> a.shift) & a.mask;
}

HIDPARSE_ALWAYS_INLINE void StoreOne(const Report& r, const FieldAccess& a, ULONG value) {
    const std::uint32_t mask = a.mask << a.shift;
    const auto word = LoadWord<std::uint32_t>(r.bytes + a.byte);
    StoreWord<std::uint32_t>(r.bytes + a.byte, (word & ~mask) | ((value << a.shift) & mask));
}

// Reads the value of `usage` in the field of cap `index`.
HIDPARSE_ALWAYS_INLINE NTSTATUS ReadValue(const Report& r, USHORT index, USAGE usage, ULONG& value) {
    const FieldAccess& a = r.type->access[index];
    if (a.flags & FieldAccess::kOneLoad) {
        value = LoadOne(r, a);
        return HIDP_STATUS_SUCCESS;
    }
    const Cap& c = r.type->caps[index];
    if (c.bitSize > kMaxValueBits) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const ULONG at = ValueOffset(c, usage);
    if (!Fits(r, at, c.bitSize)) return HIDP_STATUS_BUFFER_TOO_SMALL;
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
    if (c.bitSize > kMaxValueBits) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const ULONG at = ValueOffset(c, usage);
    if (!Fits(r, at, c.bitSize)) return HIDP_STATUS_BUFFER_TOO_SMALL;
    StoreBits(r.bytes, r.length, at, c.bitSize, value);
    return HIDP_STATUS_SUCCESS;
}

// Sign-extends a raw field when its logical range is signed.
HIDPARSE_ALWAYS_INLINE LONG Logical(const Cap& c, ULONG raw) {
    return static_cast<LONG>((raw ^ c.signBit) - c.signBit);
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

// HidP_GetUsageValue and HidP_SetUsageValue when the common lookup does not
// answer: out of line, so that the common path stays short.
HIDPARSE_NOINLINE NTSTATUS GetValueFully(const Report& r, USAGE page, USHORT link, USAGE usage, PULONG out) {
    USHORT index = 0;
    NTSTATUS s = Find(*r.type, page, link, usage, false, r.bytes[0], false, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    ULONG value = 0;
    s = ReadValue(r, index, usage, value);
    if (s == HIDP_STATUS_SUCCESS && out) *out = value;
    return s;
}

HIDPARSE_NOINLINE NTSTATUS SetValueFully(const Report& r, USAGE page, USHORT link, USAGE usage, ULONG value) {
    USHORT index = 0;
    const NTSTATUS s = FindForSet(r, page, link, usage, false, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    return Claim(r, index, WriteValue(r, index, usage, value));
}

// The usages an array cap's selectors name, copied out of the cap: a usage
// list written in a loop could alias the cap for all the compiler knows.
struct Selectors {
    ULONG sign, low, names;
    USAGE first;
    explicit Selectors(const Cap& c)
        : sign(c.signBit), low(static_cast<ULONG>(c.selectorLow)), names(c.selectorCount), first(c.usageMin) {}
    // The usage a slot value names in the cap's part of the list; usage 0
    // names no control (an empty keyboard slot).
    HIDPARSE_ALWAYS_INLINE bool Name(ULONG raw, USAGE& usage) const {
        const ULONG at = ((raw ^ sign) - sign) - low;
        usage = static_cast<USAGE>(first + at);
        return at < names && usage != 0;
    }
};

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
    return lo > 0 && Selectors(inUsageOrder(static_cast<USHORT>(lo - 1))).Name(raw, usage);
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

// Lists the pressed buttons of a variable field (one bit per usage), a
// 32-bit word at a time. Works on copies of what it needs, since the list
// it writes could alias the caps for all the compiler knows.
void ListButtons(const Report& r, const Cap& c, UsageList& list) {
    const ULONG size = r.length * 8;
    const ULONG bitOffset = c.bitOffset;
    const ULONG n = bitOffset < size ? std::min(ButtonBits(c), size - bitOffset) : 0;
    const USAGE first = c.usageMin;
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

// Lists the usages an array field's selectors name, up to the end of the
// report.
void ListSelectors(const Report& r, const Cap& c, UsageList& list) {
    const ULONG size = r.length * 8;
    const ULONG bitOffset = c.bitOffset, bitSize = c.bitSize;
    if (bitSize > kMaxValueBits || bitOffset > size) return;
    const ULONG room = bitSize ? (size - bitOffset) / bitSize : c.reportCount;
    const ULONG slots = std::min<ULONG>(c.reportCount, room);
    const Selectors selectors(c);
    PUSAGE out = list.out;
    const ULONG capacity = list.capacity;
    ULONG count = list.count;
    const bool bytes = bitSize == 8 && bitOffset % 8 == 0;  // byte selectors, the usual kind
    for (ULONG slot = 0; slot < slots; ++slot) {
        const ULONG raw = bytes ? r.bytes[bitOffset / 8 + slot] : LoadBits(r.bytes, r.length, bitOffset + slot * bitSize, bitSize);
        USAGE usage = 0;
        if (!selectors.Name(raw, usage)) continue;
        if (count < capacity) out[count] = usage;
        ++count;
    }
    list.count = count;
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
            } else if (c->bitSize > kMaxValueBits || !Fits(r, c->bitOffset, ULONG(c->bitSize) * c->reportCount)) {
                s = HIDP_STATUS_BUFFER_TOO_SMALL;
            } else {
                const ULONG value = SelectorValue(*c, usage) & Mask(c->bitSize);
                constexpr ULONG kNone = ~0u;
                ULONG match = kNone, empty = kNone;
                for (ULONG slot = 0; slot < c->reportCount; ++slot) {
                    const ULONG at = c->bitOffset + slot * c->bitSize;
                    const ULONG v = LoadBits(r.bytes, r.length, at, c->bitSize);
                    if (v == value && match == kNone) match = at;
                    if (empty == kNone && !SlotInUse(*r.type, *c, v)) empty = at;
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
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const UsageSlot* quick = FirstSingle(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], false);
    if (quick && (quick->access.flags & FieldAccess::kOneLoad)) {
        if (usageValue) *usageValue = LoadOne(r, quick->access);
        return HIDP_STATUS_SUCCESS;
    }
    return GetValueFully(r, usagePage, linkCollection, usage, usageValue);
}

NTSTATUS WINAPI HidP_SetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                   USHORT linkCollection, USAGE usage, ULONG usageValue,
                                   PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const UsageSlot* quick = FirstSingle(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], r.bytes[0] == 0);
    if (quick && (quick->access.flags & FieldAccess::kOneLoad)) {
        StoreOne(r, quick->access, usageValue);
        r.bytes[0] = quick->access.reportId;  // the report of the field written
        return HIDP_STATUS_SUCCESS;
    }
    return SetValueFully(r, usagePage, linkCollection, usage, usageValue);
}

NTSTATUS WINAPI HidP_GetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                         USHORT linkCollection, USAGE usage, PLONG usageValue,
                                         PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                         ULONG reportLength) {
    if (usageValue) *usageValue = 0;
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    USHORT index = 0;
    s = Find(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], false, index);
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
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    USHORT index = 0;
    s = FindForSet(r, usagePage, linkCollection, usage, false, index);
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

NTSTATUS WINAPI HidP_GetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                        USHORT linkCollection, USAGE usage, PCHAR usageValue,
                                        USHORT usageValueByteLength,
                                        PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                        ULONG reportLength) {
    Report r;
    NTSTATUS s = Open(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    USHORT index = 0;
    s = Find(*r.type, usagePage, linkCollection, usage, false, r.bytes[0], false, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = &r.type->caps[index];
    ULONG bits = 0;
    s = CheckArray(r, *c, usageValue, usageValueByteLength, bits);
    if (s != HIDP_STATUS_SUCCESS) return s;
    auto* out = reinterpret_cast<unsigned char*>(usageValue);
    ULONG done = 0;
    if (c->bitOffset % 8 == 0) {
        done = bits / 8 * 8;
        std::memmove(out, r.bytes + c->bitOffset / 8, bits / 8);
    }
    for (; done < bits; done += 8)
        out[done / 8] = static_cast<unsigned char>(
            LoadBits(r.bytes, r.length, c->bitOffset + done, std::min<ULONG>(8, bits - done)));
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
    USHORT index = 0;
    s = FindForSet(r, usagePage, linkCollection, usage, false, index);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const Cap* c = &r.type->caps[index];
    ULONG bits = 0;
    s = CheckArray(r, *c, usageValue, usageValueByteLength, bits);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const auto* in = reinterpret_cast<const unsigned char*>(usageValue);
    ULONG done = 0;
    if (c->bitOffset % 8 == 0) {
        done = bits / 8 * 8;
        std::memmove(r.bytes + c->bitOffset / 8, in, bits / 8);
    }
    for (; done < bits; done += 8)
        StoreBits(r.bytes, r.length, c->bitOffset + done, std::min<ULONG>(8, bits - done), in[done / 8]);
    return Claim(r, index, HIDP_STATUS_SUCCESS);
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
    UsageList list{usageList ? usageList : nullptr, usageList ? *usageLength : 0, 0};
    bool inReport = false, elsewhere = false;
    if (const PageCaps* page = FindPage(td, usagePage)) {
        for (USHORT k = 0; k < page->count; ++k) {
            const Cap& c = td.caps[td.pageCaps[page->first + k]];
            if (linkCollection && c.linkCollection != linkCollection) continue;
            if (c.reportId != r.bytes[0]) {
                elsewhere = true;
                continue;
            }
            inReport = true;
            if (c.isArray) ListSelectors(r, c, list);
            else ListButtons(r, c, list);
        }
    }
    if (!inReport) {
        *usageLength = 0;
        return elsewhere ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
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
        if (c.reportId != reportId || c.isButton || !c.hasNull || c.bitSize > kMaxValueBits) continue;
        const ULONG elements = c.isRange ? ULONG(c.usageMax) - c.usageMin + 1 : c.reportCount;
        for (ULONG i = 0; i < std::min<ULONG>(elements, c.reportCount); ++i) {
            const ULONG at = c.bitOffset + i * c.bitSize;
            if (Fits(r, at, c.bitSize)) StoreBits(r.bytes, r.length, at, c.bitSize, NullValue(c));
        }
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace hidport::hidparse
