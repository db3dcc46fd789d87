#include "Items.h"

#include "hidparse/DescriptorItems.h"
#include "hidparse/HidParse.h"

#include <hidport/UsageNames.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hidport::tool {
namespace {

namespace items = hidparse::items;

// The global items that decide where a main item's bits go.
struct Globals {
    std::uint16_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

std::string CollectionKind(std::uint32_t kind) {
    static const char* const names[] = {"Physical",    "Application",  "Logical",       "Report",
                                        "Named Array", "Usage Switch", "Usage Modifier"};
    if (kind < sizeof names / sizeof names[0]) return names[kind];
    return kind >= 0x80 ? "Vendor " + Hex(kind) : Hex(kind);
}

// "Data,Var,Abs" and the flags that differ from the defaults.
std::string MainFlags(std::uint32_t bits, bool input) {
    std::string text =
        std::string(bits & 0x01 ? "Cnst" : "Data") + (bits & 0x02 ? ",Var" : ",Arr") + (bits & 0x04 ? ",Rel" : ",Abs");
    if (bits & 0x08) text += ",Wrap";
    if (bits & 0x10) text += ",NLin";
    if (bits & 0x20) text += ",NPrf";
    if (bits & 0x40) text += ",Null";
    if (!input && (bits & 0x80)) text += ",Vol";
    if (bits & 0x100) text += ",Buf";
    return text;
}

// "SI Linear: cm s^-2"; the raw value where the system is not one of the four.
std::string UnitItemText(std::uint32_t unit) {
    static const char* const systems[] = {"SI Linear", "SI Rotation", "English Linear", "English Rotation"};
    const unsigned system = unit & 0xF;
    if (unit == 0) return "None";
    if (system < 1 || system > 4) return Hex(unit);
    const std::string quantities = UnitName(unit);
    return std::string(systems[system - 1]) + ":" + (quantities.empty() ? "" : " " + quantities);
}

std::string UsageText(std::uint32_t value, std::size_t size, std::uint16_t page, Names& names) {
    // A four-byte usage names its page in its high half.
    const std::uint16_t usagePage = size == 4 ? static_cast<std::uint16_t>(value >> 16) : page;
    const std::uint16_t usage = static_cast<std::uint16_t>(value);
    const std::string name = names.UsageName(usagePage, usage);
    std::string text = name.empty() ? Hex(usage) : name;
    if (size == 4) text = names.PageLabel(usagePage) + ": " + text;
    return text;
}

// Collections nested deeper than the parser accepts are indented no further,
// so that each line's length is bounded and the output grows linearly with
// the descriptor whatever its nesting.
constexpr unsigned kMaxIndent = static_cast<unsigned>(hidparse::kMaxCollectionDepth);

class ItemPrinter {
public:
    ItemPrinter(Names& usageNames, std::ostream& output) : names(usageNames), out(output) {}

    // Prints every item of `d`, up to the one the descriptor ends inside.
    void All(const Bytes& d) {
        const std::uint8_t* const begin = d.data();
        const std::uint8_t* const end = begin + d.size();
        items::Item item;
        for (const std::uint8_t* at = begin; at != end;) {
            const std::uint8_t* next = items::FetchItem(at, end, item);
            const auto offset = static_cast<std::size_t>(at - begin);
            if (next == nullptr) {
                Line(d, offset, d.size() - offset, "(cut short: the descriptor ends inside this item)");
                return;
            }
            Print(d, offset, item);
            at = next;
        }
    }

    void Totals() {
        for (const auto& [key, bits] : offsets) {
            out << TypeName(key.first) << ' ' << ReportName(key.second) << ": " << (bits + 7) / 8
                << " bytes on the wire\n";
        }
    }

private:
    void Print(const Bytes& d, std::size_t offset, const items::Item& item) {
        if (item.IsLong()) {
            Line(d, offset, item.Length(),
                 "Long Item (tag " + Hex(item.longTag) + ", " + std::to_string(item.size) + " bytes)");
            return;
        }
        const char* name = items::ItemName(item.Tag());
        std::string text;
        switch (item.ItemType()) {
            case items::kMain: text = name ? Main(item) : "Reserved Main (" + Hex(item.TagNumber()) + ")"; break;
            case items::kGlobal:
                text = name ? Global(item, name) : "Reserved Global (" + Hex(item.TagNumber()) + ")";
                break;
            case items::kLocal:
                if (name) {
                    text = std::string(name) + " (" + Local(item) + ")";
                    break;
                }
                [[fallthrough]];
            case items::kReserved: text = "Reserved (" + Hex(item.prefix) + ")"; break;
        }
        Line(d, offset, item.Length(), text);
        if (item.Tag() == items::kCollection) ++depth;
    }

    static const char* TypeName(std::uint8_t tag) {
        return tag == items::kInput ? "input" : tag == items::kOutput ? "output" : "feature";
    }
    static std::string ReportName(std::uint8_t id) {
        return id == 0 ? "report (unnumbered)" : "report " + std::to_string(id);
    }

    std::string Main(const items::Item& item) {
        const std::uint8_t tag = item.Tag();
        switch (tag) {
            case items::kInput:
            case items::kOutput:
            case items::kFeature: {
                const auto key = std::make_pair(tag, globals.reportId);
                auto found = offsets.find(key);
                if (found == offsets.end()) found = offsets.emplace(key, globals.reportId ? 8 : 0).first;
                const std::uint64_t first = found->second;
                const std::uint64_t bits = static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
                found->second += bits;
                std::string text =
                    std::string(items::ItemName(tag)) + " (" + MainFlags(item.value, tag == items::kInput) + ")";
                layout = std::string("  ") + TypeName(tag) + ' ' + ReportName(globals.reportId) + ", bits ";
                layout += bits == 0 ? "none" : std::to_string(first) + "-" + std::to_string(first + bits - 1);
                layout += " (" + std::to_string(globals.reportCount) + " x " + std::to_string(globals.reportSize) + ")";
                return text;
            }
            case items::kCollection: return "Collection (" + CollectionKind(item.value) + ")";
            default:  // End Collection
                if (depth > 0) --depth;
                return "End Collection";
        }
    }

    std::string Global(const items::Item& item, const char* name) {
        const std::uint32_t value = item.value;
        std::string argument;
        switch (item.Tag()) {
            case items::kUsagePage:
                globals.usagePage = static_cast<std::uint16_t>(value);
                argument = names.Page(globals.usagePage);
                if (argument.empty()) argument = Hex(value, 4);
                break;
            case items::kUnitExponent:  // four bits, two's complement, in its one-byte form
                argument = std::to_string(item.size == 1 && value < 0x10 ? (value > 7 ? int(value) - 16 : int(value))
                                                                         : item.signedValue);
                break;
            case items::kUnit: argument = UnitItemText(value); break;
            case items::kReportSize:
                globals.reportSize = value;
                argument = std::to_string(value);
                break;
            case items::kReportId:
                globals.reportId = static_cast<std::uint8_t>(value);
                argument = std::to_string(value);
                break;
            case items::kReportCount:
                globals.reportCount = value;
                argument = std::to_string(value);
                break;
            case items::kPush: stack.push_back(globals); return name;
            case items::kPop:
                if (!stack.empty()) {
                    globals = stack.back();
                    stack.pop_back();
                }
                return name;
            default:  // the logical and physical limits
                argument = std::to_string(item.signedValue);
        }
        return std::string(name) + " (" + argument + ")";
    }

    std::string Local(const items::Item& item) {
        switch (item.Tag()) {
            case items::kUsage:
            case items::kUsageMin:
            case items::kUsageMax: return UsageText(item.value, item.size, globals.usagePage, names);
            case items::kDelimiter: return item.value == 1 ? "Open" : item.value == 0 ? "Close" : Hex(item.value);
            default: return std::to_string(item.value);
        }
    }

    void Line(const Bytes& d, std::size_t offset, std::size_t length, const std::string& text) {
        char head[16];
        std::snprintf(head, sizeof head, "0x%04zx ", offset);
        std::string bytes;
        for (std::size_t i = 0; i < length && i < 5; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", d[offset + i]);
            bytes += byte;
        }
        if (length > 5) bytes += " ..";
        bytes.resize(std::max<std::size_t>(bytes.size(), 16), ' ');
        out << head << bytes << "  " << std::string(2 * std::min(depth, kMaxIndent), ' ') << text << layout << '\n';
        layout.clear();
    }

    Names& names;
    std::ostream& out;
    Globals globals;
    std::vector<Globals> stack;
    unsigned depth = 0;
    std::string layout;  // where the main item being printed puts its bits
    // The next free bit of each (main item tag, report ID).
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint64_t> offsets;
};

}  // namespace

void PrintItems(const Bytes& descriptor, Names& names, std::ostream& out) {
    ItemPrinter printer(names, out);
    printer.All(descriptor);
    printer.Totals();
}

std::map<std::uint8_t, std::size_t> InputReportLengths(const Bytes& descriptor) {
    std::vector<PHIDP_PREPARSED_DATA> collections;
    std::vector<hidparse::ReportLength> lengths;
    const NTSTATUS status =
        hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), collections, nullptr, &lengths);
    for (PHIDP_PREPARSED_DATA collection : collections) hidparse::FreePreparsedData(collection);
    std::map<std::uint8_t, std::size_t> input;
    if (status != HIDP_STATUS_SUCCESS) return input;
    for (const hidparse::ReportLength& report : lengths) {
        if (report.type != HidP_Input) continue;
        // On the wire an unnumbered report has no byte 0.
        const std::size_t bytes = report.byteLength - (report.reportId == 0 ? 1u : 0u);
        std::size_t& longest = input[report.reportId];
        longest = std::max(longest, bytes);
    }
    return input;
}

}  // namespace hidport::tool
