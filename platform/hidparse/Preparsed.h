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
    USAGE usagePage = 0;
    UCHAR reportId = 0;
    bool isAlias = false;
    USHORT bitField = 0;  // the main item's data bits
    USHORT linkCollection = 0;
    USAGE linkUsage = 0;
    USAGE linkUsagePage = 0;
    bool isButton = false;
    bool isArray = false;  // an array field (selectors); else variable
    bool isMultipleItemsForArray = false;
    bool isRange = false;
    bool isStringRange = false;
    bool isDesignatorRange = false;
    bool isAbsolute = false;
    bool hasNull = false;
    USHORT bitSize = 0;
    USHORT reportCount = 0;
    ULONG unitsExp = 0;
    ULONG units = 0;
    LONG logicalMin = 0, logicalMax = 0;
    LONG physicalMin = 0, physicalMax = 0;
    USAGE usageMin = 0, usageMax = 0;
    USHORT stringMin = 0, stringMax = 0;
    USHORT designatorMin = 0, designatorMax = 0;
    USHORT dataIndexMin = 0, dataIndexMax = 0;
    ULONG bitOffset = 0;  // first bit of the field in the report, byte 0 (the ID) included
    // Arrays: the 1-based selector value of usageMin, and the caps that share
    // the field ([arrayFirst, arrayFirst + arrayCaps) in the type's list).
    ULONG arrayBase = 0;
    USHORT arrayFirst = 0;
    USHORT arrayCaps = 0;
};

// Index entry: (page, usage) inside [usageMin, usageMax] of caps[cap].
// `reach` is the highest usageMax of this and the earlier entries of the same
// page, so a lookup walks back from its usage only over entries that can match.
struct IndexEntry {
    USAGE page;
    USAGE usageMin;
    USAGE usageMax;
    USAGE reach;
    USHORT cap;
};

// The button caps of one usage page, in list order (for the usage lists).
struct PageCaps {
    USAGE page;
    std::vector<USHORT> caps;
    ULONG maxUsages;  // the sum of their report counts
};

struct TypeData {
    std::vector<Cap> caps;          // platform order
    std::vector<IndexEntry> index;  // sorted by (page, usageMin, cap)
    std::vector<PageCaps> buttonPages;  // sorted by page
    ULONG maxUsages = 0;                // the sum over all button caps
    std::vector<UCHAR> reportIds;   // ascending
    USHORT reportByteLength = 0;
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

// Builds the (page, usage) index and the button page lists of a type's caps.
void BuildIndex(TypeData& type);

}  // namespace hidport::hidparse
