/*
 * Turns the kernel's debugfs text into structures and builds descriptors that make the kernel
 * print chosen usage names. Both parsers walk the text line by line and carry state from one line
 * to the next: the current report and field for the listing, the last accepted report for the
 * events. The slot reader then combines the two results, taking a parsed field's layout and a
 * report's payload. Nothing is kept between calls, and text that matches no known form is skipped
 * without an error.
 */
#include "KernelReading.h"

#include <cstdlib>
#include <sstream>

namespace hidport::kerneltest {
namespace {

std::size_t Indent(const std::string& line) {
    std::size_t n = line.find_first_not_of(' ');
    // A line of spaces alone counts as all indent, so the caller's substr leaves an empty string,
    // which it skips.
    return n == std::string::npos ? line.size() : n;
}

// The number in "Name(N)" when `line` (without its indent) starts with `name`.
bool NumberAfter(const std::string& line, const std::string& name, long& value) {
    // The parenthesis must follow the name directly, so "Usage" does not match a longer label that
    // merely begins with it. The size test comes first to keep the index in range.
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != '(') {
        return false;
    }
    value = std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return true;
}

bool ReportHeader(const std::string& line, HIDP_REPORT_TYPE& type, unsigned& id) {
    static const std::pair<const char*, HIDP_REPORT_TYPE> kTypes[] = {
        {"INPUT", HidP_Input}, {"OUTPUT", HidP_Output}, {"FEATURE", HidP_Feature}};
    for (const auto& [name, t] : kTypes) {
        std::string n = name;
        // Numbered reports read "INPUT(2)[INPUT]" and give ID 2; with a bracket straight after the
        // type there is no number, and the ID is 0.
        if (line.compare(0, n.size(), n) == 0 && line.size() > n.size() &&
            (line[n.size()] == '(' || line[n.size()] == '[')) {
            type = t;
            id = line[n.size()] == '(' ? static_cast<unsigned>(std::strtoul(line.c_str() + n.size() + 1, nullptr, 10))
                                       : 0;
            return true;
        }
    }
    return false;
}

// The callers' tags have their two low bits clear; setting them to 2 announces two data bytes,
// sent low byte first. Tag 0x94 with value 4 becomes 96 04 00. Bits of the value above the
// sixteenth are lost.
void AppendItem(std::vector<std::uint8_t>& d, std::uint8_t tag, unsigned value) {
    d.push_back(static_cast<std::uint8_t>(tag | 2));
    d.push_back(static_cast<std::uint8_t>(value & 0xFF));
    d.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

bool ParseKernelFields(const std::string& rdesc, std::vector<KernelField>& fields) {
    std::istringstream in(rdesc);
    std::string raw;
    HIDP_REPORT_TYPE type = HidP_Input;
    unsigned id = 0;
    KernelField* field = nullptr;
    long pendingUsages = 0;
    bool any = false;
    while (std::getline(in, raw)) {
        std::size_t indent = Indent(raw);
        std::string line = raw.substr(indent);
        if (line.empty()) {
            continue;
        }
        // The descriptor's hex bytes also start at column 0, before the listing, so such a line
        // ends the parse only once a report header has been seen.
        if (indent == 0 && any) {
            break;  // the input mapping that follows the listing
        }
        // Must come before the label tests: after "Usage(3)" the next three non-empty lines are
        // names, stored as they stand whatever they look like.
        if (pendingUsages > 0 && field) {
            field->usages.push_back(line);
            --pendingUsages;
            continue;
        }
        long n = 0;
        if (indent == 2 && ReportHeader(line, type, id)) {
            any = true;
            field = nullptr;
        } else if (indent == 4 && line.compare(0, 6, "Field(") == 0) {
            fields.push_back(KernelField{});
            // Taken anew after each push_back, since growing the vector may move the earlier
            // elements.
            field = &fields.back();
            field->type = type;
            field->reportId = id;
        } else if (!field) {
            continue;
        } else if (NumberAfter(line, "Usage", n)) {
            pendingUsages = n;
        } else if (NumberAfter(line, "Logical Minimum", n)) {
            field->logicalMin = n;
            field->logicalShown = true;
        } else if (NumberAfter(line, "Logical Maximum", n)) {
            field->logicalMax = n;
        } else if (NumberAfter(line, "Report Size", n)) {
            field->size = static_cast<unsigned>(n);
        } else if (NumberAfter(line, "Report Count", n)) {
            field->count = static_cast<unsigned>(n);
        } else if (NumberAfter(line, "Report Offset", n)) {
            field->offset = static_cast<unsigned>(n);
        } else if (line.compare(0, 6, "Flags(") == 0) {
            std::istringstream words(line.substr(6));
            std::string word;
            // The listing puts spaces inside the parentheses, so the closing one arrives as a word
            // of its own and the flag names compare whole.
            while (words >> word) {
                field->constant |= word == "Constant";
                field->variable |= word == "Variable";
                field->relative |= word == "Relative";
                field->nullState |= word == "NullState";
            }
        }
    }
    return any;
}

std::vector<KernelEvent> ParseKernelEvents(const std::string& text) {
    std::vector<KernelEvent> events;
    bool inReport = false;  // the lines belong to the last report kept
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // cut short
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::string header = "report (size ";
        if (line.compare(0, header.size(), header) == 0) {
            // Cleared before the header is checked, so the control lines after a rejected header
            // are not added to the report before it.
            inReport = false;
            std::size_t eq = line.find(" = ");
            if (eq == std::string::npos) {
                continue;
            }
            KernelEvent event;
            std::istringstream bytes(line.substr(eq + 3));
            std::string b;
            while (bytes >> b) {
                event.bytes.push_back(static_cast<std::uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
            }
            long size = std::strtol(line.c_str() + header.size(), nullptr, 10);
            if (static_cast<std::size_t>(size) != event.bytes.size()) {
                continue;  // a header cut short: its lines are left out too
            }
            events.push_back(std::move(event));
            inReport = true;
        } else if (inReport) {
            // Searching from the right splits at the last separator, so a name that itself holds "
            // = " stays whole.
            std::size_t eq = line.rfind(" = ");
            if (eq != std::string::npos) {
                events.back().controls.emplace_back(line.substr(0, eq),
                                                    std::strtol(line.c_str() + eq + 3, nullptr, 10));
            }
        }
    }
    return events;
}

std::vector<long> SlotValues(const KernelField& field, const std::vector<std::uint8_t>& payload) {
    std::vector<long> values;
    for (unsigned n = 0; n < field.count; ++n) {
        unsigned long long raw = 0;
        // At most the low 32 bits of a slot are read, but the step to the next slot below still
        // uses the full size.
        unsigned bits = field.size > 32 ? 32 : field.size;
        for (unsigned b = 0; b < bits; ++b) {
            std::size_t bit = field.offset + n * field.size + b;
            // Bits count from the lowest of each byte: bit 12 is bit 4 of byte 1. Those past the
            // end of the payload read as 0, so a short report still gives one value per slot.
            if (bit / 8 < payload.size() && (payload[bit / 8] >> (bit % 8)) & 1) {
                raw |= 1ULL << b;
            }
        }
        long value = static_cast<long>(raw);
        if (field.logicalMin < 0 && bits > 0 && bits < 64 && (raw >> (bits - 1)) & 1) {
            // With 12 bits, 0xFFF has its top bit set and becomes 4095 - 4096 = -1; 0x123 does not
            // and stays.
            value = static_cast<long>(raw) - static_cast<long>(1ULL << bits);
        }
        values.push_back(value);
    }
    return values;
}

std::vector<std::uint8_t> CalibrationDescriptor(const std::vector<std::pair<unsigned short, unsigned short>>& usages, std::size_t first,
                                                std::size_t& taken) {
    // Tested before items are added, not after, so the result may pass it slightly: up to 3811
    // bytes with the closing items.
    constexpr std::size_t kLimit = 3800;  // the kernel takes 4096 bytes
    std::vector<std::uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01};
    std::size_t i = first;
    while (i < usages.size() && d.size() < kLimit) {
        unsigned short page = usages[i].first;
        AppendItem(d, 0x04, page);
        std::size_t start = i;
        while (i < usages.size() && usages[i].first == page && d.size() < kLimit && i - start < 4000) {
            std::size_t run = i;
            // A repeated usage or a change of page ends the run, as does reaching 1000 usages; the
            // rest of a longer sequence starts a new range on the next pass.
            while (run + 1 < usages.size() && usages[run + 1].first == page &&
                   usages[run + 1].second == usages[run].second + 1 && run + 1 - i < 1000) {
                ++run;
            }
            // A range costs six bytes and a single usage three, so a range saves space only from
            // three usages on.
            if (run - i >= 2) {
                AppendItem(d, 0x18, usages[i].second);
                AppendItem(d, 0x28, usages[run].second);
                i = run + 1;
            } else {
                AppendItem(d, 0x08, usages[i].second);
                ++i;
            }
        }
        // One slot for each usage listed since the page item: 0x30 to 0x32 as a range plus 0x38
        // alone gives 4.
        AppendItem(d, 0x94, static_cast<unsigned>(i - start));
        d.push_back(0x81);
        d.push_back(0x02);
    }
    d.push_back(0xC0);
    // The caller goes on from `first + taken`; it is 0 when `first` is already at the end.
    taken = i - first;
    return d;
}

}  // namespace hidport::kerneltest
