#include "Names.h"

#include <hidport/UsageNames.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

namespace hidport::tool {
namespace {

// "046d  Logitech, Inc." -> id 0x046d, name; false unless the line starts
// with `digits` hex digits and two spaces.
bool SplitEntry(const std::string& line, std::size_t start, std::size_t digits, std::uint32_t& id, std::string& name) {
    if (line.size() < start + digits + 2) return false;
    for (std::size_t i = start; i < start + digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    if (line[start + digits] != ' ' || line[start + digits + 1] != ' ') return false;
    id = static_cast<std::uint32_t>(std::strtoul(line.substr(start, digits).c_str(), nullptr, 16));
    name = line.substr(start + digits + 2);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    return !name.empty();
}

template <typename Map, typename Id>
std::string Lookup(const Map& map, Id id) {
    auto it = map.find(id);
    return it == map.end() ? std::string() : it->second;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The key of a name without its first word: "Keyboard LeftShift" -> "leftshift".
std::string ShortKey(const std::string& name) {
    const std::size_t space = name.find(' ');
    return space == std::string::npos ? std::string() : UsageNameKey(name.substr(space + 1));
}

// Collects known names close to a typed one and says the closest few.
class CloseNames {
public:
    explicit CloseNames(const std::string& typed) : key(UsageNameKey(typed)) {}

    // `name` counts when its key, or its key without the first word, is a
    // few edits from the typed key or starts with it.
    void Consider(const std::string& name) {
        if (key.empty()) return;
        std::size_t best = std::string::npos;
        for (const std::string& candidate : {UsageNameKey(name), ShortKey(name)}) {
            if (candidate.empty()) continue;
            const bool prefix = candidate.compare(0, key.size(), key) == 0;
            best = std::min(best, prefix ? 0 : EditDistance(key, candidate));
        }
        if (best > std::max<std::size_t>(1, key.size() / 3)) return;
        const std::size_t length = UsageNameKey(name).size();
        found.insert({{best, length > key.size() ? length - key.size() : key.size() - length}, name});
    }

    std::string Text() const {
        std::string text;
        int shown = 0;
        for (const auto& [distance, name] : found) {
            if (shown++ == 3) break;
            text += (text.empty() ? "'" : ", '") + name + "'";
        }
        return text;
    }

private:
    std::string key;
    // (edits, difference in length), name: the closest first.
    std::set<std::pair<std::pair<std::size_t, std::size_t>, std::string>> found;
};

}  // namespace

std::string Hex(unsigned long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
    return text;
}

Names::Names(std::string fileName) : file(std::move(fileName)) {}

void Names::Load() {
    if (loaded) return;
    loaded = true;
    std::ifstream in;
    if (!file.empty()) {
        in.open(file);
    } else {
        const char* env = std::getenv("HIDPORT_USB_IDS");
        const char* places[] = {env, "/usr/share/hwdata/usb.ids", "/usr/share/misc/usb.ids", "/usr/share/usb.ids"};
        for (const char* place : places) {
            if (place == nullptr || *place == '\0') continue;
            in.open(place);
            // An explicit choice is taken as it is, even when it cannot be read.
            if (in.is_open() || place == env) break;
        }
    }
    if (!in.is_open()) return;

    // Vendors (and their products, indented by a tab) come first, untagged;
    // the sections after them start with a tag ("C 00", "HUT 01", "L 0409")
    // and are not read.
    std::uint32_t vendor = 0;
    bool inVendor = false;
    std::string line, name;
    std::uint32_t id = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            inVendor = SplitEntry(line, 0, 4, id, name);
            if (inVendor) {
                vendors[static_cast<std::uint16_t>(vendor = id)] = name;
                continue;
            }
            // A tag ("C 00", "HUT 01") starts the sections after the vendors.
            const std::size_t space = line.find(' ');
            const bool tag = space != std::string::npos && space > 0 &&
                             std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(space),
                                         [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
            if (tag) break;
            continue;  // a line of no known shape
        }
        if (line.size() > 1 && line[1] == '\t') continue;  // interfaces: not needed
        if (inVendor && SplitEntry(line, 1, 4, id, name)) products[vendor << 16 | id] = name;
    }
}

std::string Names::Vendor(std::uint16_t vendorId) {
    Load();
    return Lookup(vendors, vendorId);
}

std::string Names::Product(std::uint16_t vendorId, std::uint16_t productId) {
    Load();
    return Lookup(products, static_cast<std::uint32_t>(vendorId) << 16 | productId);
}

const std::string& Names::Page(std::uint16_t page) {
    auto found = pageNames.find(page);
    if (found == pageNames.end()) found = pageNames.emplace(page, UsagePageName(page)).first;
    return found->second;
}

const std::string& Names::UsageName(std::uint16_t page, std::uint16_t usage) {
    const std::uint32_t key = static_cast<std::uint32_t>(page) << 16 | usage;
    // The last names asked for, by a hash of the key: a report's few fields
    // are found here, not in the map.
    Recent& recent = recentNames[(key * 2654435761u) >> 26];
    if (recent.name != nullptr && recent.key == key) return *recent.name;
    auto found = usageNames.find(key);
    if (found == usageNames.end()) found = usageNames.emplace(key, hidport::UsageName(page, usage)).first;
    recent = {key, &found->second};
    return found->second;
}

std::optional<std::uint16_t> Names::FindPage(const std::string& name) {
    std::uint16_t page = 0;
    return FindUsagePage(name, page) ? std::optional<std::uint16_t>(page) : std::nullopt;
}

std::optional<std::uint16_t> Names::FindUsage(std::uint16_t page, const std::string& name) {
    std::uint16_t usage = 0;
    return hidport::FindUsage(page, name, usage) ? std::optional<std::uint16_t>(usage) : std::nullopt;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> Names::FindUsageOnAnyPage(const std::string& name) {
    return hidport::FindUsageOnAnyPage(name);
}

std::string Names::PagesCloseTo(const std::string& name) {
    CloseNames close(name);
    for (const auto& [page, pageName] : KnownUsagePages()) close.Consider(pageName);
    return close.Text();
}

std::string Names::UsagesCloseTo(std::uint16_t page, const std::string& name) {
    CloseNames close(name);
    for (const auto& [usage, usageName] : KnownUsages(page)) close.Consider(usageName);
    return close.Text();
}

std::string Names::UsagesCloseTo(const std::string& name) {
    CloseNames close(name);
    for (const auto& [page, pageName] : KnownUsagePages())
        for (const auto& [usage, usageName] : KnownUsages(page)) close.Consider(usageName);
    return close.Text();
}

std::string Names::PageLabel(std::uint16_t page) {
    const std::string name = Page(page);
    return name.empty() ? Hex(page) : Hex(page) + " " + name;
}

std::string Names::UsageLabel(std::uint16_t page, std::uint16_t usage) {
    const std::string name = UsageName(page, usage);
    return name.empty() ? Hex(usage) : Hex(usage) + " " + name;
}

}  // namespace hidport::tool
