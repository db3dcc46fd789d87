// The field index of a report type, built once with the preparsed data so
// that no field routine scans the caps.
#include "hidparse/Preparsed.h"

#include <algorithm>

namespace hidport::hidparse {

namespace {

void BuildSingles(TypeData& type) {
    // Cap indices of the single usages, grouped by key, each group in list order.
    std::vector<std::pair<std::uint32_t, USHORT>> singles;
    for (std::size_t i = 0; i < type.caps.size(); ++i) {
        const Cap& c = type.caps[i];
        if (!c.isRange) singles.emplace_back(std::uint32_t(c.usagePage) << 16 | c.usageMin, static_cast<USHORT>(i));
    }
    std::sort(singles.begin(), singles.end());
    std::size_t groups = 0;
    for (std::size_t i = 0; i < singles.size(); ++i)
        if (i == 0 || singles[i].first != singles[i - 1].first) ++groups;
    type.slotBits = 1;
    while ((std::size_t(1) << type.slotBits) < 2 * groups) ++type.slotBits;
    type.slots.assign(groups ? std::size_t(1) << type.slotBits : 0, UsageSlot{0, 0, 0, 0});
    type.singleCaps.clear();
    for (std::size_t i = 0; i < singles.size();) {
        const std::uint32_t key = singles[i].first;
        const auto first = static_cast<USHORT>(type.singleCaps.size());
        for (; i < singles.size() && singles[i].first == key; ++i) type.singleCaps.push_back(singles[i].second);
        std::uint32_t slot = SlotOf(key, type.slotBits);
        while (type.slots[slot].count != 0) slot = (slot + 1) & (type.slots.size() - 1);
        type.slots[slot] = {key, type.singleCaps[first], first,
                            static_cast<USHORT>(type.singleCaps.size() - first)};
    }
}

void BuildRanges(TypeData& type) {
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

void BuildButtonPages(TypeData& type) {
    type.buttonPages.clear();
    type.maxUsages = 0;
    for (std::size_t i = 0; i < type.caps.size(); ++i) {
        const Cap& c = type.caps[i];
        if (!c.isButton) continue;
        auto page = std::find_if(type.buttonPages.begin(), type.buttonPages.end(),
                                 [&](const PageCaps& pc) { return pc.page == c.usagePage; });
        if (page == type.buttonPages.end())
            page = type.buttonPages.insert(type.buttonPages.end(), PageCaps{c.usagePage, {}, 0});
        page->caps.push_back(static_cast<USHORT>(i));
        page->maxUsages += c.reportCount;
        type.maxUsages += c.reportCount;
    }
    std::sort(type.buttonPages.begin(), type.buttonPages.end(),
              [](const PageCaps& a, const PageCaps& b) { return a.page < b.page; });
}

}  // namespace

void BuildIndex(TypeData& type) {
    BuildSingles(type);
    BuildRanges(type);
    BuildButtonPages(type);
}

}  // namespace hidport::hidparse
