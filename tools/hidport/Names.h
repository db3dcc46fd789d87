// Names for numbers. Usage pages and usages come from the library's HID
// Usage Tables (<hidport/UsageNames.h>); vendors and products from the
// usb.ids file of Debian's hwdata package, read on the first question, not
// before. Without that file vendor and product answers are empty and callers
// show numbers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hidport::tool {

class Names {
public:
    // `file` empty: the first of $HIDPORT_USB_IDS and the usual hwdata places.
    explicit Names(std::string file = "");

    std::string Vendor(std::uint16_t vendorId);
    std::string Product(std::uint16_t vendorId, std::uint16_t productId);
    // Empty when the tables have no name; kept, so a name is made once.
    const std::string& Page(std::uint16_t page);
    const std::string& UsageName(std::uint16_t page, std::uint16_t usage);

    // The reverse of Page and UsageName, for names typed by people: letter
    // case and the characters other than letters and digits do not count. A
    // usage may also be given without the first word of its name when that
    // leaves one usage of the page ("LeftShift" for "Keyboard LeftShift"),
    // and a page by its plural ("LEDs").
    std::optional<std::uint16_t> FindPage(const std::string& name);
    std::optional<std::uint16_t> FindUsage(std::uint16_t page, const std::string& name);
    // Every (page, usage) a usage name given without its page can mean.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> FindUsageOnAnyPage(const std::string& name);

    // For an unknown name: up to three known names close to it, as
    // "'X', 'Y'", or "" when none is close.
    std::string PagesCloseTo(const std::string& name);
    std::string UsagesCloseTo(std::uint16_t page, const std::string& name);
    std::string UsagesCloseTo(const std::string& name);  // on any page

    // "0x01 Generic Desktop", or "0x01" when the name is unknown.
    std::string PageLabel(std::uint16_t page);
    std::string UsageLabel(std::uint16_t page, std::uint16_t usage);

private:
    void Load();

    std::string file;
    bool loaded = false;
    std::map<std::uint32_t, std::string> products;  // vendor << 16 | product
    std::map<std::uint16_t, std::string> vendors;
    std::unordered_map<std::uint32_t, std::string> usageNames;  // page << 16 | usage
    std::unordered_map<std::uint16_t, std::string> pageNames;
    struct Recent {
        std::uint32_t key = 0;
        const std::string* name = nullptr;
    };
    std::array<Recent, 64> recentNames{};
};

// "0x1234" (at least `digits` hex digits).
std::string Hex(unsigned long value, int digits = 2);

}  // namespace hidport::tool
