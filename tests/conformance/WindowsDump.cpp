/*
 * Parses the text form of a Windows preparsed-data dump and rebuilds from it the structures the
 * HidP calls would hand out. ReadWindowsDump runs first: it sorts each "pp_data->" assignment by
 * its key into caps, per-report-type info or link nodes, keeping cap fields as 64-bit numbers
 * under their dumped names. Caps, ButtonCaps and ValueCaps then build their answers from that
 * stored state on each call, all choosing their caps through CapsOf, and narrow the numbers to the
 * Windows types only there.
 */
#include "WindowsDump.h"

#include "HexText.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace hidport::conformance {

// A field the dump does not have reads as 0, so a misspelt name gives 0 as well and no error. The
// lookup adds nothing to the map.
std::int64_t DumpCap::operator[](const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? 0 : it->second;
}

namespace {

// "pp_data->cap[12]->Range.UsageMin" -> index 12, field "Range.UsageMin".
bool SplitIndexed(const std::string& key, const std::string& prefix, int& index, std::string& field) {
    // The prefix must end with its '[', which keeps "pp_data->cap[" from matching
    // "pp_data->caps_info[" and puts the digits right after it; atoi stops at the ']'. When false
    // is returned, index and field are untouched, so the caller can try the next prefix.
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t close = key.find("]->", prefix.size());
    if (close == std::string::npos) return false;
    index = std::atoi(key.c_str() + prefix.size());
    field = key.substr(close + 3);
    return true;
}

// Fills the fields that button and value caps have in common. It is a template because the two are
// separate Windows types with the same member names.
template <class Caps>
void FillCommon(Caps& c, const DumpCap& d) {
    c.UsagePage = static_cast<USAGE>(d["UsagePage"]);
    c.ReportID = static_cast<UCHAR>(d["ReportID"]);
    c.IsAlias = static_cast<BOOLEAN>(d["IsAlias"]);
    c.BitField = static_cast<USHORT>(d["BitField"]);
    c.LinkCollection = static_cast<USHORT>(d["LinkCollection"]);
    c.LinkUsage = static_cast<USAGE>(d["LinkUsage"]);
    c.LinkUsagePage = static_cast<USAGE>(d["LinkUsagePage"]);
    c.IsRange = static_cast<BOOLEAN>(d["IsRange"]);
    c.IsStringRange = static_cast<BOOLEAN>(d["IsStringRange"]);
    c.IsDesignatorRange = static_cast<BOOLEAN>(d["IsDesignatorRange"]);
    c.IsAbsolute = static_cast<BOOLEAN>(d["IsAbsolute"]);
    // The dump names the union's members by the flags that select them.
    const char* range = c.IsRange ? "Range." : "NotRange.";
    // Range and NotRange share storage with the same layout, so writing through Range fills both
    // views: UsageMin lies over Usage, UsageMax over Reserved1. Only the name looked up in the
    // dump depends on IsRange, which must therefore be set before this.
    c.Range.UsageMin = static_cast<USAGE>(d[c.IsRange ? "Range.UsageMin" : "NotRange.Usage"]);
    c.Range.UsageMax = static_cast<USAGE>(d[c.IsRange ? "Range.UsageMax" : "NotRange.Reserved1"]);
    c.Range.DataIndexMin = static_cast<USHORT>(d[c.IsRange ? "Range.DataIndexMin" : "NotRange.DataIndex"]);
    c.Range.DataIndexMax = static_cast<USHORT>(d[c.IsRange ? "Range.DataIndexMax" : "NotRange.Reserved4"]);
    c.Range.StringMin = static_cast<USHORT>(d[std::string(range) + (c.IsRange ? "StringMin" : "StringIndex")]);
    c.Range.StringMax = static_cast<USHORT>(d[std::string(range) + (c.IsRange ? "StringMax" : "Reserved2")]);
    c.Range.DesignatorMin =
        static_cast<USHORT>(d[std::string(range) + (c.IsRange ? "DesignatorMin" : "DesignatorIndex")]);
    c.Range.DesignatorMax = static_cast<USHORT>(d[std::string(range) + (c.IsRange ? "DesignatorMax" : "Reserved3")]);
}

}  // namespace

// The caps of one report type are the half-open index range from firstCap to lastCap, returned in
// dump order; an index with no entry is passed over. The pointers lead into this dump's own caps
// and must not outlive it.
std::vector<const DumpCap*> WindowsDump::CapsOf(HIDP_REPORT_TYPE type) const {
    std::vector<const DumpCap*> out;
    const TypeInfo& t = types[type];
    for (int i = t.firstCap; i < t.lastCap; ++i) {
        auto it = caps.find(i);
        if (it != caps.end()) out.push_back(&it->second);
    }
    return out;
}

HIDP_CAPS WindowsDump::Caps() const {
    HIDP_CAPS c{};
    c.Usage = usage;
    c.UsagePage = usagePage;
    c.InputReportByteLength = static_cast<USHORT>(types[0].reportByteLength);
    c.OutputReportByteLength = static_cast<USHORT>(types[1].reportByteLength);
    c.FeatureReportByteLength = static_cast<USHORT>(types[2].reportByteLength);
    c.NumberLinkCollectionNodes = static_cast<USHORT>(nodes.size());
    // Pointers into c, by report type and then by button, value and data index count, so that one
    // loop serves all nine fields.
    USHORT* counts[3][3] = {{&c.NumberInputButtonCaps, &c.NumberInputValueCaps, &c.NumberInputDataIndices},
                            {&c.NumberOutputButtonCaps, &c.NumberOutputValueCaps, &c.NumberOutputDataIndices},
                            {&c.NumberFeatureButtonCaps, &c.NumberFeatureValueCaps, &c.NumberFeatureDataIndices}};
    for (int t = 0; t < 3; ++t) {
        int indices = 0;
        for (const DumpCap* d : CapsOf(static_cast<HIDP_REPORT_TYPE>(t))) {
            ++*counts[t][d->IsButton() ? 0 : 1];
            // The count of data indices is the highest index in use plus one. With buttons on 0 to
            // 15 and four values on 16 to 19 it is 20; a type without caps stays at 0.
            int last = static_cast<int>((*d)[(*d)["IsRange"] ? "Range.DataIndexMax" : "NotRange.DataIndex"]);
            indices = std::max(indices, last + 1);
        }
        *counts[t][2] = static_cast<USHORT>(indices);
    }
    return c;
}

std::vector<HIDP_BUTTON_CAPS> WindowsDump::ButtonCaps(HIDP_REPORT_TYPE type) const {
    std::vector<HIDP_BUTTON_CAPS> out;
    for (const DumpCap* d : CapsOf(type)) {
        if (!d->IsButton()) continue;
        HIDP_BUTTON_CAPS c{};
        FillCommon(c, *d);
        out.push_back(c);
    }
    return out;
}

// Positions count value caps alone: if cap[0] is a button and cap[1] the first value, cap[1]
// becomes element 0 here.
std::vector<HIDP_VALUE_CAPS> WindowsDump::ValueCaps(HIDP_REPORT_TYPE type) const {
    std::vector<HIDP_VALUE_CAPS> out;
    for (const DumpCap* d : CapsOf(type)) {
        if (d->IsButton()) continue;
        HIDP_VALUE_CAPS c{};
        FillCommon(c, *d);
        c.HasNull = static_cast<BOOLEAN>((*d)["NotButton.HasNull"]);
        c.BitSize = static_cast<USHORT>((*d)["BitSize"]);
        c.ReportCount = static_cast<USHORT>((*d)["ReportCount"]);
        // A negative number wraps in the unsigned type: -3 becomes 4294967293 where ULONG has 32
        // bits.
        c.UnitsExp = static_cast<ULONG>((*d)["UnitsExp"]);
        c.Units = static_cast<ULONG>((*d)["Units"]);
        c.LogicalMin = static_cast<LONG>((*d)["NotButton.LogicalMin"]);
        c.LogicalMax = static_cast<LONG>((*d)["NotButton.LogicalMax"]);
        c.PhysicalMin = static_cast<LONG>((*d)["NotButton.PhysicalMin"]);
        c.PhysicalMax = static_cast<LONG>((*d)["NotButton.PhysicalMax"]);
        out.push_back(c);
    }
    return out;
}

bool ReadWindowsDump(const std::string& path, WindowsDump& dump, std::string& error) {
    // Clears what an earlier read left, since a caller may reuse the object. After a failure the
    // dump can be partly filled, so its contents count only when true is returned.
    dump = WindowsDump();
    std::string text;
    if (!testsupport::ReadFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    // Link fields are gathered by node index first, because the nodes are built only once all
    // lines have been read.
    std::map<int, std::map<std::string, std::int64_t>> links;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (line.compare(0, 9, "pp_data->") != 0) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Cuts the padding before the '=', so that "pp_data->Usage   = 2" gives the key
        // "pp_data->Usage", which the exact comparisons below need.
        std::string key = line.substr(0, line.find_last_not_of(' ', eq - 1) + 1);
        std::string valueText = line.substr(line.find_first_not_of(' ', eq + 1));
        char* end = nullptr;
        // Base 0 accepts both notations of the dump, 0x0005 as well as -32767. Text after the
        // number is ignored.
        long long value = std::strtoll(valueText.c_str(), &end, 0);
        if (end == valueText.c_str()) {
            error = path + ":" + std::to_string(lineNumber) + ": no number in '" + line + "'";
            return false;
        }
        int index = 0;
        std::string field;
        if (SplitIndexed(key, "pp_data->cap[", index, field)) {
            // Fields reached through a nested pp_cap-> are left out, and a line of that kind does
            // not create a cap entry by itself.
            const std::string nested = "pp_cap->";
            if (field.compare(0, nested.size(), nested) != 0) dump.caps[index].fields[field] = value;
        } else if (SplitIndexed(key, "pp_data->caps_info[", index, field)) {
            // Only indices 0 to 2, for input, output and feature, have a place in types.
            if (index < 0 || index > 2) continue;
            WindowsDump::TypeInfo& t = dump.types[index];
            if (field == "FirstCap")
                t.firstCap = static_cast<int>(value);
            else if (field == "LastCap")
                t.lastCap = static_cast<int>(value);
            else if (field == "NumberOfCaps")
                t.numberOfCaps = static_cast<int>(value);
            else if (field == "ReportByteLength")
                t.reportByteLength = static_cast<int>(value);
        } else if (SplitIndexed(key, "pp_data->LinkCollectionArray[", index, field)) {
            links[index][field] = value;
        } else if (key == "pp_data->Usage") {
            dump.usage = static_cast<USAGE>(value);
        } else if (key == "pp_data->UsagePage") {
            dump.usagePage = static_cast<USAGE>(value);
        }
    }
    for (const auto& [index, f] : links) {
        // The map yields the indices in ascending order, so this demands 0, 1, 2 and so on without
        // a gap: with nodes 0 and 2 only, index 2 meets a size of 1 and fails. Parent, NextSibling
        // and FirstChild refer to nodes by index, which must therefore equal the position in the
        // vector.
        if (index != static_cast<int>(dump.nodes.size())) {
            error = path + ": link collection nodes out of order";
            return false;
        }
        // The init-capture gives the lambda a plain reference, as a structured binding cannot be
        // captured by name before C++20.
        auto get = [&f = f](const char* name) {
            auto it = f.find(name);
            return it == f.end() ? 0 : it->second;
        };
        HIDP_LINK_COLLECTION_NODE n{};
        n.LinkUsage = static_cast<USAGE>(get("LinkUsage"));
        n.LinkUsagePage = static_cast<USAGE>(get("LinkUsagePage"));
        n.Parent = static_cast<USHORT>(get("Parent"));
        n.NumberOfChildren = static_cast<USHORT>(get("NumberOfChildren"));
        n.NextSibling = static_cast<USHORT>(get("NextSibling"));
        n.FirstChild = static_cast<USHORT>(get("FirstChild"));
        // CollectionType and IsAlias are bit-fields of 8 bits and 1 bit, so the values are masked
        // to those widths.
        n.CollectionType = static_cast<ULONG>(get("CollectionType")) & 0xff;
        n.IsAlias = static_cast<ULONG>(get("IsAlias")) & 1;
        dump.nodes.push_back(n);
    }
    // A readable file of another kind, such as a golden JSON file, has no "pp_data->" lines and
    // ends here as an error instead of passing for an empty dump.
    if (dump.caps.empty() && dump.nodes.empty()) {
        error = path + ": no preparsed data fields";
        return false;
    }
    return true;
}

}  // namespace hidport::conformance
