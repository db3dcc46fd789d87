// Names of vendors, products, usage pages and usages from the usb.ids file of
// Debian's hwdata package (its HUT section for the HID usage tables). The file
// is read on the first question, not before; without it every answer is empty
// and callers show numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace hidport::tool {

class Names {
public:
    // `file` empty: the first of $HIDPORT_USB_IDS and the usual hwdata places.
    explicit Names(std::string file = "");

    std::string Vendor(std::uint16_t vendorId);
    std::string Product(std::uint16_t vendorId, std::uint16_t productId);
    std::string Page(std::uint16_t page);
    std::string UsageName(std::uint16_t page, std::uint16_t usage);

    // The reverse of Page and UsageName, for names typed by people: letter case
    // and the characters other than letters and digits do not count.
    std::optional<std::uint16_t> FindPage(const std::string& name);
    std::optional<std::uint16_t> FindUsage(std::uint16_t page, const std::string& name);

    // "0x01 Generic Desktop Controls", or "0x01" when the name is unknown.
    std::string PageLabel(std::uint16_t page);
    std::string UsageLabel(std::uint16_t page, std::uint16_t usage);

private:
    void Load();

    std::string file;
    bool loaded = false;
    std::map<std::uint32_t, std::string> products;  // vendor << 16 | product
    std::map<std::uint16_t, std::string> vendors;
    std::map<std::uint16_t, std::string> pages;
    std::map<std::uint32_t, std::string> usages;  // page << 16 | usage
};

// "0x1234" (at least `digits` hex digits).
std::string Hex(unsigned long value, int digits = 2);

}  // namespace hidport::tool
