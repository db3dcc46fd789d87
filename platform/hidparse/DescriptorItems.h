// Report descriptor items: the table of item tags, the one reader that takes
// the next item of a descriptor (its size checked before any of its data is
// read, long items taken whole) and the one writer that appends an item in
// the fewest bytes that hold its data. The parser, the report descriptor
// rebuild, the tool's item printer and the tests read and write descriptors
// through these alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hidport::hidparse::items {

// The item types: bits 2 and 3 of an item's first byte.
enum Type : unsigned { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

// The tags: an item's first byte without its two size bits (the tag number
// in the high four bits, the type in bits 2 and 3).
enum : std::uint8_t {
    // Main items
    kInput = 0x80,
    kOutput = 0x90,
    kCollection = 0xA0,
    kFeature = 0xB0,
    kEndCollection = 0xC0,
    // Global items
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
    kPush = 0xA4,
    kPop = 0xB4,
    // Local items
    kUsage = 0x08,
    kUsageMin = 0x18,
    kUsageMax = 0x28,
    kDesignatorIndex = 0x38,
    kDesignatorMin = 0x48,
    kDesignatorMax = 0x58,
    kStringIndex = 0x78,
    kStringMin = 0x88,
    kStringMax = 0x98,
    kDelimiter = 0xA8,
};

// The name of a tag of the table, as the HID standard writes it ("Usage
// Page", "Logical Minimum"); null for a reserved tag.
constexpr const char* ItemName(std::uint8_t tag) {
    switch (tag) {
        case kInput: return "Input";
        case kOutput: return "Output";
        case kCollection: return "Collection";
        case kFeature: return "Feature";
        case kEndCollection: return "End Collection";
        case kUsagePage: return "Usage Page";
        case kLogicalMin: return "Logical Minimum";
        case kLogicalMax: return "Logical Maximum";
        case kPhysicalMin: return "Physical Minimum";
        case kPhysicalMax: return "Physical Maximum";
        case kUnitExponent: return "Unit Exponent";
        case kUnit: return "Unit";
        case kReportSize: return "Report Size";
        case kReportId: return "Report ID";
        case kReportCount: return "Report Count";
        case kPush: return "Push";
        case kPop: return "Pop";
        case kUsage: return "Usage";
        case kUsageMin: return "Usage Minimum";
        case kUsageMax: return "Usage Maximum";
        case kDesignatorIndex: return "Designator Index";
        case kDesignatorMin: return "Designator Minimum";
        case kDesignatorMax: return "Designator Maximum";
        case kStringIndex: return "String Index";
        case kStringMin: return "String Minimum";
        case kStringMax: return "String Maximum";
        case kDelimiter: return "Delimiter";
        default: return nullptr;
    }
}

// A long item's first byte: its data size and its tag follow, then its data.
constexpr std::uint8_t kLongItem = 0xFE;

// The bytes of a short item's data beside its size code (0, 1, 2, 3).
constexpr std::uint32_t DataSize(std::uint8_t prefix) { return (prefix & 3) == 3 ? 4 : prefix & 3; }

// The items whose data is a two's complement number.
constexpr bool IsSigned(std::uint8_t tag) {
    return tag == kLogicalMin || tag == kLogicalMax || tag == kPhysicalMin || tag == kPhysicalMax ||
           tag == kUnitExponent;
}

// One item as it stands in the descriptor.
struct Item {
    std::uint8_t prefix = 0;             // the first byte (kLongItem for a long item)
    std::uint8_t longTag = 0;            // a long item's tag
    std::uint32_t size = 0;              // bytes of data: 0, 1, 2 or 4; a long item's 0 to 255
    const std::uint8_t* data = nullptr;  // the data, in the descriptor
    std::uint32_t value = 0;             // a short item's data, little-endian, unsigned
    std::int32_t signedValue = 0;        // the same data as a two's complement number of its size

    bool IsLong() const { return prefix == kLongItem; }
    std::uint8_t Tag() const { return static_cast<std::uint8_t>(prefix & 0xFC); }  // one of the table's
    Type ItemType() const { return static_cast<Type>((prefix >> 2) & 3); }
    unsigned TagNumber() const { return prefix >> 4; }  // the tag within its type
    std::size_t Length() const { return (IsLong() ? 3 : 1) + std::size_t(size); }
};

// Takes the item that starts at `at` into `item`, reading no byte at or
// past `end`, and returns where the next item starts; null when [at, end)
// holds no whole item: at == end, the descriptor is done; otherwise it ends
// inside the item (`item` then holds its first byte).
inline const std::uint8_t* FetchItem(const std::uint8_t* at, const std::uint8_t* end, Item& item) {
    const std::size_t left = at < end ? static_cast<std::size_t>(end - at) : 0;
    if (left == 0) return nullptr;
    item.prefix = at[0];
    item.longTag = 0;
    item.value = 0;
    item.signedValue = 0;
    if (item.prefix == kLongItem) {
        item.size = 0;
        item.data = nullptr;
        if (left < 3 || left - 3 < at[1]) return nullptr;
        item.size = at[1];
        item.longTag = at[2];
        item.data = at + 3;
        return item.data + item.size;
    }
    const std::uint32_t size = DataSize(item.prefix);
    item.size = size;
    item.data = nullptr;
    if (left - 1 < size) return nullptr;
    const std::uint8_t* data = at + 1;
    item.data = data;
    switch (size) {
        case 1:
            item.value = data[0];
            item.signedValue = static_cast<std::int8_t>(data[0]);
            break;
        case 2:
            item.value = data[0] | std::uint32_t(data[1]) << 8;
            item.signedValue = static_cast<std::int16_t>(item.value);
            break;
        case 4:
            item.value =
                data[0] | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
            item.signedValue = static_cast<std::int32_t>(item.value);
            break;
        default: break;
    }
    return data + size;
}

// Appends the item `tag` with `value` in exactly `size` bytes (0, 1, 2 or 4).
inline void AppendItemOfSize(std::vector<std::uint8_t>& bytes, std::uint8_t tag, std::uint32_t value, unsigned size) {
    bytes.push_back(static_cast<std::uint8_t>(tag | (size == 4 ? 3 : size)));
    for (unsigned i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends the item `tag` with `value` in 1, 2 or 4 bytes, the fewest that
// hold it: read as signed when `isSigned`, as unsigned otherwise.
inline void AppendItem(std::vector<std::uint8_t>& bytes, std::uint8_t tag, std::uint32_t value, bool isSigned) {
    const auto asSigned = static_cast<std::int32_t>(value);
    unsigned size = 4;
    if (isSigned ? (asSigned >= -0x80 && asSigned <= 0x7F) : value <= 0xFF) {
        size = 1;
    } else if (isSigned ? (asSigned >= -0x8000 && asSigned <= 0x7FFF) : value <= 0xFFFF) {
        size = 2;
    }
    AppendItemOfSize(bytes, tag, value, size);
}

// The same, signed where the item's data is a two's complement number
// (Logical and Physical Minimum and Maximum, Unit Exponent).
inline void AppendItem(std::vector<std::uint8_t>& bytes, std::uint8_t tag, std::uint32_t value) {
    AppendItem(bytes, tag, value, IsSigned(tag));
}

}  // namespace hidport::hidparse::items
