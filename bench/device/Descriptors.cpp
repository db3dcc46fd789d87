#include "Descriptors.h"

#include "HexText.h"

#include <algorithm>
#include <filesystem>
#include <regex>

namespace hidport::bench {
namespace {

// Short items: prefix (tag, type, size code) and a little-endian value of
// 0, 1, 2 or 4 bytes.
void Item(Bytes& out, std::uint8_t tagAndType, std::uint32_t value, unsigned size) {
    const std::uint8_t sizeCode = size == 4 ? 3 : static_cast<std::uint8_t>(size);
    out.push_back(static_cast<std::uint8_t>(tagAndType | sizeCode));
    for (unsigned i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The smallest item size that holds `value` unsigned (usages), or as a
// positive signed number (logical limits).
unsigned SizeFor(std::uint32_t value) { return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4; }
unsigned SignedSizeFor(std::uint32_t value) { return value <= 0x7F ? 1 : value <= 0x7FFF ? 2 : 4; }

constexpr std::uint8_t kInput = 0x80, kOutput = 0x90, kFeature = 0xB0, kCollection = 0xA0, kEndCollection = 0xC0;
constexpr std::uint8_t kUsagePage = 0x04, kLogicalMin = 0x14, kLogicalMax = 0x24, kReportSize = 0x74,
                       kReportCount = 0x94;
constexpr std::uint8_t kUsage = 0x08, kUsageMin = 0x18, kUsageMax = 0x28;
constexpr std::uint32_t kData = 0x00, kConstant = 0x01, kVariable = 0x02;

// Generic desktop page, an application collection of `usage` around `body`.
Bytes Application(std::uint32_t usage, const Bytes& body) {
    Bytes out;
    Item(out, kUsagePage, 0x01, 1);
    Item(out, kUsage, usage, 1);
    Item(out, kCollection, 0x01, 1);
    out.insert(out.end(), body.begin(), body.end());
    Item(out, kEndCollection, 0, 0);
    return out;
}

// Logical 0..max, the report size and a report count of 1.
void OneFieldGlobals(Bytes& out, std::uint32_t logicalMax, std::uint32_t bits) {
    Item(out, kLogicalMin, 0, 1);
    Item(out, kLogicalMax, logicalMax, SignedSizeFor(logicalMax));
    Item(out, kReportSize, bits, 1);
    Item(out, kReportCount, 1, 1);
}

void AppendRange(Bytes& body, unsigned usageMax, std::uint8_t mainItem) {
    Item(body, kUsageMin, 0, 1);
    Item(body, kUsageMax, usageMax, SizeFor(usageMax));
    Item(body, mainItem, kData | kVariable, 1);
}

}  // namespace

Bytes KeyboardDescriptor() {
    Bytes body;
    // Modifiers: eight one-bit variables, usages 0xE0..0xE7 of the keyboard page.
    Item(body, kUsagePage, 0x07, 1);
    Item(body, kUsageMin, 0xE0, 1);
    Item(body, kUsageMax, 0xE7, 1);
    Item(body, kLogicalMin, 0, 1);
    Item(body, kLogicalMax, 1, 1);
    Item(body, kReportSize, 1, 1);
    Item(body, kReportCount, 8, 1);
    Item(body, kInput, kData | kVariable, 1);
    // Reserved byte.
    Item(body, kReportSize, 8, 1);
    Item(body, kReportCount, 1, 1);
    Item(body, kInput, kConstant, 1);
    // Five LEDs and three bits of padding.
    Item(body, kUsagePage, 0x08, 1);
    Item(body, kUsageMin, 1, 1);
    Item(body, kUsageMax, 5, 1);
    Item(body, kReportSize, 1, 1);
    Item(body, kReportCount, 5, 1);
    Item(body, kOutput, kData | kVariable, 1);
    Item(body, kReportSize, 3, 1);
    Item(body, kReportCount, 1, 1);
    Item(body, kOutput, kConstant, 1);
    // Six key slots: an array over the keyboard page.
    Item(body, kUsagePage, 0x07, 1);
    Item(body, kUsageMin, 0, 1);
    Item(body, kUsageMax, 0xFF, 1);
    Item(body, kLogicalMin, 0, 1);
    Item(body, kLogicalMax, 0xFF, 2);
    Item(body, kReportSize, 8, 1);
    Item(body, kReportCount, 6, 1);
    Item(body, kInput, kData, 1);
    return Application(0x06, body);
}

Bytes KeyboardInput(unsigned sequence) {
    const auto key = static_cast<std::uint8_t>(4 + sequence % 26);  // 'a'..'z'
    return {0x00, 0x00, key, 0, 0, 0, 0, 0};
}

Bytes ValueRangesDescriptor(unsigned ranges, unsigned usageMax) {
    Bytes body;
    OneFieldGlobals(body, 0xFF, 8);
    for (unsigned i = 0; i < ranges; ++i) {
        AppendRange(body, usageMax, kInput);
    }
    return Application(0x04, body);
}

Bytes FullRangesDescriptor(unsigned collections, unsigned types) {
    Bytes body;
    OneFieldGlobals(body, 0xFF, 8);
    const std::uint8_t mainItems[] = {kInput, kOutput, kFeature};
    for (unsigned t = 0; t < types && t < 3; ++t) {
        AppendRange(body, 0xFFFF, mainItems[t]);
    }
    const Bytes one = Application(0x04, body);
    Bytes out;
    for (unsigned c = 0; c < collections; ++c) {
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Bytes SingleValuesDescriptor(unsigned count) {
    Bytes body;
    OneFieldGlobals(body, 0xFF, 8);
    for (unsigned i = 0; i < count; ++i) {
        Item(body, kUsage, 0x30 + i % 8, 1);
        Item(body, kInput, kData | kVariable, 1);
    }
    return Application(0x04, body);
}

Bytes ButtonItemsDescriptor(unsigned count) {
    Bytes body;
    Item(body, kUsagePage, 0x09, 1);
    OneFieldGlobals(body, 1, 1);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t button = 1 + i % 0xFFFF;
        Item(body, kUsage, button, SizeFor(button));
        Item(body, kInput, kData | kVariable, 1);
    }
    return Application(0x04, body);
}

unsigned MaxFullRangeCollectionsWithin(std::size_t limit) {
    return static_cast<unsigned>(limit / FullRangesDescriptor(1, 3).size());
}

std::vector<NamedDescriptor> RealDeviceDescriptors(const std::string& dir) {
    static const std::regex realDevice("[0-9A-F]{4}_[0-9A-F]{4}_.*\\.hex");
    std::vector<NamedDescriptor> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, realDevice)) {
            continue;
        }
        std::string text;
        testsupport::ReadFile(entry.path().string(), text);
        const std::vector<unsigned char> bytes = testsupport::HexToBytes(text);
        found.push_back({entry.path().stem().string(), {bytes.begin(), bytes.end()}});
    }
    std::sort(found.begin(), found.end(),
              [](const NamedDescriptor& a, const NamedDescriptor& b) { return a.name < b.name; });
    return found;
}

}  // namespace hidport::bench
