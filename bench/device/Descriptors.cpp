#include "Descriptors.h"

#include "HexText.h"
#include "hidparse/DescriptorItems.h"

#include <algorithm>
#include <filesystem>
#include <regex>

namespace hidport::bench {
namespace {

namespace items = hidparse::items;
using items::AppendItem;
using items::kCollection, items::kEndCollection, items::kFeature, items::kInput, items::kOutput;
using items::kLogicalMax, items::kLogicalMin, items::kReportCount, items::kReportSize, items::kUsagePage;
using items::kUsage, items::kUsageMax, items::kUsageMin;

constexpr std::uint32_t kData = 0x00, kConstant = 0x01, kVariable = 0x02;

// Generic desktop page, an application collection of `usage` around `body`.
Bytes Application(std::uint32_t usage, const Bytes& body) {
    Bytes out;
    AppendItem(out, kUsagePage, 0x01);
    AppendItem(out, kUsage, usage);
    AppendItem(out, kCollection, 0x01);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(kEndCollection);
    return out;
}

// Logical 0..max, the report size and a report count of 1.
void OneFieldGlobals(Bytes& out, std::uint32_t logicalMax, std::uint32_t bits) {
    AppendItem(out, kLogicalMin, 0);
    AppendItem(out, kLogicalMax, logicalMax);
    AppendItem(out, kReportSize, bits);
    AppendItem(out, kReportCount, 1);
}

void AppendRange(Bytes& body, unsigned usageMax, std::uint8_t mainItem) {
    AppendItem(body, kUsageMin, 0);
    AppendItem(body, kUsageMax, usageMax);
    AppendItem(body, mainItem, kData | kVariable);
}

}  // namespace

Bytes KeyboardDescriptor() {
    Bytes body;
    // Modifiers: eight one-bit variables, usages 0xE0..0xE7 of the keyboard page.
    AppendItem(body, kUsagePage, 0x07);
    AppendItem(body, kUsageMin, 0xE0);
    AppendItem(body, kUsageMax, 0xE7);
    AppendItem(body, kLogicalMin, 0);
    AppendItem(body, kLogicalMax, 1);
    AppendItem(body, kReportSize, 1);
    AppendItem(body, kReportCount, 8);
    AppendItem(body, kInput, kData | kVariable);
    // Reserved byte.
    AppendItem(body, kReportSize, 8);
    AppendItem(body, kReportCount, 1);
    AppendItem(body, kInput, kConstant);
    // Five LEDs and three bits of padding.
    AppendItem(body, kUsagePage, 0x08);
    AppendItem(body, kUsageMin, 1);
    AppendItem(body, kUsageMax, 5);
    AppendItem(body, kReportSize, 1);
    AppendItem(body, kReportCount, 5);
    AppendItem(body, kOutput, kData | kVariable);
    AppendItem(body, kReportSize, 3);
    AppendItem(body, kReportCount, 1);
    AppendItem(body, kOutput, kConstant);
    // Six key slots: an array over the keyboard page.
    AppendItem(body, kUsagePage, 0x07);
    AppendItem(body, kUsageMin, 0);
    AppendItem(body, kUsageMax, 0xFF);
    AppendItem(body, kLogicalMin, 0);
    AppendItem(body, kLogicalMax, 0xFF);
    AppendItem(body, kReportSize, 8);
    AppendItem(body, kReportCount, 6);
    AppendItem(body, kInput, kData);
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
        AppendItem(body, kUsage, 0x30 + i % 8);
        AppendItem(body, kInput, kData | kVariable);
    }
    return Application(0x04, body);
}

Bytes ButtonItemsDescriptor(unsigned count) {
    Bytes body;
    AppendItem(body, kUsagePage, 0x09);
    OneFieldGlobals(body, 1, 1);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t button = 1 + i % 0xFFFF;
        AppendItem(body, kUsage, button);
        AppendItem(body, kInput, kData | kVariable);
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
