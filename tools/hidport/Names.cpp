#include "Names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace hidport::tool {
namespace {

std::string Key(const std::string& name) {
    std::string key;
    for (unsigned char c : name)
        if (std::isalnum(c)) key += static_cast<char>(std::tolower(c));
    return key;
}

// "046d  Logitech, Inc." -> id 0x046d, name; false unless the line starts
// with `digits` hex digits and two spaces.
bool SplitEntry(const std::string& line, std::size_t start, std::size_t digits, std::uint32_t& id,
                std::string& name) {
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
        const char* places[] = {env, "/usr/share/hwdata/usb.ids", "/usr/share/misc/usb.ids",
                                "/usr/share/usb.ids"};
        for (const char* place : places) {
            if (place == nullptr || *place == '\0') continue;
            in.open(place);
            // An explicit choice is taken as it is, even when it cannot be read.
            if (in.is_open() || place == env) break;
        }
    }
    if (!in.is_open()) return;

    // The file has sections. Vendors (and their products, indented by a tab)
    // come first, untagged; other sections start with a tag ("C 00", "HUT 01",
    // "L 0409"). Only the vendor section and the HUT section are read.
    enum class Section { Vendors, Hut, Other } section = Section::Vendors;
    std::uint32_t vendor = 0, page = 0;
    bool inVendor = false, inPage = false;
    std::string line, name;
    std::uint32_t id = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            if (line.compare(0, 4, "HUT ") == 0) {
                section = Section::Hut;
                inPage = SplitEntry(line, 4, 2, id, name);
                if (inPage) pages[static_cast<std::uint16_t>(page = id)] = name;
                continue;
            }
            if (section == Section::Vendors && SplitEntry(line, 0, 4, id, name)) {
                vendors[static_cast<std::uint16_t>(vendor = id)] = name;
                inVendor = true;
                continue;
            }
            section = Section::Other;
            inVendor = inPage = false;
            continue;
        }
        if (line.size() > 1 && line[1] == '\t') continue;  // interfaces: not needed
        if (section == Section::Vendors && inVendor && SplitEntry(line, 1, 4, id, name))
            products[vendor << 16 | id] = name;
        else if (section == Section::Hut && inPage && SplitEntry(line, 1, 3, id, name))
            usages[page << 16 | id] = name;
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

std::string Names::Page(std::uint16_t page) {
    Load();
    return Lookup(pages, page);
}

std::string Names::UsageName(std::uint16_t page, std::uint16_t usage) {
    Load();
    return Lookup(usages, static_cast<std::uint32_t>(page) << 16 | usage);
}

std::optional<std::uint16_t> Names::FindPage(const std::string& name) {
    Load();
    const std::string key = Key(name);
    for (const auto& [page, pageName] : pages)
        if (!key.empty() && Key(pageName) == key) return page;
    return std::nullopt;
}

std::optional<std::uint16_t> Names::FindUsage(std::uint16_t page, const std::string& name) {
    Load();
    const std::string key = Key(name);
    const std::uint32_t first = static_cast<std::uint32_t>(page) << 16;
    for (auto it = usages.lower_bound(first); it != usages.end() && (it->first >> 16) == page; ++it)
        if (!key.empty() && Key(it->second) == key) return static_cast<std::uint16_t>(it->first);
    return std::nullopt;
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
