// Report descriptor items, as written: the tags of the items used here (the
// prefix without its size bits) and an item with its data in as few bytes
// as hold it.
#pragma once

#include <cstdint>
#include <vector>

namespace hidport::platform::items {

enum : std::uint8_t {
    kInput = 0x80,
    kOutput = 0x90,
    kCollection = 0xA0,
    kFeature = 0xB0,
    kEndCollection = 0xC0,
    kUsagePage = 0x04,
    kLogicalMin = 0x14,
    kLogicalMax = 0x24,
    kPhysicalMin = 0x34,
    kPhysicalMax = 0x44,
    kUnitExponent = 0x54,
    kUnit = 0x64,
    kReportSize = 0x74,
    kReportId = 0x84,
    kReportCount = 0x94,
    kUsage = 0x08,
    kUsageMin = 0x18,
    kUsageMax = 0x28,
    kDesignator = 0x38,
    kDesignatorMin = 0x48,
    kDesignatorMax = 0x58,
    kString = 0x78,
    kStringMin = 0x88,
    kStringMax = 0x98,
};

// Appends the item `tag` with `value` in 1, 2 or 4 bytes, the fewest that
// hold it: read as signed when `isSigned` (Logical and Physical Minimum and
// Maximum, Unit Exponent), as unsigned otherwise.
inline void AppendItem(std::vector<std::uint8_t>& bytes, std::uint8_t tag, std::uint32_t value, bool isSigned) {
    const auto asSigned = static_cast<std::int32_t>(value);
    unsigned size = 4;
    if (isSigned ? (asSigned >= -0x80 && asSigned <= 0x7F) : value <= 0xFF) {
        size = 1;
    } else if (isSigned ? (asSigned >= -0x8000 && asSigned <= 0x7FFF) : value <= 0xFFFF) {
        size = 2;
    }
    bytes.push_back(static_cast<std::uint8_t>(tag | (size == 4 ? 3 : size)));
    for (unsigned i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace hidport::platform::items
