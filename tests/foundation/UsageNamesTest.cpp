// The library's usage names, both ways.
#include <hidport/UsageNames.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Checks the usage name lookups in both directions, numbers to names and typed names back to
// numbers. The finders answer through a reference argument and return whether they found anything,
// so the tests preload that argument to tell a fresh answer from a leftover one. Exact names are
// checked from a table and the loose matching by examples. The last test walks the library's own
// lists and looks each entry up again.
struct NameCase {
    std::uint16_t page;
    std::uint16_t usage;
    const char* name;
};

TEST(UsageNames, NamesAndNumbersBothWays) {
    // Button names carry the usage in decimal, so usage 0xFFFF is "Button 65535", the highest one.
    const NameCase cases[] = {
        {0x01, 0x30, "X"},
        {0x01, 0x38, "Wheel"},
        {0x01, 0x39, "Hat Switch"},
        {0x09, 0x01, "Button 1"},
        {0x09, 0x03, "Button 3"},
        {0x09, 0xFFFF, "Button 65535"},
        {0x07, 0xE1, "Keyboard LeftShift"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hidport::UsageName(c.page, c.usage), c.name);
        // No case has usage 0, so a lookup that returned true without writing its answer would
        // fail the comparison below.
        std::uint16_t usage = 0;
        ASSERT_TRUE(hidport::FindUsage(c.page, c.name, usage));
        EXPECT_EQ(usage, c.usage);
    }
    EXPECT_EQ(hidport::UsagePageName(0x01), "Generic Desktop");
    EXPECT_EQ(hidport::UsagePageName(0xFF00), "");
    EXPECT_EQ(hidport::UsageName(0xFF00, 1), "");
    EXPECT_EQ(hidport::UsageName(0x01, 0x2F), "");  // a reserved usage of a named page
}

TEST(UsageNames, TypedNamesForgiveCaseSpacesPluralsAndTheFirstWord) {
    std::uint16_t page = 0, usage = 0;
    ASSERT_TRUE(hidport::FindUsagePage("generic-desktop", page));
    EXPECT_EQ(page, 0x01);
    ASSERT_TRUE(hidport::FindUsagePage("LEDs", page));
    EXPECT_EQ(page, 0x08);
    for (const char* name : {"Keyboard/Keypad", "keyboard", "Keypad", "keypads"}) {
        // Cleared in each round, since the previous name's 0x07 would otherwise hide a lookup that
        // wrote nothing.
        page = 0;
        ASSERT_TRUE(hidport::FindUsagePage(name, page)) << name;
        EXPECT_EQ(page, 0x07) << name;
    }
    ASSERT_TRUE(hidport::FindUsage(0x01, "hat switch", usage));
    EXPECT_EQ(usage, 0x39);
    ASSERT_TRUE(hidport::FindUsage(0x07, "LeftShift", usage));
    EXPECT_EQ(usage, 0xE1);

    // A failed lookup must leave the caller's variable alone: both hold 0x77 through all the
    // failures below and are compared at the end.
    page = 0x77;
    usage = 0x77;
    EXPECT_FALSE(hidport::FindUsagePage("No Such Page", page));
    EXPECT_FALSE(hidport::FindUsagePage("", page));
    EXPECT_FALSE(hidport::FindUsagePage("Key", page));  // a part is named whole
    EXPECT_FALSE(hidport::FindUsage(0x01, "Wheels", usage));
    EXPECT_FALSE(hidport::FindUsage(0x09, "Button 0", usage));
    // One past the 16-bit range: cut to 16 bits, 65536 would become usage 0.
    EXPECT_FALSE(hidport::FindUsage(0x09, "Button 65536", usage));
    EXPECT_FALSE(hidport::FindUsage(0x01, "", usage));
    EXPECT_EQ(hidport::UsageNameKey("Hat Switch"), "hatswitch");
    EXPECT_EQ(hidport::UsageNameKey("Keyboard/Keypad 1!"), "keyboardkeypad1");
    EXPECT_EQ(page, 0x77);
    EXPECT_EQ(usage, 0x77);
}

TEST(UsageNames, ANameWithoutItsPagePrefersTheWholeName) {
    const auto x = hidport::FindUsageOnAnyPage("X");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0], (std::pair<std::uint16_t, std::uint16_t>{0x01, 0x30}));
    const auto button = hidport::FindUsageOnAnyPage("Button 2");
    // Only the first match is fixed here; others may follow it.
    ASSERT_FALSE(button.empty());
    EXPECT_EQ(button[0], (std::pair<std::uint16_t, std::uint16_t>{0x09, 2}));
    EXPECT_TRUE(hidport::FindUsageOnAnyPage("No Such Usage").empty());
}

// The lookups by number are binary searches over the built-in tables: each
// listed name must be found again by its number, so the tables are sorted.
TEST(UsageNames, EveryListedNameIsFoundByItsNumber) {
    const auto pages = hidport::KnownUsagePages();
    ASSERT_FALSE(pages.empty());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            // Strictly less, so a duplicate number fails as well as a wrong order.
            EXPECT_LT(pages[i - 1].first, pages[i].first);
        }
        EXPECT_EQ(hidport::UsagePageName(pages[i].first), pages[i].second);
        const auto usages = hidport::KnownUsages(pages[i].first);
        for (std::size_t j = 0; j < usages.size(); ++j) {
            if (j > 0) {
                EXPECT_LT(usages[j - 1].first, usages[j].first) << pages[i].second;
            }
            EXPECT_EQ(hidport::UsageName(pages[i].first, usages[j].first), usages[j].second);
        }
    }
}

}  // namespace
