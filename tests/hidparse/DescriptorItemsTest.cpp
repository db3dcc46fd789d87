// The one reader of descriptor items and the one writer: every item size,
// long items, and a descriptor that ends inside an item, at every byte.
#include "hidparse/DescriptorItems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace hidport::hidparse::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ItemCase {
    const char* name;
    Bytes bytes;  // one whole item
    std::uint8_t tag;
    std::uint32_t size, value;
    std::int32_t signedValue;
};

const ItemCase kItems[] = {
    {"no data", {0xC0}, items::kEndCollection, 0, 0, 0},
    {"one byte", {0x15, 0x81}, items::kLogicalMin, 1, 0x81, -127},
    {"two bytes", {0x26, 0xFF, 0x7F}, items::kLogicalMax, 2, 0x7FFF, 32767},
    {"two bytes, negative", {0x36, 0x00, 0x80}, items::kPhysicalMin, 2, 0x8000, -32768},
    {"size code 3: four bytes", {0x0B, 0x30, 0x00, 0x01, 0x00}, items::kUsage, 4, 0x00010030, 0x00010030},
    {"four bytes, negative", {0x47, 0x00, 0x00, 0xFF, 0xFF}, items::kPhysicalMax, 4, 0xFFFF0000, -65536},
};

TEST(DescriptorItems, FetchTakesEachItemWhole) {
    for (const ItemCase& c : kItems) {
        SCOPED_TRACE(c.name);
        items::Item item;
        const std::uint8_t* next = items::FetchItem(c.bytes.data(), c.bytes.data() + c.bytes.size(), item);
        EXPECT_EQ(next, c.bytes.data() + c.bytes.size());
        EXPECT_FALSE(item.IsLong());
        EXPECT_EQ(item.Tag(), c.tag);
        EXPECT_EQ(item.size, c.size);
        EXPECT_EQ(item.value, c.value);
        EXPECT_EQ(item.signedValue, c.signedValue);
        EXPECT_EQ(item.Length(), c.bytes.size());
        // Cut short at every byte: no item, and nothing read past the end.
        for (std::size_t n = 1; n < c.bytes.size(); ++n) {
            const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            items::Item part;
            EXPECT_EQ(items::FetchItem(cut.data(), cut.data() + cut.size(), part), nullptr) << n << " bytes";
        }
        // The writer makes the same bytes from the value read (each case is
        // written in the fewest bytes).
        Bytes written;
        if (c.size == 0)
            written.push_back(c.tag);
        else
            items::AppendItem(written, c.tag,
                              items::IsSigned(c.tag) ? static_cast<std::uint32_t>(item.signedValue) : item.value);
        EXPECT_EQ(written, c.bytes);
    }
}

// The items of `d` as FetchItem takes them one after another, and the offset
// where it stopped: d.size() when the descriptor ended after its last item.
std::pair<std::vector<items::Item>, std::size_t> Walk(const Bytes& d) {
    std::vector<items::Item> found;
    const std::uint8_t* const end = d.data() + d.size();
    const std::uint8_t* at = d.data();
    items::Item item;
    while (const std::uint8_t* next = items::FetchItem(at, end, item)) {
        found.push_back(item);
        at = next;
    }
    return {found, static_cast<std::size_t>(at - d.data())};
}

TEST(DescriptorItems, LongItemsAreTakenWhole) {
    const Bytes d = {0xFE, 0x02, 0x31, 0xAA, 0xBB, 0xC0};
    const auto [found, stop] = Walk(d);
    EXPECT_EQ(stop, d.size());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].IsLong());
    EXPECT_EQ(found[0].longTag, 0x31);
    EXPECT_EQ(found[0].size, 2u);
    EXPECT_EQ(found[0].data, d.data() + 3);
    EXPECT_EQ(found[0].Length(), 5u);
    EXPECT_EQ(found[1].Tag(), items::kEndCollection);
    // Cut short inside the long item: nothing taken, stopped at its start.
    for (std::size_t n = 1; n < 5; ++n) {
        SCOPED_TRACE(n);
        const auto [none, at] = Walk(Bytes(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(at, 0u);
    }
}

TEST(DescriptorItems, WriterTakesTheFewestBytes) {
    const struct {
        std::uint8_t tag;
        std::uint32_t value;
        Bytes bytes;
    } cases[] = {
        {items::kReportCount, 0xFF, {0x95, 0xFF}},
        {items::kReportCount, 0x100, {0x96, 0x00, 0x01}},
        {items::kReportCount, 0x10000, {0x97, 0x00, 0x00, 0x01, 0x00}},
        {items::kLogicalMax, 0x7F, {0x25, 0x7F}},
        {items::kLogicalMax, 0xFF, {0x26, 0xFF, 0x00}},                              // signed: 255 takes two
        {items::kLogicalMin, static_cast<std::uint32_t>(-128), {0x15, 0x80}},        // signed
        {items::kLogicalMin, static_cast<std::uint32_t>(-129), {0x16, 0x7F, 0xFF}},  // signed
        {items::kUnitExponent, 0x0E, {0x55, 0x0E}},
    };
    for (const auto& c : cases) {
        Bytes written;
        items::AppendItem(written, c.tag, c.value);
        EXPECT_EQ(written, c.bytes) << "tag " << int(c.tag) << " value " << c.value;
    }
}

TEST(DescriptorItems, EveryTagHasItsTypeAndName) {
    const struct {
        std::uint8_t tag;
        items::Type type;
        const char* name;
    } cases[] = {
        {items::kInput, items::kMain, "Input"},
        {items::kEndCollection, items::kMain, "End Collection"},
        {items::kUsagePage, items::kGlobal, "Usage Page"},
        {items::kPop, items::kGlobal, "Pop"},
        {items::kUsage, items::kLocal, "Usage"},
        {items::kDelimiter, items::kLocal, "Delimiter"},
    };
    for (const auto& c : cases) {
        items::Item item;
        item.prefix = c.tag;
        EXPECT_EQ(item.ItemType(), c.type) << c.name;
        EXPECT_STREQ(items::ItemName(c.tag), c.name);
    }
    EXPECT_EQ(items::ItemName(0x68), nullptr);  // local tag 6 is reserved
    EXPECT_EQ(items::ItemName(0xD0), nullptr);  // main tag 13 is reserved
}

}  // namespace
}  // namespace hidport::hidparse::test
