// What the replay needs to know of a report descriptor itself, read straight
// from its items: where each main item's fields lie, the usage items of each
// main item, the pages of collection usages, and the malformations it has.
// The replay uses it where the reference under Wine and Windows read the same
// descriptor differently and the expected answer has to be worked out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hidport::conformance {

struct UsageItem {
    std::uint32_t page = 0;
    std::uint32_t min = 0, max = 0;  // equal for a single usage
    bool range = false;
    bool extended = false;  // a 32-bit usage, page included
};

struct MainField {
    int type = 0;  // 0 input, 1 output, 2 feature
    unsigned reportId = 0;
    unsigned bitOffset = 0;  // from the start of the report, the report ID byte included
    unsigned bitSize = 0, count = 0;
    std::int64_t logicalMin = 0, logicalMax = 0;
    std::uint32_t logicalMaxData = 0;  // the Logical Maximum item's data, unsigned
    std::int64_t physicalMin = 0, physicalMax = 0;
    std::uint32_t units = 0, unitExponent = 0;              // the items' data
    std::uint32_t unitsSigned = 0, unitExponentSigned = 0;  // the same, sign-extended from the item's size
    std::uint32_t flags = 0;     // the main item's data (constant, variable, relative, null state, ...)
    std::size_t collection = 0;  // the link collection it is in (collections in the order they open)
    bool afterLongItem = false;  // a long item came before it in the descriptor
    bool constant = false, variable = false;
    std::vector<UsageItem> usages;  // the main item's usage items, in descriptor order

    // A single usage item before a usage range among the usages.
    bool UsageBeforeRange() const;

    bool DataArray() const { return !constant && !variable; }
    // A constant array with usages (Windows keeps no cap of it).
    bool ConstantArray() const { return constant && !variable && !usages.empty(); }
    // The highest array selector value: over a logical minimum that is not
    // negative, the Logical Maximum item's data unsigned (0xFF is 255).
    std::int64_t SelectorMax() const { return logicalMin >= 0 ? std::int64_t(logicalMaxData) : logicalMax; }
    // The usage list, ranges expanded, in descriptor order: (page, usage).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> UsageList() const;
};

struct DescriptorFacts {
    std::vector<MainField> fields;
    // Per collection in the order they open (the link collection order): the
    // page of its usage when that usage is an extended (32-bit) one, else 0.
    std::vector<std::uint32_t> collectionExtendedPage;
    std::vector<std::uint32_t> collectionGlobalPage;                       // the usage page in effect there
    std::vector<std::pair<std::uint32_t, std::uint32_t>> collectionUsage;  // (page, usage)
    // What makes the descriptor malformed, in the parser's words: "report ID
    // 0", "report ID above 255", "usage minimum above maximum", "collection
    // not closed", "main item outside a collection".
    std::vector<std::string> malformations;
    bool hasDelimiter = false;  // a Delimiter item (a set of aliased usages)
};

DescriptorFacts ReadDescriptor(const std::vector<unsigned char>& descriptor);

}  // namespace hidport::conformance
