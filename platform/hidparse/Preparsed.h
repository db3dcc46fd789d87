// The preparsed data of one top-level collection: its caps per report type in
// the platform's order, its link collection tree, report lengths and the index
// that finds a field's cap without scanning.
#pragma once

#include "hidparse/Arena.h"

#include "WinTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

// x86 routines that gain by it are built for SSE2 (HIDPARSE_SSE2_TARGET):
// the 32-bit build's baseline is i686. Where HIDPARSE_SSE2 is 0 they run
// their general code.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define HIDPARSE_SSE2 1
#define HIDPARSE_SSE2_TARGET __attribute__((target("sse2")))
#else
#define HIDPARSE_SSE2 0
#define HIDPARSE_SSE2_TARGET
#endif

#if defined(__GNUC__)
#define HIDPARSE_ALWAYS_INLINE __attribute__((always_inline)) inline
#define HIDPARSE_NOINLINE __attribute__((noinline))
#define HIDPARSE_INLINE_LAMBDA __attribute__((always_inline))  // after a lambda's parameters
#else
#define HIDPARSE_ALWAYS_INLINE inline
#define HIDPARSE_NOINLINE
#define HIDPARSE_INLINE_LAMBDA
#endif

namespace hidport::hidparse {

// How a raw field value decodes, derived when the index is built so that a
// call does no range arithmetic: (raw ^ signBit) - signBit is the logical
// value (signBit 0: unsigned); an array selector v names usage first +
// (v - low) when v - low, unsigned, is below `names`.
struct Decoding {
    ULONG signBit = 0;
    ULONG low = 0;
    ULONG names = 0;
    USAGE first = 0;

    HIDPARSE_ALWAYS_INLINE LONG Logical(ULONG raw) const { return static_cast<LONG>((raw ^ signBit) - signBit); }
    // The usage a selector names in its cap's part of the array's list; usage
    // 0 names no control (an empty keyboard slot).
    HIDPARSE_ALWAYS_INLINE bool Name(ULONG raw, USAGE& usage) const {
        const ULONG at = static_cast<ULONG>(Logical(raw)) - low;
        usage = static_cast<USAGE>(first + at);
        return at < names && usage != 0;
    }
};

// One capability entry: a button cap or a value cap, with where its field lies.
struct Cap {
    // What a field lookup and a read touch first, together at the front.
    ULONG bitOffset = 0;  // first bit of the field in the report, byte 0 (the ID) included
    USHORT bitSize = 0;
    USHORT reportCount = 0;
    USAGE usageMin = 0, usageMax = 0;
    USHORT linkCollection = 0;
    UCHAR reportId = 0;
    bool isButton = false;
    bool isArray = false;  // an array field (selectors); else variable
    bool isRange = false;
    bool hasNull = false;
    bool isAbsolute = false;
    LONG logicalMin = 0, logicalMax = 0;
    LONG physicalMin = 0, physicalMax = 0;

    ULONG logicalMaxData = 0;  // the Logical Maximum item's data, unsigned
    USAGE usagePage = 0;
    USHORT bitField = 0;  // the main item's data bits
    USAGE linkUsage = 0;
    USAGE linkUsagePage = 0;
    bool isAlias = false;
    bool isMultipleItemsForArray = false;
    bool isStringRange = false;
    bool isDesignatorRange = false;
    ULONG unitsExp = 0;
    ULONG units = 0;
    USHORT stringMin = 0, stringMax = 0;
    USHORT designatorMin = 0, designatorMax = 0;
    USHORT dataIndexMin = 0, dataIndexMax = 0;
    // Arrays: the 1-based selector value of usageMin. Every cap: the caps of
    // its main item ([arrayFirst, arrayFirst + arrayCaps) in the type's
    // list), which of an array share its field.
    ULONG arrayBase = 0;
    USHORT arrayFirst = 0;
    USHORT arrayCaps = 0;
    Decoding decode;  // derived when the index is built
};

// The field index of a report type: single usages in open-addressing
// tables, ranges in a list sorted by (page, usageMin). `reach` is the
// highest usageMax of a range entry and the earlier ones of its page, so a
// lookup walks back from its usage only over ranges that can hold it.
//
// By (page, usage): the run of the usage's single caps, in list order.
struct UsageSlot {
    std::uint32_t key;  // page << 16 | usage
    USHORT cap;         // the first cap of the run, kept here to spare a load
    USHORT first;       // the run in TypeData::singleCaps
    USHORT count;       // 0: an empty slot

    bool Empty() const { return count == 0; }
};

// By (page, usage, report ID): the first single cap of the usage in the
// report, with all a field routine's common path asks of it, so that it
// reads nothing else: its link collection, its report ID and flags that a
// lookup tests at once (FindFieldInSlot), and for a single value that one
// 32-bit load reaches (kOneLoad), where: the field is (load(byte) >> shift)
// & mask, and the load stays inside a report of the type's length; kShort:
// the report is shorter than a word, and its bytes (byte 0 up) are the
// word. kByteArray (with kOneLoad): a value array of whole bytes from a
// byte boundary, inside the report: `arrayBytes` bytes from byte + shift /
// 8. This is the one record of that access; a field that no slot answers
// for is read from its cap.
struct FieldSlot {
    enum : UCHAR {
        kButton = 1,  // a button cap; else kValue
        kValue = 2,
        kAlone = 4,  // no range cap that holds the usage comes earlier in the list
        kFirst = 8,  // the first single cap of the usage in any report
        kOneLoad = 16,
        kShort = 32,
        kByteArray = 64,
    };
    std::uint32_t key;  // page << 16 | usage
    USHORT link;
    UCHAR reportId;
    UCHAR flags;  // 0: an empty slot
    USHORT cap;
    USHORT byte;
    UCHAR shift;
    UCHAR arrayBytes;
    ULONG mask;

    bool Empty() const { return flags == 0; }
};

struct RangeEntry {
    USAGE page;
    USAGE usageMin;
    USAGE usageMax;
    USAGE reach;
    USHORT cap;
};

// A button field as a usage list reads it, copied from its cap and fitted
// to the report length of its type. kByteSelectors: byte-aligned 8-bit
// selectors whose decoding is one byte subtraction, so that several decode
// at once: byte v names usage selectorBase + t, t = (v - selectorSub) mod 256,
// when t <= selectorLast (else kSelectors, the general decoding). When
// windowBytes is not 0, at most two loads read all the selectors:
// kByteSelectors, the windowBytes (4, 8 or 16) bytes from byte `window`,
// windowShift bytes of them before the field, and when the field is longer,
// as many bytes that end where it ends; kSelectors and kBits, the 32-bit
// word at byte `window` (windowBytes 4) or the whole of a shorter report
// (windowBytes, its length), windowShift bits of it before the field.
struct ButtonField {
    enum : UCHAR { kBits, kByteSelectors, kSelectors };
    ULONG bitOffset;
    USHORT count;  // kBits: the buttons inside the report; else the selectors inside it
    UCHAR kind;
    UCHAR bitSize;  // of a selector
    USHORT link;
    UCHAR selectorSub;
    UCHAR selectorLast;
    USAGE selectorBase;
    USHORT window;
    UCHAR windowShift;
    UCHAR windowBytes;
    Decoding decode;
    // What a set or unset of one of its usages needs: the field holds usages
    // decode.first to `last` (its cap's). kSetBits: usage u is bit
    // u - decode.first, set when below `count`. kSetSlots: `slots` slots of
    // `bitSize` bits, all inside the report, u's selector (u + selectorOf0)
    // masked to bitSize; kSetByteSlots, the same of byte-aligned bytes.
    // kSetNoBits: slots of no bits; kSetOutside: slots past 32 bits or the
    // report's end. `cap` is the field's cap.
    enum : UCHAR { kSetBits, kSetSlots, kSetByteSlots, kSetNoBits, kSetOutside };
    UCHAR setKind;
    // The fields after this one in its group that a usage list reads with
    // it, and skips: of an array, those that share its one selector (the
    // caps of one array), which it decodes with each; of a single bit, the
    // single bits that follow it (buttons of a usage each), all in its word.
    UCHAR sharers;
    USAGE last;
    USHORT cap;
    USHORT slots;
    ULONG selectorOf0;

    // Whether the field holds the usage and passes the link filter (0: any).
    HIDPARSE_ALWAYS_INLINE bool Holds(USAGE usage, USHORT linkFilter) const {
        return USAGE(usage - decode.first) <= USAGE(last - decode.first) && (!linkFilter || link == linkFilter);
    }
};

// The button fields of one (usage page, report ID): a run of
// TypeTables::buttons, in list order.
struct ButtonGroup {
    std::uint32_t key;  // page << 8 | report ID
    USHORT first;
    USHORT count;
    ULONG maxUsages;  // the sum of the report counts of their caps
};

// A read-only view of an array in a preparsed data block.
template <class T>
struct Span {
    const T* ptr = nullptr;
    std::uint32_t count = 0;
    const T* data() const { return ptr; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T& operator[](std::size_t i) const { return ptr[i]; }
    const T* begin() const { return ptr; }
    const T* end() const { return ptr + count; }
};

// The counts and sizes of one report type.
struct TypeCounts {
    // What every field routine reads first, together at the front.
    USHORT reportByteLength = 0;
    USHORT firstRangeCap = 0xFFFF;  // the lowest cap index of a range
    unsigned slotBits = 0;
    std::uint32_t slotMask = 0;  // slots.size() - 1
    unsigned reportSlotBits = 0;
    std::uint32_t reportSlotMask = 0;  // reportSlots.size() - 1
    ULONG maxUsages = 0;               // the sum of the report counts of the button caps
    USHORT dataIndices = 0;
    USHORT buttonCaps = 0;
    USHORT valueCaps = 0;
};

// The tables of one report type: built in vectors of the parser's arena
// (Array = ArenaVector) while a collection is parsed, then packed into the
// collection's one block (Array = Span), so that a parsed collection is one
// allocation.
template <template <class> class Array>
struct TypeTables : TypeCounts {
    Array<UsageSlot> slots;           // by (page, usage): 2^slotBits long, at most half full
    Array<FieldSlot> reportSlots;     // by (page, usage, report ID): the first cap of each report
    Array<Cap> caps;                  // platform order
    Array<USHORT> singleCaps;         // runs of cap indices, each in list order
    Array<RangeEntry> ranges;         // sorted by (page, usageMin, cap)
    Array<ButtonGroup> buttonGroups;  // sorted by key
    Array<ButtonField> buttons;       // the runs of buttonGroups
    Array<UCHAR> reportIds;           // ascending

    // Every table of t (a TypeTables, const or not), in one list: sizing,
    // packing and clearing a type go over it (ForEachTable), and a table
    // left out of it fails the size check below.
    template <class Self>
    static auto Tables(Self& t) {
        return std::tie(t.slots, t.reportSlots, t.caps, t.singleCaps, t.ranges, t.buttonGroups, t.buttons, t.reportIds);
    }

    TypeTables() = default;
    // Builders: every vector in the arena (a vector left out does not compile).
    explicit TypeTables(Arena* arena)
        : slots(arena),
          reportSlots(arena),
          caps(arena),
          singleCaps(arena),
          ranges(arena),
          buttonGroups(arena),
          buttons(arena),
          reportIds(arena) {}
};

template <class A, class B, class F, std::size_t... I>
void ForEachTable(A& a, B& b, F& f, std::index_sequence<I...>) {
    auto x = A::Tables(a);
    auto y = B::Tables(b);
    (f(std::get<I>(x), std::get<I>(y)), ...);
}

// Calls f(a.x, b.x) for each table x of two type tables, in list order.
template <class A, class B, class F>
void ForEachTable(A& a, B& b, F f) {
    ForEachTable(a, b, f, std::make_index_sequence<std::tuple_size_v<decltype(A::Tables(a))>>{});
}

using TypeData = TypeTables<Span>;
using TypeBuilder = TypeTables<ArenaVector>;

// A packed type is its counts and its spans, all of them in Tables().
static_assert(sizeof(TypeData) ==
                  (sizeof(TypeCounts) + alignof(Span<Cap>) - 1) / alignof(Span<Cap>) * alignof(Span<Cap>) +
                      std::tuple_size_v<decltype(TypeData::Tables(std::declval<TypeData&>()))> * sizeof(Span<Cap>),
              "a table of TypeTables is missing from Tables()");

// One block: this header, then the arrays its spans point into.
struct Preparsed {
    static constexpr std::uint64_t kMagic = 0x6869647061727365ull;  // "hidparse"
    std::uint64_t magic = kMagic;
    USAGE usage = 0;
    USAGE usagePage = 0;
    std::array<TypeData, 3> types;
    Span<HIDP_LINK_COLLECTION_NODE> nodes;
};

// The preparsed data behind a handle, or null when the handle is not ours.
inline const Preparsed* FromHandle(PHIDP_PREPARSED_DATA handle) {
    const auto* p = reinterpret_cast<const Preparsed*>(handle);
    if (p == nullptr || p->magic != Preparsed::kMagic) return nullptr;
    return p;
}

// Builds the field index and the button page lists of a type's caps; needs
// the type's report length.
void BuildIndex(TypeBuilder& type);

// The first button group whose key is at or after `key`: halving down to a
// few groups, then a scan (the tables are short, and a scan predicts well).
HIDPARSE_ALWAYS_INLINE const ButtonGroup* FirstGroupFrom(const TypeData& type, std::uint32_t key) {
    const ButtonGroup* group = type.buttonGroups.begin();
    std::size_t n = type.buttonGroups.size();
    while (n > 4) {
        const std::size_t half = n / 2;
        if (group[half].key < key) {
            group += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    for (; n > 0 && group->key < key; --n) ++group;
    return group;
}

// The button groups of a usage page, [first, last).
inline void PageGroups(const TypeData& type, USAGE page, const ButtonGroup*& first, const ButtonGroup*& last) {
    const std::uint32_t high = std::uint32_t(page) << 8 | 0xFF;
    first = FirstGroupFrom(type, std::uint32_t(page) << 8);
    last = first;
    while (last != type.buttonGroups.end() && last->key <= high) ++last;
}

// Fibonacci hashing: the high bits of key * 2^32 / phi pick the slot.
inline std::uint32_t SlotOf(std::uint32_t key, unsigned slotBits) {
    return (key * 0x9E3779B1u) >> (31 - slotBits) >> 1;  // slotBits is below 32; 0: slot 0
}

// The slot of a table whose key is `key` and that `match` accepts, or null.
template <class Slot, class Match>
HIDPARSE_ALWAYS_INLINE const Slot* Probe(const Span<Slot>& table, unsigned bits, std::uint32_t mask, std::uint32_t hash,
                                         std::uint32_t key, Match match) {
    if (table.empty()) return nullptr;
    for (std::uint32_t i = SlotOf(hash, bits);; i = (i + 1) & mask) {
        const Slot& slot = table[i];
        if (slot.Empty()) return nullptr;
        if (slot.key == key && match(slot)) return &slot;
    }
}

inline std::uint32_t UsageKey(USAGE page, USAGE usage) { return std::uint32_t(page) << 16 | usage; }
inline std::uint32_t ReportHash(std::uint32_t key, ULONG reportId) { return key ^ reportId << 24; }

// The slot of the single usage (page, usage), or null when no single cap
// holds it.
HIDPARSE_ALWAYS_INLINE const UsageSlot* SingleSlot(const TypeData& type, USAGE page, USAGE usage) {
    const std::uint32_t key = UsageKey(page, usage);
    return Probe(type.slots, type.slotBits, type.slotMask, key, key, [](const UsageSlot&) { return true; });
}

// Calls visit(cap index) for the range caps of the type that hold (page,
// usage); stops when visit returns true.
template <class Type, class Visit>
void ForEachRangeCap(const Type& type, USAGE page, USAGE usage, Visit visit) {
    if (type.ranges.empty()) return;
    // The last range that starts at or before (page, usage), then back.
    std::size_t lo = 0, hi = type.ranges.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const RangeEntry& e = type.ranges[mid];
        if (e.page < page || (e.page == page && e.usageMin <= usage))
            lo = mid + 1;
        else
            hi = mid;
    }
    while (lo-- > 0) {
        const RangeEntry& e = type.ranges[lo];
        if (e.page != page || e.reach < usage) break;
        if (usage <= e.usageMax && visit(e.cap)) return;
    }
}

// Calls visit(cap index) for the caps of the type that hold (page, usage):
// the single ones in list order, then the ranges; stops when visit returns
// true.
template <class Visit>
void ForEachCap(const TypeData& type, USAGE page, USAGE usage, Visit visit) {
    if (const UsageSlot* slot = SingleSlot(type, page, usage)) {
        if (visit(slot->cap)) return;
        for (USHORT k = 1; k < slot->count; ++k)
            if (visit(type.singleCaps[slot->first + k])) return;
    }
    ForEachRangeCap(type, page, usage, visit);
}

}  // namespace hidport::hidparse
