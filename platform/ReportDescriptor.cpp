// A report descriptor rebuilt from a collection's preparsed data, through the
// HidP_ calls alone: the link collections give the collection items, the
// capability records the global and local items of each main item, and
// writing each usage into an empty report shows where its field lies, which
// orders the main items and gives the padding between them.
#include "Platform.h"
#include "hidparse/DescriptorItems.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

namespace hidport::platform {
namespace {

namespace items = hidparse::items;

constexpr USHORT kVariable = 0x02;  // the main item's data bits: variable, not array
constexpr ULONG kNoBit = ~0u;

const HIDP_REPORT_TYPE kTypes[] = {HidP_Input, HidP_Output, HidP_Feature};

USHORT ReportLength(const HIDP_CAPS& caps, HIDP_REPORT_TYPE type) {
    return type == HidP_Input    ? caps.InputReportByteLength
           : type == HidP_Output ? caps.OutputReportByteLength
                                 : caps.FeatureReportByteLength;
}

// The first bit that differs between two reports, from the start of the
// report (byte 0, the report ID, included); kNoBit when none does.
ULONG FirstChangedBit(const std::vector<char>& before, const std::vector<char>& after) {
    for (std::size_t i = 1; i < after.size(); ++i) {
        const auto changed = static_cast<unsigned char>(before[i] ^ after[i]);
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (changed & (1u << bit)) return static_cast<ULONG>(i * 8 + bit);
        }
    }
    return kNoBit;
}

// Writes usages of one report type into empty reports, to see where their
// fields lie.
struct Probe {
    PHIDP_PREPARSED_DATA preparsed;
    HIDP_REPORT_TYPE type;
    USHORT length;

    // An empty report of `fill` bytes after the report ID: zeros, or ones,
    // which are outside the logical range of an array whose index 0 is a
    // usage (a report of zeros holds that usage in every slot).
    std::vector<char> Filled(UCHAR reportId, char fill) const {
        std::vector<char> report(length, fill);
        if (!report.empty()) report[0] = static_cast<char>(reportId);
        return report;
    }

    // The first bit of `usage`'s field in a value entry: all its bits set.
    ULONG Value(const HIDP_VALUE_CAPS& c, USAGE usage) const {
        const std::vector<char> empty = Filled(c.ReportID, '\0');
        std::vector<char> report = empty;
        if (c.ReportCount > 1 && !c.IsRange) {
            std::vector<char> ones((static_cast<std::size_t>(c.BitSize) * c.ReportCount + 7) / 8, '\xff');
            if (HidP_SetUsageValueArray(type, c.UsagePage, c.LinkCollection, usage, ones.data(),
                                        static_cast<USHORT>(ones.size()), preparsed, report.data(),
                                        length) == HIDP_STATUS_SUCCESS) {
                return FirstChangedBit(empty, report);
            }
        }
        const ULONG ones = c.BitSize >= 32 ? ~0u : (1u << c.BitSize) - 1;
        if (HidP_SetUsageValue(type, c.UsagePage, c.LinkCollection, usage, ones, preparsed, report.data(), length) !=
            HIDP_STATUS_SUCCESS) {
            return kNoBit;
        }
        return FirstChangedBit(empty, report);
    }

    // Sets `usages` of a button entry in an empty report of `fill`.
    bool SetButtons(const HIDP_BUTTON_CAPS& c, std::vector<USAGE> usages, char fill, std::vector<char>& report) const {
        report = Filled(c.ReportID, fill);
        ULONG count = static_cast<ULONG>(usages.size());
        return HidP_SetUsages(type, c.UsagePage, c.LinkCollection, usages.data(), &count, preparsed, report.data(),
                              length) == HIDP_STATUS_SUCCESS;
    }

    // Where a button usage's field starts: it writes into a report of zeros
    // and one of ones; an array index that is odd changes the slot's first
    // bit in the one, an even index in the other.
    bool Button(const HIDP_BUTTON_CAPS& c, USAGE usage, ULONG& at) const {
        at = kNoBit;
        bool any = false;
        for (char fill : {'\0', '\xff'}) {
            std::vector<char> report;
            if (!SetButtons(c, {usage}, fill, report)) continue;
            any = true;
            at = std::min(at, FirstChangedBit(Filled(c.ReportID, fill), report));
        }
        return any;
    }

    // The index an array usage writes into the slot at `at` of a report of
    // zeros (beyond the slot they stay 0); false where such a report has no
    // room for it.
    bool Index(const HIDP_BUTTON_CAPS& c, USAGE usage, ULONG at, ULONG& index) const {
        std::vector<char> report;
        if (!SetButtons(c, {usage}, '\0', report)) return false;
        index = 0;
        for (ULONG b = 0; b < 32 && (at + b) / 8 < report.size(); ++b) {
            if ((static_cast<unsigned char>(report[(at + b) / 8]) >> ((at + b) % 8)) & 1u) index |= 1u << b;
        }
        return true;
    }

    // Where an array's second slot starts: the first bit a second usage
    // changes beyond what the first writes alone. A usage of odd index
    // changes the slot's first bit in zeros, one of even index in ones.
    ULONG SecondSlot(const HIDP_BUTTON_CAPS& c, const std::vector<std::pair<USAGE, ULONG>>& usages,
                     ULONG firstSlot) const {
        ULONG at = kNoBit;
        for (char fill : {'\0', '\xff'}) {
            for (std::size_t i = 1; i < usages.size(); ++i) {
                if ((usages[i].second & 1u) != (fill == '\0' ? 1u : 0u)) continue;
                std::vector<char> one, two;
                if (SetButtons(c, {usages[0].first}, fill, one) &&
                    SetButtons(c, {usages[0].first, usages[i].first}, fill, two)) {
                    const ULONG first = FirstChangedBit(one, two);
                    if (first != kNoBit && first > firstSlot) at = std::min(at, first);
                }
                break;
            }
        }
        return at == kNoBit ? firstSlot + 8 : at;
    }

    // How many of `usages` can be on at once: the slots of an array. In one
    // fill throughout: in zeros, a usage whose index is 0 is on already and
    // takes no slot.
    ULONG Slots(const HIDP_BUTTON_CAPS& c, const std::vector<std::pair<USAGE, ULONG>>& usages) const {
        for (char fill : {'\xff', '\0'}) {
            ULONG slots = 0;
            std::vector<USAGE> list;
            for (ULONG k = 1; k <= std::min<std::size_t>(usages.size(), 255); ++k) {
                list.push_back(usages[k - 1].first);
                std::vector<char> report;
                if (!SetButtons(c, list, fill, report)) break;
                slots = k;
            }
            if (slots > 0) return slots;
        }
        return 0;
    }
};

// One main item to write: the capability entries of one main item, or
// padding.
struct MainItem {
    HIDP_REPORT_TYPE type = HidP_Input;
    UCHAR reportId = 0;
    USHORT collection = 0;
    ULONG bit = 0;           // where it starts in its report
    ULONG size = 0;          // report size
    ULONG count = 0;         // report count
    USHORT bitField = 0x01;  // constant, for padding
    USHORT dataIndex = 0;    // the entry's first data index
    USHORT place = 0;        // its order in the descriptor
    USHORT lastIndex = 0;    // the first data index of the last entry merged into it
    bool padding = true;
    bool button = false;
    std::vector<HIDP_VALUE_CAPS> values;    // values: the entries of one main item, in report order
    std::vector<HIDP_BUTTON_CAPS> buttons;  // buttons: the same, or the entries of one array
    LONG logicalMin = 0, logicalMax = 0;    // button arrays
};

// The main item of a capability entry (the fields all entries fill), or
// padding of `bits` bits at `bit`.
template <typename Caps>
MainItem EntryItem(HIDP_REPORT_TYPE type, const Caps& c) {
    MainItem m;
    m.type = type;
    m.reportId = c.ReportID;
    m.collection = c.LinkCollection;
    m.bitField = c.BitField;
    m.dataIndex = c.Range.DataIndexMin;
    m.padding = false;
    return m;
}

MainItem Padding(HIDP_REPORT_TYPE type, UCHAR reportId, USHORT collection, ULONG bit, ULONG bits) {
    MainItem pad;
    pad.type = type;
    pad.reportId = reportId;
    pad.collection = collection;
    pad.bit = bit;
    pad.size = 1;
    pad.count = bits;
    return pad;
}

class Writer {
public:
    void Item(std::uint8_t tag, LONG value, bool isSigned) {
        items::AppendItem(bytes, tag, static_cast<std::uint32_t>(value), isSigned);
    }
    void Plain(std::uint8_t tag, ULONG value) { items::AppendItem(bytes, tag, value, false); }
    void Bare(std::uint8_t tag) { bytes.push_back(tag); }  // an item with no data

    std::vector<unsigned char> bytes;
};

using namespace items;

void WriteLocals(Writer& w, bool isRange, USAGE usageMin, USAGE usageMax, bool isStringRange, USHORT stringMin,
                 USHORT stringMax, bool isDesignatorRange, USHORT designatorMin, USHORT designatorMax) {
    if (isRange) {
        w.Plain(kUsageMin, usageMin);
        w.Plain(kUsageMax, usageMax);
    } else {
        w.Plain(kUsage, usageMin);
    }
    if (isStringRange) {
        w.Plain(kStringMin, stringMin);
        w.Plain(kStringMax, stringMax);
    } else if (stringMin != 0) {
        w.Plain(kStringIndex, stringMin);
    }
    if (isDesignatorRange) {
        w.Plain(kDesignatorMin, designatorMin);
        w.Plain(kDesignatorMax, designatorMax);
    } else if (designatorMin != 0) {
        w.Plain(kDesignatorIndex, designatorMin);
    }
}

void WriteMain(Writer& w, const MainItem& m) {
    // Every global item is written for every main item: nothing depends on
    // what an earlier one left.
    const bool numbered = m.reportId != 0;
    if (numbered) w.Plain(kReportId, m.reportId);
    if (m.padding) {
        w.Plain(kReportSize, 1);
        w.Plain(kReportCount, m.size * m.count);
    } else if (m.button) {
        const HIDP_BUTTON_CAPS& first = m.buttons.front();
        w.Plain(kUsagePage, first.UsagePage);
        w.Item(kLogicalMin, m.logicalMin, true);
        w.Item(kLogicalMax, m.logicalMax, true);
        w.Item(kPhysicalMin, 0, true);
        w.Item(kPhysicalMax, 0, true);
        w.Plain(kUnit, 0);
        w.Plain(kUnitExponent, 0);
        w.Plain(kReportSize, m.size);
        w.Plain(kReportCount, m.count);
        for (const HIDP_BUTTON_CAPS& c : m.buttons) {
            if (c.UsagePage != first.UsagePage)
                w.Plain(kUsage, (ULONG(c.UsagePage) << 16) | c.Range.UsageMin);
            else
                WriteLocals(w, c.IsRange, c.Range.UsageMin, c.Range.UsageMax, c.IsStringRange, c.Range.StringMin,
                            c.Range.StringMax, c.IsDesignatorRange, c.Range.DesignatorMin, c.Range.DesignatorMax);
        }
    } else {
        const HIDP_VALUE_CAPS& c = m.values.front();
        w.Plain(kUsagePage, c.UsagePage);
        w.Item(kLogicalMin, c.LogicalMin, true);
        w.Item(kLogicalMax, c.LogicalMax, true);
        w.Item(kPhysicalMin, c.PhysicalMin, true);
        w.Item(kPhysicalMax, c.PhysicalMax, true);
        w.Plain(kUnit, c.Units);
        w.Plain(kUnitExponent, c.UnitsExp);
        w.Plain(kReportSize, c.BitSize);
        w.Plain(kReportCount, m.count);
        for (const HIDP_VALUE_CAPS& v : m.values) {
            if (v.UsagePage != c.UsagePage && !v.IsRange)
                w.Plain(kUsage, (ULONG(v.UsagePage) << 16) | v.Range.UsageMin);
            else
                WriteLocals(w, v.IsRange, v.Range.UsageMin, v.Range.UsageMax, v.IsStringRange, v.Range.StringMin,
                            v.Range.StringMax, v.IsDesignatorRange, v.Range.DesignatorMin, v.Range.DesignatorMax);
        }
    }
    const unsigned tag = m.type == HidP_Input ? kInput : m.type == HidP_Output ? kOutput : kFeature;
    w.Plain(tag, m.bitField);
}

// Whether `next` is the entry that follows the last one of `m` in one main item.
bool Joins(const MainItem& m, const MainItem& next) {
    if (m.button != next.button || m.collection != next.collection || m.bitField != next.bitField ||
        next.bit != m.bit + m.size * m.count || next.size != m.size) {
        return false;
    }
    const USHORT nextLast =
        next.button ? next.buttons.front().Range.DataIndexMax : next.values.front().Range.DataIndexMax;
    const bool nextIsRange = next.button ? next.buttons.front().IsRange : next.values.front().IsRange;
    if ((nextIsRange ? nextLast : next.dataIndex) + 1 != m.lastIndex) return false;
    if (m.button) {
        // (An entry of another page than the first's is an extended usage of it.)
        const HIDP_BUTTON_CAPS& b = next.buttons.front();
        return (m.bitField & kVariable) && (b.UsagePage == m.buttons.front().UsagePage || !b.IsRange);
    }
    const HIDP_VALUE_CAPS& a = m.values.back();
    const HIDP_VALUE_CAPS& b = next.values.front();
    // The entry before holds one slot per usage: a repeated last usage ends a main item.
    const ULONG usages = a.IsRange ? ULONG(a.Range.UsageMax - a.Range.UsageMin + 1) : 1;
    // (An entry of another page than the first's is an extended usage of it.)
    const bool samePage =
        b.UsagePage == m.values.front().UsagePage || (!b.IsRange && !b.IsStringRange && !b.IsDesignatorRange &&
                                                      b.NotRange.StringIndex == 0 && b.NotRange.DesignatorIndex == 0);
    return a.ReportCount <= usages && samePage && a.LogicalMin == b.LogicalMin && a.LogicalMax == b.LogicalMax &&
           a.PhysicalMin == b.PhysicalMin && a.PhysicalMax == b.PhysicalMax && a.Units == b.Units &&
           a.UnitsExp == b.UnitsExp && a.HasNull == b.HasNull;
}

// The main items of one report type: each entry with where it lies, in the
// order of its data indices (the descriptor's), padding in the gaps.
bool MainItems(PHIDP_PREPARSED_DATA preparsed, const HIDP_CAPS& caps, HIDP_REPORT_TYPE type,
               std::vector<MainItem>& out) {
    const Probe probe{preparsed, type, ReportLength(caps, type)};
    if (probe.length == 0) return true;
    std::vector<MainItem> items;

    USHORT valueCount = type == HidP_Input    ? caps.NumberInputValueCaps
                        : type == HidP_Output ? caps.NumberOutputValueCaps
                                              : caps.NumberFeatureValueCaps;
    std::vector<HIDP_VALUE_CAPS> values(valueCount);
    if (valueCount && HidP_GetValueCaps(type, values.data(), &valueCount, preparsed) != HIDP_STATUS_SUCCESS)
        return false;
    values.resize(valueCount);
    for (const HIDP_VALUE_CAPS& c : values) {
        if (c.IsAlias) continue;  // a delimiter's alternative usages: not rebuilt
        MainItem m = EntryItem(type, c);
        m.values = {c};
        m.size = c.BitSize;
        m.bit = kNoBit;
        if (c.IsRange) {
            // One slot per usage that has one (a range may name more usages than the field has slots).
            for (ULONG u = c.Range.UsageMin; u <= c.Range.UsageMax; ++u) {
                const ULONG at = probe.Value(c, static_cast<USAGE>(u));
                if (at == kNoBit) break;
                m.bit = std::min(m.bit, at);
                ++m.count;
            }
        } else {
            m.bit = probe.Value(c, c.NotRange.Usage);
            m.count = c.ReportCount;
        }
        // A field of no bits, or of more than a value holds, cannot be
        // written: it goes where the field before it ends.
        if (m.count == 0) m.count = 1;
        items.push_back(m);
    }

    USHORT buttonCount = type == HidP_Input    ? caps.NumberInputButtonCaps
                         : type == HidP_Output ? caps.NumberOutputButtonCaps
                                               : caps.NumberFeatureButtonCaps;
    std::vector<HIDP_BUTTON_CAPS> buttons(buttonCount);
    if (buttonCount && HidP_GetButtonCaps(type, buttons.data(), &buttonCount, preparsed) != HIDP_STATUS_SUCCESS)
        return false;
    buttons.resize(buttonCount);
    // Array entries: each with the lowest bit its usages write (kNoBit for
    // one whose only index is 0) and the index its first usage writes.
    struct ArrayEntry {
        HIDP_BUTTON_CAPS caps;
        ULONG lowest;
        ULONG index;
        std::vector<std::pair<USAGE, ULONG>> usages;  // those that take a slot, each with its place in the entry
    };
    std::vector<ArrayEntry> arrayEntries;
    for (const HIDP_BUTTON_CAPS& c : buttons) {
        if (c.IsAlias) continue;
        const USAGE first = c.Range.UsageMin;
        const USAGE last = c.IsRange ? c.Range.UsageMax : first;
        // A usage that a variable field of the page also has goes there: it
        // tells nothing of an array.
        auto elsewhere = [&](ULONG u) {
            if (c.BitField & kVariable) return false;
            for (const HIDP_BUTTON_CAPS& v : buttons) {
                if ((v.BitField & kVariable) && v.UsagePage == c.UsagePage && v.ReportID == c.ReportID &&
                    u >= v.Range.UsageMin && u <= (v.IsRange ? v.Range.UsageMax : v.Range.UsageMin)) {
                    return true;
                }
            }
            return false;
        };
        ULONG lowest = kNoBit;
        ULONG located = 0;  // a variable field's usages that have a bit: those up to its report count
        for (ULONG u = first; u <= last; ++u) {
            ULONG at = kNoBit;
            if (!probe.Button(c, static_cast<USAGE>(u), at)) {
                if (c.BitField & kVariable) break;
                return false;
            }
            ++located;
            if (!elsewhere(u)) lowest = std::min(lowest, at);
        }
        if (c.BitField & kVariable) {
            if (lowest == kNoBit) return false;
            MainItem m = EntryItem(type, c);
            m.button = true;
            m.buttons = {c};
            m.bit = lowest;
            m.size = 1;
            m.count = located;
            m.logicalMin = 0;
            m.logicalMax = 1;
            items.push_back(m);
            continue;
        }
        // The index of the entry's first usage, where a report of zeros
        // takes it (else 0 is an index of the array, its lowest).
        ULONG firstIndex = 0;
        if (lowest != kNoBit && !probe.Index(c, first, lowest, firstIndex)) firstIndex = 0;
        std::vector<std::pair<USAGE, ULONG>> usages;
        for (ULONG u = first; u <= last; ++u) {
            // Usage 0 is no usage: it takes no slot.
            if (u != 0 && !elsewhere(u)) usages.emplace_back(static_cast<USAGE>(u), u - first);
        }
        arrayEntries.push_back({c, lowest, firstIndex, usages});
    }
    // The entries of one array main item have one block of data indices, in
    // the order of their usages; consecutive ones of one report, collection
    // and kind share a field.
    std::sort(arrayEntries.begin(), arrayEntries.end(), [](const ArrayEntry& a, const ArrayEntry& b) {
        return a.caps.Range.DataIndexMin < b.caps.Range.DataIndexMin;
    });
    for (std::size_t i = 0; i < arrayEntries.size();) {
        std::size_t j = i + 1;
        while (j < arrayEntries.size()) {
            const HIDP_BUTTON_CAPS& prev = arrayEntries[j - 1].caps;
            const HIDP_BUTTON_CAPS& c = arrayEntries[j].caps;
            const USHORT prevLast = prev.IsRange ? prev.Range.DataIndexMax : prev.Range.DataIndexMin;
            if (c.ReportID != prev.ReportID || c.LinkCollection != prev.LinkCollection || c.BitField != prev.BitField ||
                c.Range.DataIndexMin != prevLast + 1) {
                break;
            }
            ++j;
        }
        const HIDP_BUTTON_CAPS& c = arrayEntries[i].caps;
        MainItem m = EntryItem(type, c);
        m.button = true;
        m.bit = kNoBit;
        m.logicalMin = LONG(0x7FFFFFFF);
        m.logicalMax = 0;
        for (std::size_t k = i; k < j; ++k) {
            m.buttons.push_back(arrayEntries[k].caps);
            m.bit = std::min(m.bit, arrayEntries[k].lowest);
        }
        // Index n names the array's n-th usage from its logical minimum on.
        m.logicalMin = static_cast<LONG>(arrayEntries[i].index);
        std::vector<std::pair<USAGE, ULONG>> writing;  // each usage that takes a slot, with its index
        ULONG position = 0;
        for (std::size_t k = i; k < j; ++k) {
            for (const auto& [usage, place] : arrayEntries[k].usages) {
                writing.emplace_back(usage, static_cast<ULONG>(m.logicalMin) + position + place);
            }
            const HIDP_BUTTON_CAPS& b = arrayEntries[k].caps;
            position += b.IsRange ? ULONG(b.Range.UsageMax - b.Range.UsageMin + 1) : 1;
        }
        m.logicalMax = m.logicalMin + static_cast<LONG>(position) - 1;
        if (m.bit == kNoBit) return false;
        m.count = std::max<ULONG>(probe.Slots(c, writing), 1);
        if (m.count > 1) m.size = probe.SecondSlot(c, writing, m.bit) - m.bit;
        items.push_back(m);
        i = j;
    }

    // Entries with the same usage in one report and collection all answer
    // for the last of their fields (the entry listed first, with the lowest
    // data index): the others come before it, one after another.
    {
        std::map<std::tuple<UCHAR, USHORT, bool, USAGE, USAGE, ULONG>, std::vector<MainItem*>> same;
        for (MainItem& m : items) {
            if (m.bit == kNoBit || (m.button && !(m.bitField & kVariable))) continue;
            const USAGE page = m.button ? m.buttons.front().UsagePage : m.values.front().UsagePage;
            const USAGE usage = m.button ? m.buttons.front().Range.UsageMin : m.values.front().Range.UsageMin;
            same[std::make_tuple(m.reportId, m.collection, m.button, page, usage, m.bit)].push_back(&m);
        }
        // The others: where their place in the main item of the nearest
        // entry (by data index) of the same kind that has a bit of its own
        // puts them; a main item's entries count backwards from its first field.
        std::vector<MainItem*> moved;
        for (auto& [key, list] : same) {
            std::sort(list.begin(), list.end(),
                      [](const MainItem* a, const MainItem* b) { return a->dataIndex < b->dataIndex; });
            moved.insert(moved.end(), list.begin() + 1, list.end());
        }
        auto isMoved = [&](const MainItem* m) { return std::find(moved.begin(), moved.end(), m) != moved.end(); };
        for (MainItem* d : moved) {
            const MainItem* closest = nullptr;
            for (const MainItem& m : items) {
                if (&m == d || isMoved(&m) || m.reportId != d->reportId || m.collection != d->collection ||
                    m.button != d->button || m.bitField != d->bitField || m.size != d->size || m.count != 1) {
                    continue;
                }
                const auto distance = [&](const MainItem* x) {
                    return std::abs(int(x->dataIndex) - int(d->dataIndex));
                };
                if (closest == nullptr || distance(&m) < distance(closest)) closest = &m;
            }
            if (closest == nullptr) continue;
            const long at = long(closest->bit) + (long(closest->dataIndex) - long(d->dataIndex)) * long(d->size);
            if (at >= 8) d->bit = static_cast<ULONG>(at);
        }
    }

    // Within a report the fields lie in descriptor order; across reports the
    // data indices tell it, one block per main item (numbered backwards
    // within it), so an item's place is the lowest index from it to the end
    // of its report.
    std::map<UCHAR, std::vector<MainItem*>> byReport;
    for (MainItem& m : items) byReport[m.reportId].push_back(&m);
    for (auto& [id, list] : byReport) {
        std::sort(list.begin(), list.end(),
                  [](const MainItem* a, const MainItem* b) { return a->dataIndex < b->dataIndex; });
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->bit == kNoBit)
                list[i]->bit = i == 0 ? 8 : list[i - 1]->bit + list[i - 1]->size * list[i - 1]->count;
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const MainItem* a, const MainItem* b) { return a->bit < b->bit; });
        USHORT lowest = 0xFFFF;
        for (std::size_t i = list.size(); i-- > 0;) {
            MainItem& m = *list[i];
            lowest = std::min(lowest, m.dataIndex);
            m.place = lowest;
            // A single array slot: as wide as the room up to the next field of its report.
            if (!m.button || (m.bitField & kVariable) || m.count > 1) continue;
            const ULONG end = i + 1 < list.size() ? list[i + 1]->bit : ULONG(probe.length) * 8;
            m.size = std::min<ULONG>((end - m.bit) / m.count, 32);
        }
    }
    std::sort(items.begin(), items.end(), [](const MainItem& a, const MainItem& b) {
        return a.place != b.place ? a.place < b.place : a.bit < b.bit;
    });

    // Entries of one main item (the parser numbers their data indices
    // backwards, in one block) go back into one: each next in its report,
    // with the same properties, its indices just below the one before it.
    std::vector<MainItem> merged;
    std::map<UCHAR, std::size_t> lastOf;  // report ID -> its last item in `merged`
    for (MainItem& m : items) {
        auto last = lastOf.find(m.reportId);
        if (last != lastOf.end() && Joins(merged[last->second], m)) {
            MainItem& into = merged[last->second];
            into.values.insert(into.values.end(), m.values.begin(), m.values.end());
            into.buttons.insert(into.buttons.end(), m.buttons.begin(), m.buttons.end());
            into.count += m.count;
            into.lastIndex = m.dataIndex;
            continue;
        }
        m.lastIndex = m.dataIndex;
        lastOf[m.reportId] = merged.size();
        merged.push_back(m);
    }
    items.swap(merged);

    // Padding where a report's next field starts after the last one ended;
    // the longest report is padded out to the report length.
    std::map<UCHAR, ULONG> cursor;
    for (const MainItem& m : items) {
        ULONG& at = cursor.emplace(m.reportId, 8).first->second;
        if (m.bit > at) {
            out.push_back(Padding(type, m.reportId, m.collection, at, m.bit - at));
        }
        out.push_back(m);
        at = std::max(at, m.bit + m.size * m.count);
    }
    // Reports of constant fields only have no entries: the parser still
    // knows their IDs. Each is padding, as long as the report type's longest.
    for (ULONG id = 0; id <= 0xFF; ++id) {
        std::vector<char> report(probe.length, 0);
        if (cursor.count(static_cast<UCHAR>(id)) ||
            HidP_InitializeReportForID(type, static_cast<UCHAR>(id), preparsed, report.data(), probe.length) !=
                HIDP_STATUS_SUCCESS) {
            continue;
        }
        out.push_back(Padding(type, static_cast<UCHAR>(id), out.empty() ? 0 : out.back().collection, 8,
                              ULONG(probe.length) * 8 - 8));
        cursor[static_cast<UCHAR>(id)] = ULONG(probe.length) * 8;
    }
    const ULONG reportBits = ULONG(probe.length) * 8;
    auto longest = std::max_element(cursor.begin(), cursor.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    if (longest != cursor.end() && (longest->second + 7) / 8 < probe.length) {
        // It comes last: in the collection of the last item.
        out.push_back(
            Padding(type, longest->first, out.back().collection, longest->second, reportBits - longest->second));
    }
    return true;
}

}  // namespace

bool RebuildReportDescriptor(PHIDP_PREPARSED_DATA preparsed, std::vector<unsigned char>& descriptor) {
    HIDP_CAPS caps{};
    if (preparsed == nullptr || HidP_GetCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS) return false;
    ULONG nodeCount = caps.NumberLinkCollectionNodes;
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(nodeCount);
    if (nodeCount == 0 || HidP_GetLinkCollectionNodes(nodes.data(), &nodeCount, preparsed) != HIDP_STATUS_SUCCESS)
        return false;
    nodes.resize(nodeCount);

    // One queue of main items per report type, in descriptor order.
    std::vector<MainItem> queues[3];
    for (HIDP_REPORT_TYPE type : kTypes) {
        if (!MainItems(preparsed, caps, type, queues[type])) return false;
    }
    std::size_t heads[3] = {0, 0, 0};

    // Collections open in the order of their indices, as the parser numbers
    // them; in each, the items of its own come out as their queues allow,
    // and its next child opens when no queue's head is its own.
    Writer w;
    std::vector<USHORT> open;
    USHORT next = 0;
    auto openNext = [&] {
        const HIDP_LINK_COLLECTION_NODE& n = nodes[next];
        w.Plain(kUsagePage, n.LinkUsagePage);
        w.Plain(kUsage, n.LinkUsage);
        w.Plain(kCollection, n.CollectionType);
        open.push_back(next++);
    };
    openNext();
    while (!open.empty()) {
        const USHORT here = open.back();
        bool wrote = false;
        for (HIDP_REPORT_TYPE type : kTypes) {
            while (heads[type] < queues[type].size() && queues[type][heads[type]].collection == here) {
                WriteMain(w, queues[type][heads[type]++]);
                wrote = true;
            }
        }
        if (wrote) continue;
        if (next < nodes.size() && nodes[next].Parent == here) {
            openNext();
            continue;
        }
        w.Bare(kEndCollection);
        open.pop_back();
    }
    // Items whose collections could not open again where they stood.
    for (HIDP_REPORT_TYPE type : kTypes) {
        if (heads[type] != queues[type].size()) return false;
    }
    descriptor = w.bytes;
    return true;
}

#ifdef _WIN32
// The Windows HID stack hands out no descriptor: the collection's is rebuilt.
bool ReportDescriptor(HANDLE, PHIDP_PREPARSED_DATA preparsed, std::vector<unsigned char>& descriptor) {
    return RebuildReportDescriptor(preparsed, descriptor);
}
#else
bool ReportDescriptor(HANDLE device, PHIDP_PREPARSED_DATA, std::vector<unsigned char>& descriptor) {
    return hidport::linuxhid::GetReportDescriptor(device, descriptor) != FALSE;
}
#endif

}  // namespace hidport::platform
