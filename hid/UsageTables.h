// The names of the HID Usage Tables, made at build time from
// usage-tables.txt: pages in ID order, usages in (page, usage) order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidport::detail {

struct UsagePageEntry {
    std::uint16_t page;
    const char* name;
    const char* numbered;  // usages named "<numbered> N" (Button 1), or null
};

struct UsageEntry {
    std::uint16_t page;
    std::uint16_t usage;
    const char* name;
};

extern const UsagePageEntry kUsagePages[];
extern const std::size_t kUsagePageCount;
extern const UsageEntry kUsageNames[];
extern const std::size_t kUsageNameCount;

}  // namespace hidport::detail
