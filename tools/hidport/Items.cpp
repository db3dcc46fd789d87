#include "Items.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hidport::tool {
namespace {

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };

// The global items that decide where a main item's bits go.
struct Globals {
    std::uint16_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

std::uint32_t Unsigned(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

std::int32_t Signed(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t value = Unsigned(data, size);
    if (size == 0 || size == 4) return static_cast<std::int32_t>(value);
    const std::uint32_t sign = 1u << (8 * size - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

const char* GlobalName(unsigned tag) {
    static const char* const names[] = {"Usage Page",
                                        "Logical Minimum",
                                        "Logical Maximum",
                                        "Physical Minimum",
                                        "Physical Maximum",
                                        "Unit Exponent",
                                        "Unit",
                                        "Report Size",
                                        "Report ID",
                                        "Report Count",
                                        "Push",
                                        "Pop"};
    return tag < sizeof names / sizeof names[0] ? names[tag] : nullptr;
}

const char* LocalName(unsigned tag) {
    static const char* const names[] = {
        "Usage", "Usage Minimum", "Usage Maximum",  "Designator Index", "Designator Minimum", "Designator Maximum",
        nullptr, "String Index",  "String Minimum", "String Maximum",   "Delimiter"};
    return tag < sizeof names / sizeof names[0] ? names[tag] : nullptr;
}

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
std::string UnitText(std::uint32_t unit) {
    static const char* const systems[] = {"SI Linear", "SI Rotation", "English Linear", "English Rotation"};
    static const char* const quantities[4][6] = {{"cm", "g", "s", "K", "A", "cd"},
                                                 {"rad", "g", "s", "K", "A", "cd"},
                                                 {"in", "slug", "s", "degF", "A", "cd"},
                                                 {"deg", "slug", "s", "degF", "A", "cd"}};
    const unsigned system = unit & 0xF;
    if (unit == 0) return "None";
    if (system < 1 || system > 4) return Hex(unit);
    std::string text = std::string(systems[system - 1]) + ":";
    for (unsigned i = 0; i < 6; ++i) {
        int exponent = static_cast<int>((unit >> (4 * (i + 1))) & 0xF);
        if (exponent == 0) continue;
        if (exponent > 7) exponent -= 16;
        text += std::string(" ") + quantities[system - 1][i];
        if (exponent != 1) text += "^" + std::to_string(exponent);
    }
    return text;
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

class ItemPrinter {
public:
    ItemPrinter(Names& usageNames, std::ostream& output) : names(usageNames), out(output) {}

    // Prints the item at `offset` and returns its length, or 0 when the
    // descriptor ends inside it.
    std::size_t Item(const Bytes& d, std::size_t offset) {
        const std::uint8_t prefix = d[offset];
        if (prefix == 0xFE) {  // a long item: its data size, its tag, its data
            if (offset + 3 > d.size() || offset + 3 + d[offset + 1] > d.size()) return CutShort(d, offset);
            const std::size_t length = 3 + d[offset + 1];
            Line(d, offset, length,
                 "Long Item (tag " + Hex(d[offset + 2]) + ", " + std::to_string(d[offset + 1]) + " bytes)");
            return length;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (offset + 1 + size > d.size()) return CutShort(d, offset);
        const std::uint8_t* data = d.data() + offset + 1;
        const unsigned type = (prefix >> 2) & 3;
        const unsigned tag = prefix >> 4;
        const std::uint32_t value = Unsigned(data, size);
        std::string text;
        if (type == kMain) {
            text = Main(tag, value);
        } else if (type == kGlobal) {
            text = Global(tag, value, data, size);
        } else if (type == kLocal && LocalName(tag) != nullptr) {
            text = std::string(LocalName(tag)) + " (" + Local(tag, value, size) + ")";
        } else {
            text = "Reserved (" + Hex(prefix) + ")";
        }
        Line(d, offset, 1 + size, text);
        if (type == kMain && tag == 0xA) ++depth;
        return 1 + size;
    }

    void Totals() {
        for (const auto& [key, bits] : offsets) {
            out << TypeName(key.first) << ' ' << ReportName(key.second) << ": " << (bits + 7) / 8
                << " bytes on the wire\n";
        }
    }

    std::map<std::uint8_t, std::size_t> InputLengths() const {
        std::map<std::uint8_t, std::size_t> lengths;
        for (const auto& [key, bits] : offsets)
            if (key.first == 0x8) lengths[key.second] = static_cast<std::size_t>((bits + 7) / 8);
        return lengths;
    }

private:
    static const char* TypeName(unsigned tag) { return tag == 0x8 ? "input" : tag == 0x9 ? "output" : "feature"; }
    static std::string ReportName(std::uint8_t id) {
        return id == 0 ? "report (unnumbered)" : "report " + std::to_string(id);
    }

    std::string Main(unsigned tag, std::uint32_t value) {
        switch (tag) {
            case 0x8:
            case 0x9:
            case 0xB: {
                const char* name = tag == 0x8 ? "Input" : tag == 0x9 ? "Output" : "Feature";
                const auto key = std::make_pair(tag, globals.reportId);
                auto found = offsets.find(key);
                if (found == offsets.end()) found = offsets.emplace(key, globals.reportId ? 8 : 0).first;
                const std::uint64_t first = found->second;
                const std::uint64_t bits = static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
                found->second += bits;
                std::string text = std::string(name) + " (" + MainFlags(value, tag == 0x8) + ")";
                layout = std::string("  ") + TypeName(tag) + ' ' + ReportName(globals.reportId) + ", bits ";
                layout += bits == 0 ? "none" : std::to_string(first) + "-" + std::to_string(first + bits - 1);
                layout += " (" + std::to_string(globals.reportCount) + " x " + std::to_string(globals.reportSize) + ")";
                return text;
            }
            case 0xA: return "Collection (" + CollectionKind(value) + ")";
            case 0xC:
                if (depth > 0) --depth;
                return "End Collection";
        }
        return "Reserved Main (" + Hex(tag) + ")";
    }

    std::string Global(unsigned tag, std::uint32_t value, const std::uint8_t* data, std::size_t size) {
        const char* name = GlobalName(tag);
        if (name == nullptr) return "Reserved Global (" + Hex(tag) + ")";
        std::string argument;
        switch (tag) {
            case 0x0:
                globals.usagePage = static_cast<std::uint16_t>(value);
                argument = names.Page(globals.usagePage);
                if (argument.empty()) argument = Hex(value, 4);
                break;
            case 0x5:  // four bits, two's complement, in its one-byte form
                argument = std::to_string(size == 1 && value < 0x10 ? (value > 7 ? int(value) - 16 : int(value))
                                                                    : Signed(data, size));
                break;
            case 0x6: argument = UnitText(value); break;
            case 0x7:
                globals.reportSize = value;
                argument = std::to_string(value);
                break;
            case 0x8:
                globals.reportId = static_cast<std::uint8_t>(value);
                argument = std::to_string(value);
                break;
            case 0x9:
                globals.reportCount = value;
                argument = std::to_string(value);
                break;
            case 0xA: stack.push_back(globals); return name;
            case 0xB:
                if (!stack.empty()) {
                    globals = stack.back();
                    stack.pop_back();
                }
                return name;
            default:  // the logical and physical limits
                argument = std::to_string(Signed(data, size));
        }
        return std::string(name) + " (" + argument + ")";
    }

    std::string Local(unsigned tag, std::uint32_t value, std::size_t size) {
        if (tag <= 2) return UsageText(value, size, globals.usagePage, names);
        if (tag == 0xA) return value == 1 ? "Open" : value == 0 ? "Close" : Hex(value);
        return std::to_string(value);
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
        out << head << bytes << "  " << std::string(2 * depth, ' ') << text << layout << '\n';
        layout.clear();
    }

    std::size_t CutShort(const Bytes& d, std::size_t offset) {
        Line(d, offset, d.size() - offset, "(cut short: the descriptor ends inside this item)");
        return 0;
    }

    Names& names;
    std::ostream& out;
    Globals globals;
    std::vector<Globals> stack;
    unsigned depth = 0;
    std::string layout;  // where the main item being printed puts its bits
    // The next free bit of each (main item tag, report ID).
    std::map<std::pair<unsigned, std::uint8_t>, std::uint64_t> offsets;
};

}  // namespace

namespace {

void PrintAll(const Bytes& descriptor, ItemPrinter& printer) {
    for (std::size_t offset = 0; offset < descriptor.size();) {
        const std::size_t length = printer.Item(descriptor, offset);
        if (length == 0) break;
        offset += length;
    }
}

}  // namespace

void PrintItems(const Bytes& descriptor, Names& names, std::ostream& out) {
    ItemPrinter printer(names, out);
    PrintAll(descriptor, printer);
    printer.Totals();
}

std::map<std::uint8_t, std::size_t> InputReportLengths(const Bytes& descriptor) {
    Names names;
    std::ostringstream discarded;
    ItemPrinter printer(names, discarded);
    PrintAll(descriptor, printer);
    return printer.InputLengths();
}

}  // namespace hidport::tool
