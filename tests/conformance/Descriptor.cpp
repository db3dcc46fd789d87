/*
 * Walks a report descriptor once, item by item, and records what its main items and collections
 * amount to. ReadDescriptor carries two kinds of state: globals, which last until changed and can
 * be pushed and popped, and locals, which the next main item uses up. Each input, output or
 * feature item copies both into a MainField and moves the bit position of its report on; each
 * collection item adds one entry to three parallel vectors. The MainField methods work later on
 * the usages stored there, without the descriptor.
 */
#include "Descriptor.h"

#include "hidparse/DescriptorItems.h"

#include <map>
#include <utility>

namespace hidport::conformance {

// An item with min above max adds nothing, and the whole list stops at 0x10000 entries, so a huge
// 32-bit range cannot exhaust memory.
std::vector<std::pair<std::uint32_t, std::uint32_t>> MainField::UsageList() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const UsageItem& u : usages)
        for (std::uint32_t v = u.min; v <= u.max && out.size() < 0x10000; ++v) {
            out.push_back({u.page, v});
            // With a maximum of 0xffffffff the loop condition holds for each v; ++v would wrap to
            // 0 and add usages below the range.
            if (v == 0xffffffffu) break;
        }
    return out;
}

// Comparing neighbours is enough: if a single usage comes anywhere before a range, some single
// usage stands directly before one. Single, single, range is found at i = 2.
bool MainField::UsageBeforeRange() const {
    for (std::size_t i = 1; i < usages.size(); ++i)
        if (usages[i].range && !usages[i - 1].range) return true;
    return false;
}

namespace {

namespace items = hidparse::items;
using PageUsage = std::pair<std::uint32_t, std::uint32_t>;

// Kept as one plain struct so that Push and Pop can copy the whole state. The Logical Maximum is
// held twice: a one-byte 0xFF is -1 in logicalMax and 255 in logicalMaxData.
struct Globals {
    std::uint32_t page = 0, size = 0, count = 0, reportId = 0;
    std::int64_t logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    std::uint32_t logicalMaxData = 0;
    std::uint32_t units = 0, unitExponent = 0;
    std::uint32_t unitsSigned = 0, unitExponentSigned = 0;
};

}  // namespace

DescriptorFacts ReadDescriptor(const std::vector<unsigned char>& d) {
    DescriptorFacts facts;
    Globals g;
    std::vector<Globals> stack;
    // Local items of the next main item. A 32-bit usage names its own page.
    std::vector<UsageItem> usages;
    // The two bounds of a range may come in either order, so each is flagged until both are there.
    bool haveMin = false, haveMax = false;
    UsageItem range;
    std::map<std::pair<int, unsigned>, unsigned> nextBit;  // (type, report ID) -> bit offset
    std::vector<std::size_t> open;                         // the collections open, innermost last
    bool longItemSeen = false;
    // Keeps each malformation once, however often it occurs.
    auto note = [&facts](const char* what) {
        for (const auto& m : facts.malformations)
            if (m == what) return;
        facts.malformations.push_back(what);
    };
    auto clearLocals = [&] {
        usages.clear();
        haveMin = haveMax = false;
        range = {};
    };
    const unsigned char* const end = d.data() + d.size();
    items::Item item;
    for (const unsigned char* next = d.data(); (next = items::FetchItem(next, end, item)) != nullptr;) {
        if (item.IsLong()) {
            longItemSeen = true;
            continue;
        }
        const std::uint32_t v = item.value;
        const std::size_t n = item.size;
        // A four-byte usage such as 0x00090001 splits into page 9 and usage 1. A shorter one takes
        // the page in effect at this point, so a later Usage Page item does not change it.
        const std::uint32_t page = n == 4 ? v >> 16 : g.page;
        const std::uint32_t id = n == 4 ? v & 0xffff : v;
        switch (item.Tag()) {
            case items::kUsagePage: g.page = v; break;
            case items::kLogicalMin: g.logicalMin = item.signedValue; break;
            case items::kLogicalMax:
                g.logicalMax = item.signedValue;
                g.logicalMaxData = v;
                break;
            case items::kPhysicalMin: g.physicalMin = item.signedValue; break;
            case items::kPhysicalMax: g.physicalMax = item.signedValue; break;
            case items::kUnitExponent:
                g.unitExponent = v;
                g.unitExponentSigned = static_cast<std::uint32_t>(item.signedValue);
                break;
            case items::kUnit:
                g.units = v;
                g.unitsSigned = static_cast<std::uint32_t>(item.signedValue);
                break;
            case items::kReportSize: g.size = v; break;
            case items::kReportId:
                g.reportId = v;
                if (v == 0) note("report ID 0");
                if (v > 255) note("report ID above 255");
                break;
            case items::kReportCount: g.count = v; break;
            case items::kPush: stack.push_back(g); break;
            case items::kPop:
                // A Pop with nothing pushed leaves the globals as they are.
                if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                break;
            case items::kUsage: usages.push_back({page, id, id, false, n == 4}); break;
            case items::kUsageMin:
                // The range takes its page from the minimum; a maximum supplies only its usage.
                range.page = page;
                range.min = id;
                haveMin = true;
                break;
            case items::kDelimiter: facts.hasDelimiter = true; break;
            case items::kUsageMax:
                range.max = id;
                haveMax = true;
                break;
            case items::kInput:
            case items::kOutput:
            case items::kFeature: {
                if (open.empty()) note("main item outside a collection");
                MainField f;
                f.type = item.Tag() == items::kInput ? 0 : item.Tag() == items::kOutput ? 1 : 2;
                f.reportId = g.reportId;
                // Each report of a type has its own position, starting at bit 8 behind the ID
                // byte, even when the descriptor has no report IDs. Fields of 3 x 1 bit and then 1
                // x 5 bits start at 8 and 11, and the next at 16. Constant padding moves the
                // position too.
                unsigned& at = nextBit.try_emplace({f.type, g.reportId}, 8u).first->second;
                f.bitOffset = at;
                f.bitSize = g.size;
                f.count = g.count;
                at += g.size * g.count;
                f.logicalMin = g.logicalMin;
                f.logicalMax = g.logicalMax;
                f.logicalMaxData = g.logicalMaxData;
                f.physicalMin = g.physicalMin;
                f.physicalMax = g.physicalMax;
                f.units = g.units;
                f.unitExponent = g.unitExponent;
                f.unitsSigned = g.unitsSigned;
                f.unitExponentSigned = g.unitExponentSigned;
                f.flags = v;
                // Index 0 also stands for a field outside a collection; the malformation noted
                // above tells the two apart.
                f.collection = open.empty() ? 0 : open.back();
                f.afterLongItem = longItemSeen;
                f.constant = v & 1;
                f.variable = v & 2;
                f.usages = std::move(usages);
                facts.fields.push_back(std::move(f));
                // Needed after the move, which leaves usages in an unspecified state. It also
                // drops a lone minimum or maximum, so that it cannot pair with a bound meant for
                // the next main item.
                clearLocals();
                break;
            }
            case items::kCollection: {
                std::uint32_t extended = 0;
                for (const UsageItem& u : usages)
                    if (u.extended) extended = u.page;
                facts.collectionExtendedPage.push_back(extended);
                facts.collectionGlobalPage.push_back(g.page);
                // The first usage names the collection, a range by its minimum; without a usage it
                // is usage 0 on the current page.
                facts.collectionUsage.push_back(usages.empty() ? PageUsage{g.page, 0}
                                                               : PageUsage{usages.front().page, usages.front().min});
                // The three collection vectors grow together, so this index fits each of them.
                open.push_back(facts.collectionUsage.size() - 1);
                clearLocals();
                break;
            }
            case items::kEndCollection:
                // A surplus End Collection is ignored.
                if (!open.empty()) open.pop_back();
                clearLocals();
                break;
            default: break;
        }
        // A usage range takes its place in the list where its second bound comes.
        if (haveMin && haveMax) {
            // An inverted range is noted but still listed; UsageList then expands it to nothing.
            if (range.min > range.max) note("usage minimum above maximum");
            range.range = true;
            usages.push_back(range);
            haveMin = haveMax = false;
            range = {};
        }
    }
    if (!open.empty()) note("collection not closed");
    return facts;
}

}  // namespace hidport::conformance
