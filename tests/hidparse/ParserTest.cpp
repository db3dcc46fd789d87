// The parser: caps order, data indices, report lengths, link collections,
// top-level collections, padding, and the refusal of malformed descriptors.
#include "Descriptor.h"
#include "hidparse/Arena.h"

#include <cstring>
#include <sstream>

namespace hidport::hidparse::test {
namespace {

// Data indices are given out in list order, not in descriptor order. The buttons take 0 to 2, then
// the reversed value list 0x38, 0x31, 0x30 takes 3, 4 and 5. A change to the list order therefore
// also changes the data index of each value.
TEST(Parser, CapsOfOneMainItemAreListedInReverseWithDataIndicesInListOrder) {
    Parsed d(Mouse());
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 3u);
    const USAGE expectedUsage[] = {0x38, 0x31, 0x30};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].NotRange.Usage, expectedUsage[i]);
        EXPECT_EQ(values[i].NotRange.DataIndex, 3 + i);
        EXPECT_EQ(values[i].LinkCollection, 1);
        EXPECT_EQ(values[i].LogicalMin, -127);
        EXPECT_EQ(values[i].IsAbsolute, FALSE);
    }
    const auto buttons = d.ButtonCaps(HidP_Input);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0].IsRange);
    EXPECT_EQ(buttons[0].Range.UsageMin, 1);
    EXPECT_EQ(buttons[0].Range.UsageMax, 3);
    EXPECT_EQ(buttons[0].Range.DataIndexMin, 0);
    EXPECT_EQ(buttons[0].Range.DataIndexMax, 2);

    const HIDP_CAPS caps = d.Caps();
    EXPECT_EQ(caps.UsagePage, 1);
    EXPECT_EQ(caps.Usage, 2);
    // Four bytes of fields plus the leading ID byte give 5.
    EXPECT_EQ(caps.InputReportByteLength, 5);  // report ID byte + 4
    EXPECT_EQ(caps.OutputReportByteLength, 0);
    // Three buttons and three values, each usage with an index of its own, make 6.
    EXPECT_EQ(caps.NumberInputDataIndices, 6);
    EXPECT_EQ(caps.NumberLinkCollectionNodes, 2);
    // Counts the usages on page 9 only: the button range 1 to 3 can report at most three of 8
    // possible...
    EXPECT_EQ(hidparse::HidP_MaxUsageListLength(HidP_Input, 9, d.pp()), 8u);
}

// The caps of an array are listed in reverse of the declared order, as for variables, but the data
// indices follow the declaration. The descriptor names 0x82, 0x81, 0x83, which get 0, 1 and 2, so
// the reversed list shows 2, 1, 0.
TEST(Parser, ArrayWithSeveralUsagesTakesDataIndicesInUsageOrder) {
    // Three selectors of one 2-bit array: caps listed 0x83, 0x81, 0x82.
    Parsed d({0x05, 0x01, 0x09, 0x80, 0xA1, 0x01, 0x85, 0x04, 0x75, 0x02, 0x95, 0x01, 0x15, 0x01, 0x25,
              0x03, 0x09, 0x82, 0x09, 0x81, 0x09, 0x83, 0x81, 0x60, 0x75, 0x06, 0x81, 0x03, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const auto buttons = d.ButtonCaps(HidP_Input);
    ASSERT_EQ(buttons.size(), 3u);
    const USAGE usage[] = {0x83, 0x81, 0x82};
    const USHORT index[] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i].NotRange.Usage, usage[i]);
        EXPECT_EQ(buttons[i].NotRange.DataIndex, index[i]);
        EXPECT_EQ(buttons[i].ReportID, 4);
        EXPECT_EQ(buttons[i].BitField, 0x60);
    }
    // The 2-bit selector and 6 bits of constant padding fill one byte, and the ID byte makes 2.
    EXPECT_EQ(d.Caps().InputReportByteLength, 2);
}

TEST(Parser, ReportLengthsCountTheIdByteAndTheLongestReportIncludingPadding) {
    // Input: ID 1 one byte, ID 2 two bytes; output: ID 2 two bytes; feature:
    // ID 3 padding only.
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x30, 0x15, 0x00, 0x25, 0x7F, 0x75,
              0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x02, 0x09, 0x31, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,
              0x09, 0x32, 0x91, 0x02, 0x85, 0x03, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x03, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const HIDP_CAPS caps = d.Caps();
    // The length is that of the longest report of the type: ID 1 holds one byte and ID 2 holds
    // two, so the input length is 1 + 2 = 3.
    EXPECT_EQ(caps.InputReportByteLength, 3);
    EXPECT_EQ(caps.OutputReportByteLength, 3);
    EXPECT_EQ(caps.FeatureReportByteLength, 2);
    // Constant fields without a usage give no caps, yet report 3 still exists, with an ID and a
    // length of 2.
    EXPECT_EQ(caps.NumberFeatureValueCaps + caps.NumberFeatureButtonCaps, 0);
    EXPECT_EQ(ReportIds(d.pp(), HidP_Input), (std::vector<UCHAR>{1, 2}));
    EXPECT_EQ(ReportIds(d.pp(), HidP_Feature), (std::vector<UCHAR>{3}));
    // Each report's own length, ID byte included.
    using L = std::vector<std::tuple<int, int, int, int>>;
    // Each tuple holds report type, report ID, byte length and the index of the top-level
    // collection, ordered by type and then by ID.
    EXPECT_EQ(d.Lengths(),
              (L{{HidP_Input, 1, 2, 0}, {HidP_Input, 2, 3, 0}, {HidP_Output, 2, 3, 0}, {HidP_Feature, 3, 2, 0}}));
}

TEST(Parser, PaddingAndUsagesPastTheReportCount) {
    struct Case {
        const char* name;
        Bytes items;  // inside an application collection, after 15 00 25 7F 75 08
        int valueCaps;
        // Counts the ID byte even though these descriptors set no report ID, so two 8-bit fields
        // give 3 and an empty report gives 1.
        USHORT inputLength;
    };
    // Fields take up room in the report whether or not they yield caps. A constant variable yields
    // a cap only with a nonzero usage, while a data field does so even for an explicit usage 0. A
    // data field with no usage at all counts as padding.
    const Case cases[] = {
        {"no usage", {0x95, 0x02, 0x81, 0x02}, 0, 3},
        {"constant variable with a usage", {0x09, 0x30, 0x95, 0x01, 0x81, 0x03}, 1, 2},
        {"constant variable with usage 0", {0x09, 0x00, 0x95, 0x01, 0x81, 0x03}, 0, 2},
        {"constant array", {0x09, 0x30, 0x95, 0x01, 0x81, 0x01}, 0, 2},
        {"data with usage 0", {0x09, 0x00, 0x95, 0x01, 0x81, 0x02}, 1, 2},
        {"three usages, count 2", {0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x95, 0x02, 0x81, 0x02}, 2, 3},
        {"one usage, count 0", {0x09, 0x30, 0x95, 0x00, 0x81, 0x02}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed d(Cat({{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08}, c.items, {0xC0}}));
        ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
        EXPECT_EQ(d.Caps().NumberInputValueCaps, c.valueCaps);
        EXPECT_EQ(d.Caps().InputReportByteLength, c.inputLength);
    }
}

// Usages are matched to fields one by one until the last usage, which covers what remains. With
// usages 0x30 and 0x31 over four fields, 0x30 gets one and 0x31 gets three; the list then shows
// 0x31 first.
TEST(Parser, ExtraUsagesAreDroppedAndTheLastUsageTakesTheRestOfTheCount) {
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
              0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].NotRange.Usage, 0x31);
    EXPECT_EQ(values[0].ReportCount, 3);
    EXPECT_EQ(values[1].NotRange.Usage, 0x30);
    EXPECT_EQ(values[1].ReportCount, 1);
}

// A value range keeps only the usages its fields take, in descriptor order;
// a range with fewer usages than fields keeps them all (its last usage
// takes the rest). Button ranges are not cut.
TEST(Parser, ValueRangesHoldOnlyTheUsagesTheirFieldsTake) {
    struct Case {
        const char* name;
        Bytes items;  // before the main item
        USAGE usageMin, usageMax;
        // Number of usages left in the range after the cut, which is also the number of data
        // indices it uses up.
        USHORT dataIndices;
    };
    // The range is cut to the smaller of its own width and the report count. 0x40..0x45 over two
    // fields ends at 0x41, while 0x40..0x41 over four fields stays whole and uses two data
    // indices, not four.
    const Case cases[] = {
        {"0..0xFFFF over one field", {0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x95, 0x01}, 0x00, 0x00, 1},
        {"0x40..0x45 over two fields", {0x19, 0x40, 0x29, 0x45, 0x95, 0x02}, 0x40, 0x41, 2},
        {"0x40..0x45 over six fields", {0x19, 0x40, 0x29, 0x45, 0x95, 0x06}, 0x40, 0x45, 6},
        {"0x40..0x41 over four fields", {0x19, 0x40, 0x29, 0x41, 0x95, 0x04}, 0x40, 0x41, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed d(Cat(
            {{0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08}, c.items, {0x81, 0x02, 0xC0}}));
        ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
        const auto values = d.ValueCaps(HidP_Input);
        ASSERT_EQ(values.size(), 1u);
        // A range cut down to a single usage is still reported as a range, so callers must go on
        // reading the Range members.
        EXPECT_TRUE(values[0].IsRange);
        EXPECT_EQ(values[0].Range.UsageMin, c.usageMin);
        EXPECT_EQ(values[0].Range.UsageMax, c.usageMax);
        EXPECT_EQ(values[0].Range.DataIndexMin, 0);
        EXPECT_EQ(values[0].Range.DataIndexMax, c.dataIndices - 1);
        EXPECT_EQ(d.Caps().NumberInputDataIndices, c.dataIndices);
    }
    // Two ranges in one item: the second starts after the usages the first
    // took; buttons keep their whole range.
    Parsed two({0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x19,
                0x30, 0x29, 0x31, 0x19, 0x40, 0x29, 0x4F, 0x95, 0x03, 0x81, 0x02, 0x05, 0x09,
                0x19, 0x01, 0x29, 0x10, 0x25, 0x01, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02, 0xC0});
    ASSERT_EQ(two.status, HIDP_STATUS_SUCCESS);
    const auto values = two.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 2u);
    // Three fields are shared out: 0x30..0x31 takes two, which leaves one for 0x40..0x4F, so that
    // range shrinks to 0x40..0x40. It is listed first because the caps of one main item are
    // reversed.
    EXPECT_EQ(values[0].Range.UsageMin, 0x40);
    EXPECT_EQ(values[0].Range.UsageMax, 0x40);
    EXPECT_EQ(values[1].Range.UsageMin, 0x30);
    EXPECT_EQ(values[1].Range.UsageMax, 0x31);
    const auto buttons = two.ButtonCaps(HidP_Input);
    ASSERT_EQ(buttons.size(), 1u);
    // Only four 1-bit fields are declared for usages 1 to 0x10, but the maximum stays 0x10.
    EXPECT_EQ(buttons[0].Range.UsageMax, 0x10);
}

// The four values come from four main items and appear in descriptor order; the reversal applies
// only within one main item.
TEST(Parser, UsagePagesOfShortAndExtendedUsagesAndPushPop) {
    // 09 30 under page 1; page 2 pushed, 0B 31 00 09 00 (extended page 9), then
    // popped back to page 1 for 09 32.
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95,
              0x01, 0x09, 0x30, 0x81, 0x02, 0xA4, 0x05, 0x02, 0x0B, 0x31, 0x00, 0x09, 0x00,
              0x81, 0x02, 0x09, 0x33, 0x81, 0x02, 0xB4, 0x09, 0x32, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].UsagePage, 1);
    // The four-byte usage 0x00090031 carries its page in the upper half, so it overrides the
    // current page 2 for this usage alone. The next short usage, 0x33, is on page 2 again.
    EXPECT_EQ(values[1].UsagePage, 9);
    EXPECT_EQ(values[1].NotRange.Usage, 0x31);
    EXPECT_EQ(values[2].UsagePage, 2);
    EXPECT_EQ(values[3].UsagePage, 1);
    EXPECT_EQ(values[3].NotRange.Usage, 0x32);
}

// Nodes are numbered in the order their collections open, but each new child is put at the head of
// its parent's list. From the root the walk is 4, 2, 1 and then 0, which ends the chain. The root
// has itself as parent.
TEST(Parser, LinkCollectionsListTheNewestChildFirst) {
    // Application { physical, logical { physical }, report }.
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x09, 0x30, 0x15, 0x00, 0x25, 0x7F, 0x75,
              0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0x09, 0x01, 0xA1, 0x02, 0x09, 0x31, 0x81, 0x02, 0xA1, 0x00, 0x09,
              0x32, 0x81, 0x02, 0xC0, 0xC0, 0x09, 0x01, 0xA1, 0x03, 0x09, 0x33, 0x81, 0x02, 0xC0, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(5);
    // One less than needed: the call fails but writes the required count, 5, into n, and the
    // second call relies on that value.
    ULONG n = 4;
    EXPECT_EQ(hidparse::HidP_GetLinkCollectionNodes(nodes.data(), &n, d.pp()), HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(hidparse::HidP_GetLinkCollectionNodes(nodes.data(), &n, d.pp()), HIDP_STATUS_SUCCESS);
    struct Node {
        USAGE usage;
        USHORT parent, children, next, first;
        ULONG type;
    };
    // Members are in the order usage, parent, children, next, first, type. Node 3 has usage 0
    // because the input item before it used up usage 0x31, and no other usage precedes the
    // collection item.
    const Node expected[] = {
        {2, 0, 3, 0, 4, 1}, {1, 0, 0, 0, 0, 0}, {1, 0, 1, 1, 3, 2}, {0, 2, 0, 0, 0, 0}, {1, 0, 0, 2, 0, 3}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].LinkUsage, expected[i].usage);
        EXPECT_EQ(nodes[i].Parent, expected[i].parent);
        EXPECT_EQ(nodes[i].NumberOfChildren, expected[i].children);
        EXPECT_EQ(nodes[i].NextSibling, expected[i].next);
        EXPECT_EQ(nodes[i].FirstChild, expected[i].first);
        EXPECT_EQ(nodes[i].CollectionType, expected[i].type);
    }
    const auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 4u);
    // Each of the four collections below the root declares one value, so value i belongs to node i
    // + 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i].LinkCollection, i + 1);
}

// Global items live on across top-level collections: the second sets neither report size nor
// logical range and takes the 8-bit size from the first. Caps, lengths and link node numbers start
// afresh for each.
TEST(Parser, EachTopLevelCollectionHasItsOwnCapsAndLengths) {
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x30, 0x15, 0x00, 0x25,
              0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0x05, 0x01, 0x09, 0x06, 0xA1,
              0x01, 0x85, 0x02, 0x09, 0x31, 0x95, 0x03, 0x81, 0x02, 0x91, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    ASSERT_EQ(d.collections.size(), 2u);
    const HIDP_CAPS first = d.Caps(0), second = d.Caps(1);
    EXPECT_EQ(first.Usage, 2);
    EXPECT_EQ(first.InputReportByteLength, 2);
    EXPECT_EQ(first.OutputReportByteLength, 0);
    EXPECT_EQ(first.NumberLinkCollectionNodes, 1);
    EXPECT_EQ(second.Usage, 6);
    EXPECT_EQ(second.InputReportByteLength, 4);
    // The output item has no usage left, since the input item before it used up 0x31. It gives no
    // named value but still counts three bytes plus the ID byte.
    EXPECT_EQ(second.OutputReportByteLength, 4);
    EXPECT_EQ(second.NumberInputValueCaps, 1);
    // Link collection numbers are relative to the top-level collection, so its own root is 0 here
    // too.
    EXPECT_EQ(d.ValueCaps(HidP_Input, 1)[0].LinkCollection, 0);
    using L = std::vector<std::tuple<int, int, int, int>>;
    EXPECT_EQ(d.Lengths(), (L{{HidP_Input, 1, 2, 0}, {HidP_Input, 2, 4, 1}, {HidP_Output, 2, 4, 1}}));
}

// Parsing is all or nothing. Although the first collection is complete, a fault in the second must
// leave no collection in the output and no new entry in the lengths list, while entries the caller
// already had are kept.
TEST(Parser, ARefusedDescriptorAddsNoReportLengths) {
    // The first collection is whole, the second is never closed.
    const Bytes d = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x09, 0x30,
                     0x81, 0x02, 0xC0, 0x09, 0x06, 0xA1, 0x01, 0x09, 0x31, 0x81, 0x02};
    std::vector<PHIDP_PREPARSED_DATA> collections;
    std::vector<ReportLength> lengths{{HidP_Feature, 9, 9, 9}};  // the caller's own
    EXPECT_NE(ParseReportDescriptor(d.data(), d.size(), collections, nullptr, &lengths), HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(collections.empty());
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0].reportId, 9);
}

// The long item is FE, a data size of 2, a tag byte and then the data AA BB. All five bytes must
// be passed over; otherwise AA and BB would be read as items and the field after them would be
// misparsed.
TEST(Parser, LongItemsAreSkipped) {
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xFE, 0x02, 0x01, 0xAA, 0xBB, 0x09,
              0x30, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    EXPECT_EQ(d.Caps().NumberInputValueCaps, 1);
}

TEST(Parser, MalformedDescriptorsAreRefusedWhereTheFaultIs) {
    struct Case {
        const char* reason;  // a part of the reason given
        Bytes bytes;
        // Where an item is at fault, this is the offset of its first byte. Where something is
        // absent at the end, such as a closing item, it is the length of the descriptor.
        std::size_t offset;
    };
    const Bytes head = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01};  // 6 bytes
    const Bytes field = {0x09, 0x30, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02};
    // The stack takes 32 pushes, so the 33rd is refused, at offset 6 + 32.
    Bytes deep(head);
    for (int i = 0; i < 40; ++i) deep.push_back(0xA4);
    // Each repeat is four bytes with the collection item at byte 2. The head already opens one
    // collection, so 31 more fit into a depth of 32 and the next one fails at 6 + 4 * 31 + 2.
    Bytes nested;
    for (int i = 0; i < 40; ++i) nested.insert(nested.end(), {0x09, 0x01, 0xA1, 0x00});
    // Each repeat is a complete five-byte collection. 64 are accepted, and the 65th fails at its
    // collection item, 5 * 64 + 2.
    Bytes tooManyTop;
    for (int i = 0; i < 70; ++i) tooManyTop.insert(tooManyTop.end(), {0x09, 0x01, 0xA1, 0x01, 0xC0});
    // A fault is reported at the item where it becomes certain. A minimum above its maximum is
    // found at the maximum item, offset 8. A count of 12288 is itself allowed, but with 64-bit
    // fields the report exceeds the limit, which shows at the main item, offset 13; a count of
    // 12289 fails at once, at offset 8.
    const Case cases[] = {
        {"empty", {}, 0},
        {"truncated item", {0x05, 0x01, 0x09, 0x02, 0xA1}, 4},
        {"truncated item", Cat({head, {0x27, 0xFF, 0xFF}}), 6},
        {"truncated long item", Cat({head, {0xFE, 0x05, 0x01, 0x00}}), 6},
        {"report ID 0", Cat({head, {0x85, 0x00}, field, {0xC0}}), 6},
        {"report ID above 255", Cat({head, {0x86, 0x00, 0x01}, field, {0xC0}}), 6},
        {"pop without push", Cat({head, {0xB4}, field, {0xC0}}), 6},
        {"push stack too deep", deep, 6 + 32},
        {"end collection without collection", Cat({head, field, {0xC0, 0xC0}}), 19},
        {"no top-level collection", {0x05, 0x01, 0x09, 0x02}, 4},
        {"collection not closed", Cat({head, field}), 18},
        {"collection not closed", {0xA1, 0x01}, 2},
        {"main item outside a collection", field, 10},
        {"usage minimum above maximum", Cat({head, {0x19, 0x05, 0x29, 0x01}, field, {0xC0}}), 8},
        {"unknown main item", Cat({head, {0xF0}, field, {0xC0}}), 6},
        {"report longer than the limit", Cat({head, {0x75, 0x40, 0x96, 0x00, 0x30, 0x09, 0x30, 0x81, 0x02, 0xC0}}), 13},
        {"report count above 12288", Cat({head, {0x75, 0x01, 0x96, 0x01, 0x30, 0x09, 0x30, 0x81, 0x02, 0xC0}}), 8},
        {"collections nested too deep", Cat({head, nested}), 6 + 4 * 31 + 2},
        {"too many top-level collections", tooManyTop, 5 * 64 + 2},
        {"delimiter open at a main item", Cat({head, {0xA9, 0x01}, field, {0xC0}}), 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Parsed d(c.bytes);
        EXPECT_EQ(d.status, HIDP_STATUS_INTERNAL_ERROR);
        EXPECT_EQ(d.error.status, HIDP_STATUS_INTERNAL_ERROR);
        EXPECT_TRUE(d.collections.empty());
        EXPECT_NE(d.error.reason.find(c.reason), std::string::npos) << d.error.reason;
        EXPECT_EQ(d.error.offset, c.offset);
    }
}

// The usages between the opening and closing delimiter are alternatives for the same field. Only
// 0x30 survives, so there is one value cap and not two.
TEST(Parser, DelimitersKeepTheFirstUsageOfTheSet) {
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xA9, 0x01, 0x09, 0x30, 0x09, 0x31, 0xA9,
              0x00, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].NotRange.Usage, 0x30);
}

// Queries that return a status report the bad handle. Those that return a count or a list have no
// status to give, so they answer 0 or empty.
TEST(Parser, InvalidPreparsedDataIsRefusedByEveryQuery) {
    struct Fake {
        std::uint64_t notMagic[8];
    } fake{};
    auto* bogus = reinterpret_cast<PHIDP_PREPARSED_DATA>(&fake);
    HIDP_CAPS caps{};
    EXPECT_EQ(hidparse::HidP_GetCaps(bogus, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(hidparse::HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    HIDP_VALUE_CAPS v[1];
    USHORT n = 1;
    EXPECT_EQ(hidparse::HidP_GetValueCaps(HidP_Input, v, &n, bogus), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(hidparse::HidP_MaxUsageListLength(HidP_Input, 0, bogus), 0u);
    char report[4] = {};
    ULONG value = 0;
    EXPECT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 1, 0, 0x30, &value, bogus, report, 4),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    // The block is on the stack, so an attempt to release it would corrupt memory; the call must
    // recognize that and do nothing.
    FreePreparsedData(bogus);  // not ours: left alone
    EXPECT_TRUE(ReportIds(bogus, HidP_Input).empty());
}

TEST(Parser, CapsQueriesFilterAndCount) {
    Parsed d(Mouse());
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    HIDP_VALUE_CAPS v[3];
    USHORT n = 3;
    // Link collection 0 acts as a wildcard here: the value lies in collection 1 and is still
    // found.
    ASSERT_EQ(hidparse::HidP_GetSpecificValueCaps(HidP_Input, 1, 0, 0x31, v, &n, d.pp()), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(v[0].NotRange.Usage, 0x31);
    // With too little room the call fills the slots it has and leaves n at 2. Unlike the link node
    // query, it does not return the count that would be needed.
    n = 2;
    EXPECT_EQ(hidparse::HidP_GetValueCaps(HidP_Input, v, &n, d.pp()), HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(v[1].NotRange.Usage, 0x31);
    n = 3;
    // The mouse has only nodes 0 and 1, so nothing matches link collection 2 and n drops to 0.
    EXPECT_EQ(hidparse::HidP_GetSpecificValueCaps(HidP_Input, 1, 2, 0, v, &n, d.pp()), HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(hidparse::HidP_GetValueCaps(HidP_Output, v, &n, d.pp()), HIDP_STATUS_USAGE_NOT_FOUND);
    HIDP_BUTTON_CAPS b[1];
    n = 1;
    // Usage 2 is not a cap of its own but lies inside the range 1 to 3, and the whole range cap is
    // returned for it.
    EXPECT_EQ(hidparse::HidP_GetSpecificButtonCaps(HidP_Input, 9, 1, 2, b, &n, d.pp()), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(n, 1);
    // Valid report types are 0 to 2; 3 is the first value past them.
    EXPECT_EQ(hidparse::HidP_GetButtonCaps(static_cast<HIDP_REPORT_TYPE>(3), b, &n, d.pp()),
              HIDP_STATUS_INVALID_REPORT_TYPE);
}

// What a collection answers, as text: its caps, caps lists, link nodes and
// report IDs, its usage list lengths, and each value and usage list read
// from a report of known bytes.
std::string Answers(PHIDP_PREPARSED_DATA pp) {
    std::ostringstream out;
    // Dumps raw memory so that every member of a structure is compared, including those no test
    // names. The buffers for caps, nodes and cap lists start zeroed, so bytes a query leaves alone
    // do not differ between runs.
    auto bytes = [&out](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out << ' ' << int(static_cast<const unsigned char*>(p)[i]);
        out << '\n';
    };
    HIDP_CAPS caps{};
    // The hex setting stays on the stream, so all numbers after this point are hexadecimal too.
    out << "caps " << std::hex << hidparse::HidP_GetCaps(pp, &caps);
    bytes(&caps, sizeof caps);
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(caps.NumberLinkCollectionNodes);
    ULONG count = static_cast<ULONG>(nodes.size());
    out << "nodes " << hidparse::HidP_GetLinkCollectionNodes(nodes.data(), &count, pp);
    bytes(nodes.data(), count * sizeof(HIDP_LINK_COLLECTION_NODE));
    const USHORT lengths[3] = {caps.InputReportByteLength, caps.OutputReportByteLength, caps.FeatureReportByteLength};
    for (int t = 0; t < 3; ++t) {
        const auto type = static_cast<HIDP_REPORT_TYPE>(t);
        out << "type " << t << " ids";
        for (UCHAR id : ReportIds(pp, type)) out << ' ' << int(id);
        out << " max usages " << hidparse::HidP_MaxUsageListLength(type, 0, pp) << '\n';
        Bytes report(lengths[t]);
        // Gives neighbouring bytes different values (11, 48, 85, 122 and so on), so a field read
        // at the wrong offset is likely to give a different answer.
        for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<unsigned char>(i * 37 + 11);
        std::vector<HIDP_VALUE_CAPS> values(64);
        USHORT n = static_cast<USHORT>(values.size());
        out << "values " << hidparse::HidP_GetValueCaps(type, values.data(), &n, pp);
        values.resize(n);
        bytes(values.data(), values.size() * sizeof(HIDP_VALUE_CAPS));
        for (const HIDP_VALUE_CAPS& v : values) {
            // Byte 0 is the report ID, and it must match the cap being queried or the lookup would
            // not reach the field. The guard covers report types whose length is 0.
            if (!report.empty()) report[0] = v.ReportID;
            for (USAGE usage : {v.Range.UsageMin, v.Range.UsageMax}) {
                ULONG value = 0;
                // Printing value in the same expression as the call that fills it depends on the
                // left-to-right evaluation of << that C++17 guarantees.
                out << "value "
                    << hidparse::HidP_GetUsageValue(type, v.UsagePage, 0, usage, &value, pp, Chars(report),
                                                    Length(report))
                    << ' ' << value << '\n';
            }
        }
        std::vector<HIDP_BUTTON_CAPS> buttons(64);
        n = static_cast<USHORT>(buttons.size());
        out << "buttons " << hidparse::HidP_GetButtonCaps(type, buttons.data(), &n, pp);
        buttons.resize(n);
        bytes(buttons.data(), buttons.size() * sizeof(HIDP_BUTTON_CAPS));
        for (const HIDP_BUTTON_CAPS& b : buttons) {
            if (!report.empty()) report[0] = b.ReportID;
            USAGE usages[64];
            ULONG length = 64;
            out << "usages " << hidparse::HidP_MaxUsageListLength(type, b.UsagePage, pp) << ' '
                << hidparse::HidP_GetUsages(type, b.UsagePage, 0, usages, &length, pp, Chars(report), Length(report));
            bytes(usages, length * sizeof(USAGE));
        }
    }
    return out.str();
}

// Top-level collections of different sizes and report types, numbered with
// report ID `id` (0: not numbered).
Bytes Numbered(UCHAR id) { return id ? Bytes{0x85, id} : Bytes{}; }
// The largest of the samples, with a nested collection and all three report types. Input is 5
// bytes (ID, five button bits with three of padding, three axes), output 2 and feature 3.
Bytes MouseWithLeds(UCHAR id) {
    return Cat({{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01},
                Numbered(id),
                {0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75,
                 0x01, 0x81, 0x02, 0x95, 0x03, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81,
                 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0,
                 // LEDs out, two vendor feature bytes
                 0x05, 0x08, 0x19, 0x01, 0x29, 0x03, 0x95, 0x03, 0x75, 0x01, 0x91, 0x02, 0x95, 0x05, 0x91, 0x03, 0x06,
                 0x00, 0xFF, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x02, 0xC0}});
}
// The smallest sample: one signed 16-bit relative value, so the input report is 3 bytes and there
// are no output or feature reports.
Bytes Dial(UCHAR id) {
    return Cat({{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01},
                Numbered(id),
                {0x0A, 0x38, 0x02, 0x16, 0x00, 0x80, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x01, 0x81, 0x06, 0xC0}});
}
// Eight modifier bits as variables, then four 8-bit array slots that cover usages 0 to 0xFF, for
// an input report of 6 bytes.
Bytes Keyboard(UCHAR id) {
    return Cat({{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01},
                Numbered(id),
                {0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95,
                 0x04, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0}});
}

struct SequenceCase {
    const char* name;
    std::vector<Bytes> collections;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SequenceCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class CollectionSequence : public testing::TestWithParam<SequenceCase> {};

// Nothing of one top-level collection is left in the next: each answers as
// the same collection does alone.
TEST_P(CollectionSequence, EachCollectionAnswersAsWhenParsedAlone) {
    // The comparison holds only because each sample sets its own page, logical range, size and
    // count before its first field. A sample that leaned on globals from the one before would
    // parse differently alone.
    const std::vector<Bytes>& parts = GetParam().collections;
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    Parsed whole(all);
    ASSERT_EQ(whole.status, HIDP_STATUS_SUCCESS) << whole.error.reason;
    ASSERT_EQ(whole.collections.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Parsed alone(parts[i]);
        ASSERT_EQ(alone.status, HIDP_STATUS_SUCCESS) << alone.error.reason;
        EXPECT_EQ(Answers(whole[i]), Answers(alone.pp())) << "collection " << i;
    }
}

// The orders put a large collection before a small one and the reverse, leave out report IDs, and
// repeat one collection after others. The names become test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(Parser, CollectionSequence,
                         testing::Values(SequenceCase{"LargeThenSmall", {MouseWithLeds(1), Dial(2)}},
                                         SequenceCase{"SmallThenLarge", {Dial(2), MouseWithLeds(1)}},
                                         SequenceCase{"Unnumbered", {MouseWithLeds(0), Keyboard(0), Dial(0)}},
                                         SequenceCase{"RepeatedAfterOthers",
                                                      {Keyboard(3), MouseWithLeds(1), Dial(2), Keyboard(3)}}),
                         [](const auto& c) { return std::string(c.param.name); });

// Pieces of every alignment, from the caller's buffer, then across blocks of
// the arena's own, and large ones from the heap, are aligned and disjoint.
TEST(Arena, PiecesAreAlignedAndDisjointAcrossBlocks) {
    // Small enough to run out at once: pieces 0 and 1 take 1 and 38 bytes, and piece 2, with 75,
    // no longer fits.
    alignas(std::max_align_t) unsigned char buffer[64];
    Arena arena(buffer, sizeof buffer);
    struct Piece {
        const unsigned char* bytes;
        std::size_t size;
        unsigned char fill;
    };
    std::vector<Piece> pieces;
    const std::size_t aligns[] = {1, 2, 4, 8, alignof(std::max_align_t)};
    for (std::size_t i = 0; i < 200; ++i) {
        // Pieces 7, 57, 107 and 157 are over 3000 bytes; the rest are 1 to 300 bytes.
        const std::size_t size = i % 50 == 7 ? 3000 + i : 1 + i * 37 % 300;
        const std::size_t align = aligns[i % 5];
        auto* p = static_cast<unsigned char*>(arena.Allocate(size, align));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << "piece " << i;
        // All pieces are filled before any is checked, so an overlap shows up as a later fill
        // inside an earlier piece. The index stays below 256, which makes each fill value unique.
        std::memset(p, static_cast<int>(i), size);
        pieces.push_back({p, size, static_cast<unsigned char>(i)});
    }
    for (const Piece& piece : pieces)
        for (std::size_t k = 0; k < piece.size; ++k) ASSERT_EQ(piece.bytes[k], piece.fill);
    for (const Piece& piece : pieces) arena.Deallocate(const_cast<unsigned char*>(piece.bytes), piece.size);
}

}  // namespace
}  // namespace hidport::hidparse::test
