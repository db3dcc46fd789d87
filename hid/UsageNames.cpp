// Usage names: lookups in the built-in tables (UsageTables.h), which are
// sorted, so every lookup by number is a binary search.
#include <hidport/UsageNames.h>

#include "UsageTables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace hidport {
namespace {

using detail::kUsageNameCount;
using detail::kUsageNames;
using detail::kUsagePageCount;
using detail::kUsagePages;
using detail::UsageEntry;
using detail::UsagePageEntry;

const UsagePageEntry* PagesEnd() { return kUsagePages + kUsagePageCount; }
const UsageEntry* UsagesEnd() { return kUsageNames + kUsageNameCount; }

const UsagePageEntry* FindPageEntry(std::uint16_t page) {
    const UsagePageEntry* it = std::lower_bound(kUsagePages, PagesEnd(), page,
                                                [](const UsagePageEntry& e, std::uint16_t p) { return e.page < p; });
    return it != PagesEnd() && it->page == page ? it : nullptr;
}

// The named usages of one page: [first, last).
std::pair<const UsageEntry*, const UsageEntry*> UsagesOf(std::uint16_t page) {
    auto byPage = [](const UsageEntry& e, std::uint16_t p) { return e.page < p; };
    const UsageEntry* first = std::lower_bound(kUsageNames, UsagesEnd(), page, byPage);
    const UsageEntry* last = first;
    while (last != UsagesEnd() && last->page == page) ++last;
    return {first, last};
}

// The key of a name without its first word: "Keyboard LeftShift" -> "leftshift".
std::string ShortKey(const std::string& name) {
    const std::size_t space = name.find(' ');
    return space == std::string::npos ? std::string() : UsageNameKey(name.substr(space + 1));
}

// "Button 3" on a numbered page: the prefix's key, then 1 to 65535.
bool NumberedUsage(const UsagePageEntry& page, const std::string& key, std::uint16_t& usage) {
    const std::string prefix = UsageNameKey(page.numbered);
    if (key.size() <= prefix.size() || key.size() > prefix.size() + 5 || key.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (!std::all_of(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return false;
    const unsigned long number = std::strtoul(key.c_str() + prefix.size(), nullptr, 10);
    if (number < 1 || number > 0xFFFF) return false;
    usage = static_cast<std::uint16_t>(number);
    return true;
}

}  // namespace

std::string UsagePageName(std::uint16_t page) {
    const UsagePageEntry* entry = FindPageEntry(page);
    return entry != nullptr ? entry->name : std::string();
}

std::string UsageName(std::uint16_t page, std::uint16_t usage) {
    const UsagePageEntry* entry = FindPageEntry(page);
    if (entry != nullptr && entry->numbered != nullptr && usage != 0)
        return std::string(entry->numbered) + " " + std::to_string(usage);
    const UsageEntry* it = std::lower_bound(kUsageNames, UsagesEnd(), UsageEntry{page, usage, nullptr},
                                            [](const UsageEntry& a, const UsageEntry& b) {
                                                return a.page != b.page ? a.page < b.page : a.usage < b.usage;
                                            });
    return it != UsagesEnd() && it->page == page && it->usage == usage ? it->name : std::string();
}

bool FindUsagePage(const std::string& name, std::uint16_t& page) {
    // A plural counts as the name: "LEDs", "Buttons".
    auto singular = [](std::string key) {
        if (key.size() > 1 && key.back() == 's') key.pop_back();
        return key;
    };
    const std::string key = singular(UsageNameKey(name));
    if (key.empty()) return false;
    for (const UsagePageEntry* it = kUsagePages; it != PagesEnd(); ++it) {
        if (singular(UsageNameKey(it->name)) == key) {
            page = it->page;
            return true;
        }
    }
    // A page of a name in parts ("Keyboard/Keypad") also by each part.
    for (const UsagePageEntry* it = kUsagePages; it != PagesEnd(); ++it) {
        const std::string whole = it->name;
        if (whole.find('/') == std::string::npos) continue;
        for (std::size_t start = 0, end = 0; start <= whole.size(); start = end + 1) {
            end = std::min(whole.find('/', start), whole.size());
            if (singular(UsageNameKey(whole.substr(start, end - start))) == key) {
                page = it->page;
                return true;
            }
        }
    }
    return false;
}

bool FindUsage(std::uint16_t page, const std::string& name, std::uint16_t& usage) {
    const std::string key = UsageNameKey(name);
    if (key.empty()) return false;
    const UsagePageEntry* entry = FindPageEntry(page);
    if (entry != nullptr && entry->numbered != nullptr) return NumberedUsage(*entry, key, usage);
    const UsageEntry* shortMatch = nullptr;
    int shortMatches = 0;
    const auto [first, last] = UsagesOf(page);
    for (const UsageEntry* it = first; it != last; ++it) {
        if (UsageNameKey(it->name) == key) {
            usage = it->usage;
            return true;
        }
        if (ShortKey(it->name) == key) {
            shortMatch = it;
            ++shortMatches;
        }
    }
    if (shortMatches != 1) return false;
    usage = shortMatch->usage;
    return true;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> FindUsageOnAnyPage(const std::string& name) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> whole, shortened;
    const std::string key = UsageNameKey(name);
    for (const UsagePageEntry* it = kUsagePages; it != PagesEnd(); ++it) {
        std::uint16_t usage = 0;
        if (!FindUsage(it->page, name, usage)) continue;
        const bool isWhole = it->numbered != nullptr || UsageNameKey(UsageName(it->page, usage)) == key;
        (isWhole ? whole : shortened).emplace_back(it->page, usage);
    }
    return whole.empty() ? shortened : whole;
}

std::string UsageNameKey(const std::string& name) {
    std::string key;
    for (unsigned char c : name)
        if (std::isalnum(c)) key += static_cast<char>(std::tolower(c));
    return key;
}

std::vector<std::pair<std::uint16_t, std::string>> KnownUsagePages() {
    std::vector<std::pair<std::uint16_t, std::string>> pages;
    for (const UsagePageEntry* it = kUsagePages; it != PagesEnd(); ++it) pages.emplace_back(it->page, it->name);
    return pages;
}

std::vector<std::pair<std::uint16_t, std::string>> KnownUsages(std::uint16_t page) {
    std::vector<std::pair<std::uint16_t, std::string>> usages;
    const auto [first, last] = UsagesOf(page);
    for (const UsageEntry* it = first; it != last; ++it) usages.emplace_back(it->usage, it->name);
    return usages;
}

std::string UnitName(std::uint32_t units) {
    // The quantities of each system, in the order of the code's nibbles 1 to
    // 6 (length, mass, time, temperature, current, luminous intensity); each
    // nibble is its quantity's exponent, 4-bit two's complement.
    static const char* const kNames[4][6] = {
        {"cm", "g", "s", "K", "A", "cd"},         // SI linear
        {"rad", "g", "s", "K", "A", "cd"},        // SI rotation
        {"in", "slug", "s", "degF", "A", "cd"},   // English linear
        {"deg", "slug", "s", "degF", "A", "cd"},  // English rotation
    };
    const std::uint32_t system = units & 0xF;
    if (system < 1 || system > 4) return "";
    std::string text;
    for (unsigned i = 0; i < 6; ++i) {
        const auto nibble = static_cast<int>((units >> (4 * (i + 1))) & 0xF);
        const int exponent = nibble > 7 ? nibble - 16 : nibble;
        if (exponent == 0) continue;
        if (!text.empty()) text += ' ';
        text += kNames[system - 1][i];
        if (exponent != 1) text += "^" + std::to_string(exponent);
    }
    return text;
}

}  // namespace hidport
