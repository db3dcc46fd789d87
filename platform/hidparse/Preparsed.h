// The preparsed data of one top-level collection: its caps per report type in
// the platform's order, its link collection tree, report lengths and the index
// that finds a field's cap without scanning.
#pragma once

#include <hidport/PlatformTypes.h>

#include <array>
#include <cstdint>
#include <vector>

namespace hidport::hidparse {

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
    // Arrays: the 1-based selector value of usageMin, and the caps that share
    // the field ([arrayFirst, arrayFirst + arrayCaps) in the type's list).
    ULONG arrayBase = 0;
    USHORT arrayFirst = 0;
    USHORT arrayCaps = 0;

    // Derived when the index is built, so that a call does no range arithmetic:
    // (raw ^ signBit) - signBit is the logical value of a raw field (signBit 0:
    // unsigned); an array selector v names usage usageMin + (v - selectorLow)
    // when v - selectorLow, unsigned, is below selectorCount.
    ULONG signBit = 0;
    LONG selectorLow = 0;
    ULONG selectorCount = 0;
};

// What the common value call needs of a cap, next to its neighbours' (12
// bytes, not the cap's 100): its filters and, for a single value that one
// 32-bit load reaches, where: the field is (load(byte) >> shift) & mask, and
// the load stays inside a report of the type's length.
struct FieldAccess {
    enum : UCHAR { kButton = 1, kOneLoad = 2 };
    USHORT link;
    UCHAR reportId;
    UCHAR flags;
    USHORT byte;
    UCHAR shift;
    ULONG mask;
};

// The field index of a report type: single usages in an open-addressing
// table from (page, usage) to the run of their caps, ranges in a list sorted
// by (page, usageMin). `reach` is the highest usageMax of a range entry and
// the earlier ones of its page, so a lookup walks back from its usage only
// over ranges that can hold it.
struct UsageSlot {
    std::uint32_t key;  // page << 16 | usage
    USHORT cap;         // the first cap of the run, kept here to spare a load
    USHORT first;       // the run in TypeData::singleCaps
    USHORT count;       // 0: an empty slot
    USHORT rangeCap;    // the lowest range cap that also holds the usage; 0xFFFF: none
    FieldAccess access; // of `cap`, so that the common call reads nothing else
};

struct RangeEntry {
    USAGE page;
    USAGE usageMin;
    USAGE usageMax;
    USAGE reach;
    USHORT cap;
};

// The button caps of one usage page: a run of TypeData::pageCaps, in list
// order (for the usage lists).
struct PageCaps {
    USAGE page;
    USHORT first;
    USHORT count;
    ULONG maxUsages;  // the sum of their report counts
};

struct TypeData {
    // What every field routine reads first, together at the front.
    USHORT reportByteLength = 0;
    USHORT firstRangeCap = 0xFFFF;      // the lowest cap index of a range
    unsigned slotBits = 0;
    std::uint32_t slotMask = 0;         // slots.size() - 1
    std::vector<UsageSlot> slots;       // 2^slotBits long, at most half full
    std::vector<FieldAccess> access;    // one per cap
    std::vector<Cap> caps;              // platform order

    std::vector<USHORT> singleCaps;     // runs of cap indices, each in list order
    std::vector<RangeEntry> ranges;     // sorted by (page, usageMin, cap)
    std::vector<PageCaps> buttonPages;  // sorted by page
    std::vector<USHORT> pageCaps;       // the runs of buttonPages
    ULONG maxUsages = 0;                // the sum over all button caps
    std::vector<UCHAR> reportIds;       // ascending
    USHORT dataIndices = 0;
    USHORT buttonCaps = 0;
    USHORT valueCaps = 0;
};

struct Preparsed {
    static constexpr std::uint64_t kMagic = 0x6869647061727365ull;  // "hidparse"
    std::uint64_t magic = kMagic;
    USAGE usage = 0;
    USAGE usagePage = 0;
    std::array<TypeData, 3> types;
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes;
};

// The preparsed data behind a handle, or null when the handle is not ours.
inline const Preparsed* FromHandle(PHIDP_PREPARSED_DATA handle) {
    const auto* p = reinterpret_cast<const Preparsed*>(handle);
    if (p == nullptr || p->magic != Preparsed::kMagic) return nullptr;
    return p;
}

// Builds the field index and the button page lists of a type's caps.
void BuildIndex(TypeData& type);

// The button caps of a usage page, or null when the type has none.
inline const PageCaps* FindPage(const TypeData& type, USAGE page) {
    const PageCaps* first = type.buttonPages.data();
    const PageCaps* last = first + type.buttonPages.size();
    while (first < last) {
        const PageCaps* mid = first + (last - first) / 2;
        if (mid->page < page) first = mid + 1;
        else last = mid;
    }
    return first != type.buttonPages.data() + type.buttonPages.size() && first->page == page ? first : nullptr;
}

// Fibonacci hashing: the high bits of key * 2^32 / phi pick the slot.
inline std::uint32_t SlotOf(std::uint32_t key, unsigned slotBits) {
    return slotBits ? (key * 0x9E3779B1u) >> (32 - slotBits) : 0;
}

#if defined(__GNUC__)
#define HIDPARSE_ALWAYS_INLINE __attribute__((always_inline)) inline
#define HIDPARSE_NOINLINE __attribute__((noinline))
#else
#define HIDPARSE_ALWAYS_INLINE inline
#define HIDPARSE_NOINLINE
#endif

// The slot of the single usage (page, usage), or null when no single cap
// holds it.
HIDPARSE_ALWAYS_INLINE const UsageSlot* SingleSlot(const TypeData& type, USAGE page, USAGE usage) {
    const UsageSlot* slots = type.slots.data();
    if (!slots) return nullptr;
    const std::uint32_t key = std::uint32_t(page) << 16 | usage;
    for (std::uint32_t i = SlotOf(key, type.slotBits);; i = (i + 1) & type.slotMask) {
        const UsageSlot& slot = slots[i];
        if (slot.count == 0) return nullptr;
        if (slot.key == key) return &slot;
    }
}

// Calls visit(cap index) for the range caps of the type that hold (page,
// usage); stops when visit returns true.
template <class Visit>
void ForEachRangeCap(const TypeData& type, USAGE page, USAGE usage, Visit visit) {
    if (type.ranges.empty()) return;
    // The last range that starts at or before (page, usage), then back.
    std::size_t lo = 0, hi = type.ranges.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const RangeEntry& e = type.ranges[mid];
        if (e.page < page || (e.page == page && e.usageMin <= usage)) lo = mid + 1;
        else hi = mid;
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
