// The field index of a report type, built once with the preparsed data so
// that no field routine scans the caps.
#include "hidparse/ByteSelectors.h"
#include "hidparse/Preparsed.h"

#include <algorithm>
#include <bitset>

namespace hidport::hidparse {

namespace {

void DeriveDecoding(Cap& c) {
    Decoding& d = c.decode;
    d.signBit = c.logicalMin < 0 && c.bitSize > 0 && c.bitSize < 32 ? 1u << (c.bitSize - 1) : 0;
    d.first = c.usageMin;
    if (!c.isArray) return;
    // The selector values in the logical range that name one of the cap's
    // usages: the first names usageMin. Over a logical minimum that is not
    // negative, the logical maximum is the item's data unsigned: a keyboard's
    // 0..0xFF (-1 as a signed byte, as the caps keep it) selects 0..255, as
    // such devices work on Windows and Linux.
    const std::int64_t max = c.logicalMin >= 0 ? std::int64_t(c.logicalMaxData) : c.logicalMax;
    const std::int64_t low = std::int64_t(c.logicalMin) + c.arrayBase - 1;
    const std::int64_t high = std::min<std::int64_t>(max, low + (c.usageMax - c.usageMin));
    const bool none = low > high;
    d.low = none ? 0 : static_cast<ULONG>(static_cast<LONG>(low));
    d.names = none ? 0 : static_cast<ULONG>(high - low + 1);
}

// The slot of cap `index`, the first single cap of its usage in its report
// (and with `first`, in any report); `rangeCap`: the lowest range cap that
// holds the usage, 0xFFFF for none. Needs the type's report length.
FieldSlot FieldSlotOf(const TypeBuilder& type, USHORT index, bool first, USHORT rangeCap) {
    const Cap& c = type.caps[index];
    const ULONG length = type.reportByteLength;
    FieldSlot s{UsageKey(c.usagePage, c.usageMin), c.linkCollection, c.reportId, 0, index, 0, 0, 0, 0};
    UCHAR flags = c.isButton ? FieldSlot::kButton : FieldSlot::kValue;
    if (index < rangeCap) flags |= FieldSlot::kAlone;
    if (first) flags |= FieldSlot::kFirst;
    // A single value (or the first of a value array) inside the report,
    // read with one load that ends at the report's end at the latest.
    const ULONG end = c.bitOffset + c.bitSize;
    if (!c.isButton && !c.isRange && c.bitSize > 0 && c.bitSize <= 32 && length > 0 && end <= length * 8) {
        const ULONG byte = length < 4 ? 0 : std::min<ULONG>(c.bitOffset / 8, length - 4);
        const ULONG shift = c.bitOffset - byte * 8;
        if (shift + c.bitSize <= 32) {
            flags |= length < 4 ? FieldSlot::kOneLoad | FieldSlot::kShort : FieldSlot::kOneLoad;
            s.byte = static_cast<USHORT>(byte);
            s.shift = static_cast<UCHAR>(shift);
            s.mask = ~0u >> (32 - c.bitSize);
            // A value array of whole bytes from a byte boundary, inside the
            // report: a value array call copies it.
            const ULONG bits = ULONG(c.bitSize) * c.reportCount;
            if (c.reportCount >= 2 && c.bitOffset % 8 == 0 && bits % 8 == 0 && bits / 8 <= 0xFF &&
                c.bitOffset + bits <= length * 8) {
                flags |= FieldSlot::kByteArray;
                s.arrayBytes = static_cast<UCHAR>(bits / 8);
            }
        }
    }
    s.flags = flags;
    return s;
}

// The size of an open-addressing table for `keys` keys, at most half full.
unsigned TableBits(std::size_t keys) {
    unsigned bits = 1;
    while ((std::size_t(1) << bits) < 2 * keys) ++bits;
    return bits;
}

template <class Slot>
void Insert(ArenaVector<Slot>& table, unsigned bits, std::uint32_t hash, const Slot& entry) {
    const std::size_t mask = table.size() - 1;
    std::size_t slot = SlotOf(hash, bits);
    while (!table[slot].Empty()) slot = (slot + 1) & mask;
    table[slot] = entry;
}

// Adds a report ID to a set of them (small enough to clear for every
// usage); true when it was not in the set.
bool Add(std::bitset<256>& ids, UCHAR id) {
    if (ids.test(id)) return false;
    ids.set(id);
    return true;
}

// Needs the type's report length.
void BuildSingles(TypeBuilder& type) {
    const ArenaVector<Cap>& caps = type.caps;
    auto key = [&caps](USHORT cap) { return UsageKey(caps[cap].usagePage, caps[cap].usageMin); };
    // The single caps grouped by key, each group in list order: the runs the
    // slots point to.
    ArenaVector<USHORT>& singles = type.singleCaps;
    singles.clear();
    singles.reserve(caps.size());
    for (std::size_t i = 0; i < caps.size(); ++i)
        if (!caps[i].isRange) singles.push_back(static_cast<USHORT>(i));
    std::sort(singles.begin(), singles.end(), [&key](USHORT a, USHORT b) {
        const std::uint32_t ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a < b;
    });
    // The end of the run of one key that starts at `i`.
    auto runEnd = [&](std::size_t i) {
        const std::uint32_t k = key(singles[i]);
        while (++i < singles.size() && key(singles[i]) == k) {}
        return i;
    };
    // How many usages, and how many (usage, report ID) pairs.
    std::size_t groups = 0, reports = 0;
    for (std::size_t i = 0, end = 0; i < singles.size(); i = end) {
        end = runEnd(i);
        ++groups;
        std::bitset<256> seen;
        for (std::size_t j = i; j < end; ++j) reports += Add(seen, caps[singles[j]].reportId);
    }
    type.slotBits = TableBits(groups);
    type.slots.assign(groups ? std::size_t(1) << type.slotBits : 0, UsageSlot{});
    type.slotMask = groups ? static_cast<std::uint32_t>(type.slots.size() - 1) : 0;
    type.reportSlotBits = TableBits(reports);
    type.reportSlots.assign(reports ? std::size_t(1) << type.reportSlotBits : 0, FieldSlot{});
    type.reportSlotMask = reports ? static_cast<std::uint32_t>(type.reportSlots.size() - 1) : 0;
    for (std::size_t i = 0, end = 0; i < singles.size(); i = end) {
        end = runEnd(i);
        const std::uint32_t k = key(singles[i]);
        USHORT rangeCap = 0xFFFF;
        ForEachRangeCap(type, static_cast<USAGE>(k >> 16), static_cast<USAGE>(k), [&](USHORT cap) {
            rangeCap = std::min(rangeCap, cap);
            return false;
        });
        // The first cap of each report, in list order.
        std::bitset<256> seen;
        for (std::size_t j = i; j < end; ++j) {
            const USHORT cap = singles[j];
            if (Add(seen, caps[cap].reportId))
                Insert(type.reportSlots, type.reportSlotBits, ReportHash(k, caps[cap].reportId),
                       FieldSlotOf(type, cap, j == i, rangeCap));
        }
        Insert(type.slots, type.slotBits, k,
               UsageSlot{k, singles[i], static_cast<USHORT>(i), static_cast<USHORT>(end - i)});
    }
}

void BuildRanges(TypeBuilder& type) {
    type.ranges.clear();
    type.firstRangeCap = 0xFFFF;
    for (std::size_t i = 0; i < type.caps.size(); ++i) {
        const Cap& c = type.caps[i];
        if (!c.isRange) continue;
        const auto cap = static_cast<USHORT>(i);
        type.ranges.push_back({c.usagePage, c.usageMin, c.usageMax, c.usageMax, cap});
        type.firstRangeCap = std::min(type.firstRangeCap, cap);
    }
    std::sort(type.ranges.begin(), type.ranges.end(), [](const RangeEntry& a, const RangeEntry& b) {
        if (a.page != b.page) return a.page < b.page;
        if (a.usageMin != b.usageMin) return a.usageMin < b.usageMin;
        return a.cap < b.cap;
    });
    for (std::size_t i = 1; i < type.ranges.size(); ++i) {
        RangeEntry& e = type.ranges[i];
        const RangeEntry& prev = type.ranges[i - 1];
        if (prev.page == e.page && prev.reach > e.reach) e.reach = prev.reach;
    }
}

// Whether the selectors of a field of 8-bit selectors decode with one byte
// subtraction (see ButtonField); fills selectorSub, selectorLast and
// selectorBase when they do. A byte v is u ^ signBit for u in 0..255, and
// its offset in the cap's usages, Logical(v) - low, is a0 + u (mod 2^32):
// the bytes that name a usage are one run of u.
bool DeriveByteSelectors(ButtonField& f) {
    const Decoding& d = f.decode;
    if (d.names == 0 || d.names > 0x10000 || (d.signBit != 0 && d.signBit != 0x80)) return false;
    const ULONG a0 = 0u - d.signBit - d.low;
    ULONG uStart = 0, atStart = 0, n = 0;
    if (a0 < d.names) {  // from u = 0
        atStart = a0;
        n = std::min<ULONG>(256, d.names - a0);
    } else if (a0 > 0xFFFFFF00u) {  // the offset wraps to 0 at u = 2^32 - a0
        uStart = 0u - a0;
        n = std::min<ULONG>(256 - uStart, d.names);
    } else {
        return false;
    }
    // Usage 0 names no control: only the run's first usage can be 0 (its
    // usages do not wrap), else the general decoding answers.
    auto base = static_cast<USAGE>(d.first + atStart);
    if (base == 0) {
        ++uStart, ++base, --n;
    } else if (ULONG(0x10000 - base) < n) {
        return false;
    }
    if (n == 0) return false;
    f.selectorSub = static_cast<UCHAR>(uStart + d.signBit);  // u ^ 0x80 is u + 0x80 mod 256
    f.selectorLast = static_cast<UCHAR>(n - 1);
    f.selectorBase = base;
    return true;
}

// What a usage list reads of a button cap, for the type's report length.
ButtonField ButtonFieldOf(const Cap& c, USHORT cap, ULONG reportLength) {
    ButtonField f{c.bitOffset,           0, ButtonField::kBits, 0,   c.linkCollection, 0, 0, 0, 0, 0, 0, c.decode,
                  ButtonField::kSetBits, 0, c.usageMax,         cap, c.reportCount,    0};
    const ULONG size = reportLength * 8;
    if (!c.isArray) {
        // One bit per usage (a variable button field has report size 1).
        const ULONG buttons = std::min<ULONG>(c.reportCount, ULONG(c.usageMax) - c.usageMin + 1);
        f.count = static_cast<USHORT>(c.bitOffset < size ? std::min(buttons, size - c.bitOffset) : 0);
        return f;
    }
    // A selector names usageMin + (value - logicalMin - (arrayBase - 1)).
    f.selectorOf0 = static_cast<ULONG>(c.logicalMin) + (c.arrayBase - 1) - c.usageMin;
    const ULONG bits = ULONG(c.bitSize) * c.reportCount;
    if (c.bitSize == 0)
        f.setKind = ButtonField::kSetNoBits;
    else if (c.bitSize > 32 || bits > size || c.bitOffset > size - bits)
        f.setKind = ButtonField::kSetOutside;
    else
        f.setKind = c.bitSize == 8 && c.bitOffset % 8 == 0 ? ButtonField::kSetByteSlots : ButtonField::kSetSlots;
    f.kind = c.bitSize == 8 && c.bitOffset % 8 == 0 && DeriveByteSelectors(f) ? ButtonField::kByteSelectors
                                                                              : ButtonField::kSelectors;
    f.bitSize = static_cast<UCHAR>(std::min<USHORT>(c.bitSize, 0xFF));
    if (c.bitSize <= 32 && c.bitOffset <= size) {
        // Slots of no bits hold no selector, however many the report count makes.
        const ULONG room = c.bitSize ? (size - c.bitOffset) / c.bitSize : 0;
        f.count = static_cast<USHORT>(std::min<ULONG>(c.reportCount, room));
    }
    FitWindow(f, reportLength);
    return f;
}

// Whether two array fields are one selector: one slot, the same bits, the
// same link collection.
bool OneSelector(const ButtonField& a, const ButtonField& b) {
    return a.kind != ButtonField::kBits && b.kind != ButtonField::kBits && a.count == 1 && b.count == 1 &&
           a.bitOffset == b.bitOffset && a.bitSize == b.bitSize && a.link == b.link;
}

// Whether single-bit field b takes the bit below a run of `run` single-bit
// fields down from a (the caps of one main item's usages come in the list
// in reverse, so their bits go down), of the same link collection, and the
// run stays inside the word from the byte of its lowest bit: then any
// report holds the run in one word (FitWindow).
bool NextBit(const ButtonField& a, ULONG run, const ButtonField& b) {
    return a.kind == ButtonField::kBits && b.kind == ButtonField::kBits && a.count == 1 && b.count == 1 &&
           b.bitOffset + run == a.bitOffset && a.link == b.link && a.bitOffset - b.bitOffset / 8 * 8 < 32;
}

// Notes in each field of a group the run of fields after it that a usage
// list reads with it (ButtonField::sharers): those that share its selector,
// or the single bits that follow its own; then fits the word of each
// variable field.
void MarkSharers(ButtonField* fields, USHORT count, ULONG reportLength) {
    for (USHORT i = 0, end = 0; i < count; i = end) {
        const ButtonField& a = fields[i];
        for (end = static_cast<USHORT>(i + 1);
             end < count && end - i <= 0xFF && (OneSelector(a, fields[end]) || NextBit(a, end - i, fields[end]));)
            ++end;
        fields[i].sharers = static_cast<UCHAR>(end - i - 1);
    }
    for (USHORT i = 0; i < count; ++i)
        if (fields[i].kind == ButtonField::kBits) FitWindow(fields[i], reportLength);
}

// Needs the type's report length.
void BuildButtons(TypeBuilder& type) {
    // A group for each button cap first, sorted by (page, report ID) and list
    // order; then each run of one key merges into one group.
    ArenaVector<ButtonGroup>& groups = type.buttonGroups;
    groups.clear();
    groups.reserve(type.buttonCaps);
    for (std::size_t i = 0; i < type.caps.size(); ++i) {
        const Cap& c = type.caps[i];
        if (c.isButton) groups.push_back({std::uint32_t(c.usagePage) << 8 | c.reportId, static_cast<USHORT>(i), 1, 0});
    }
    std::sort(groups.begin(), groups.end(), [](const ButtonGroup& a, const ButtonGroup& b) {
        return a.key != b.key ? a.key < b.key : a.first < b.first;
    });
    type.buttons.clear();
    type.buttons.reserve(groups.size());
    type.maxUsages = 0;
    std::size_t merged = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const ButtonGroup one = groups[i];
        const Cap& c = type.caps[one.first];
        if (merged == 0 || groups[merged - 1].key != one.key)
            groups[merged++] = {one.key, static_cast<USHORT>(type.buttons.size()), 0, 0};
        ButtonGroup& group = groups[merged - 1];
        ++group.count;
        group.maxUsages += c.reportCount;
        type.maxUsages += c.reportCount;
        type.buttons.push_back(ButtonFieldOf(c, one.first, type.reportByteLength));
    }
    groups.resize(merged);
    for (const ButtonGroup& group : groups)
        MarkSharers(type.buttons.data() + group.first, group.count, type.reportByteLength);
}

}  // namespace

// The loads inside the report that read all the selectors (or bits) of f,
// if any (see ButtonField): for byte selectors the smallest of 4, 8 or 16
// bytes that holds them, else the smallest of which two do.
void FitWindow(ButtonField& f, ULONG reportLength) {
    const ULONG first = f.bitOffset / 8;
    if (f.kind != ButtonField::kByteSelectors) {
        // A run of single bits (ButtonField::sharers) ends at f's bit.
        const bool bits1 = f.kind == ButtonField::kBits;
        const ULONG bits = bits1 ? ULONG(f.count) + f.sharers : ULONG(f.count) * f.bitSize;
        if (bits == 0 || bits > 32) return;  // no bits, or more than a word: the general path
        const ULONG at = bits1 ? f.bitOffset - f.sharers : f.bitOffset;
        const ULONG window = reportLength < 4 ? 0 : std::min(at / 8, reportLength - 4);
        const ULONG shift = at - window * 8;
        if (shift + bits > std::min<ULONG>(reportLength, 4) * 8) return;
        f.window = static_cast<USHORT>(window);
        f.windowShift = static_cast<UCHAR>(shift);
        f.windowBytes = static_cast<UCHAR>(std::min<ULONG>(reportLength, 4));
        return;
    }
    // In order of cost: one load of 4, 8 or 16 bytes, then two.
    static constexpr struct { ULONG bytes, loads; } kLoads[] = {{4, 1}, {8, 1}, {16, 1}, {4, 2}, {8, 2}, {16, 2}};
    for (const auto& load : kLoads) {
        if (f.count > load.bytes * load.loads || reportLength < load.bytes) continue;
        const ULONG window = std::min(first, reportLength - load.bytes);
        f.window = static_cast<USHORT>(window);
        f.windowShift = static_cast<UCHAR>(first - window);
        f.windowBytes = static_cast<UCHAR>(load.bytes);
        return;
    }
}

void BuildIndex(TypeBuilder& type) {
    if (type.caps.empty()) return;  // the tables stay empty
    for (Cap& c : type.caps) DeriveDecoding(c);
    BuildRanges(type);
    BuildSingles(type);  // after the ranges: each slot notes the ranges that hold its usage
    BuildButtons(type);
}

}  // namespace hidport::hidparse
