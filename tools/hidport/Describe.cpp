#include "Describe.h"

#include "Internals.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace hidport::tool {

const char* const kReportTypeNames[3] = {"input", "output", "feature"};

namespace {

const HIDP_REPORT_TYPE kReportTypes[3] = {HidP_Input, HidP_Output, HidP_Feature};

std::string Join(const std::string& a, const std::string& b, const char* between) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + between + b;
}

std::string Ids(unsigned short vendorId, unsigned short productId) {
    return Hex(vendorId, 4).substr(2) + ":" + Hex(productId, 4).substr(2);
}

std::string Identity(unsigned short vendorId, unsigned short productId, Names& names) {
    return Join(Ids(vendorId, productId), Join(names.Vendor(vendorId), names.Product(vendorId, productId), " "), "  ");
}

std::string Identity(const HidDevice& device, Names& names) {
    return Identity(device.VendorId(), device.ProductId(), names);
}

std::string CollectionLabel(unsigned short usagePage, unsigned short usage, Names& names) {
    return Join(names.PageLabel(usagePage), names.UsageLabel(usagePage, usage), " / ");
}

std::string CollectionLabel(const HIDP_CAPS& caps, Names& names) {
    return CollectionLabel(caps.UsagePage, caps.Usage, names);
}

const char* Kind(const Usage& u) {
    if (u.IsButton()) return "button";
    return u.IsValueArray() ? "array" : "value";
}

// A device string for the table: quoted, control characters (which a
// device could use to steer the terminal) as '?'; "none" when empty.
std::string Quoted(const std::string& text) {
    if (text.empty()) return "none";
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        quoted += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return quoted + "\"";
}

std::string Range(long long low, long long high) { return std::to_string(low) + ".." + std::to_string(high); }

// Rows of cells, printed with each column padded to its widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i)
            line += " " + row[i] + std::string(i + 1 < row.size() ? widths[i] - row[i].size() : 0, ' ');
        out << line << '\n';
    }
}

}  // namespace

std::string UsageText(const Usage& u, Names& names) {
    if (u.IsButton() && u.UsageMin() != u.UsageMax())
        return names.UsageLabel(u.UsagePage(), u.UsageMin()) + ".." + names.UsageLabel(u.UsagePage(), u.UsageMax());
    return names.UsageLabel(u.UsagePage(), u.GetUsage());
}

std::string FieldLabel(const Usage& u, Names& names) {
    return names.PageLabel(u.UsagePage()) + " " + UsageText(u, names);
}

void ListLine(const HidDevice& device, Names& names, std::ostream& out) {
    const HIDP_CAPS caps = device.Caps();
    const std::string product = device.Product();
    const std::string name =
        product.empty() ? Identity(device, names) : Ids(device.VendorId(), device.ProductId()) + "  " + Quoted(product);
    out << ShellQuoted(device.Path()) << "  " << name << "  " << CollectionLabel(caps, names) << '\n';
}

void ListLine(const std::string& path, unsigned short vendorId, unsigned short productId, unsigned short usagePage,
              unsigned short usage, Names& names, std::ostream& out) {
    out << ShellQuoted(path) << "  " << Identity(vendorId, productId, names) << "  "
        << CollectionLabel(usagePage, usage, names) << '\n';
}

void ListJson(const HidDevice& device, JsonWriter& json) {
    const HIDP_CAPS caps = device.Caps();
    json.BeginObject();
    json.Field("path", device.Path());
    json.Field("VendorId", device.VendorId());
    json.Field("ProductId", device.ProductId());
    json.Field("Manufacturer", device.Manufacturer());
    json.Field("Product", device.Product());
    json.Field("UsagePage", caps.UsagePage);
    json.Field("Usage", caps.Usage);
    json.EndObject();
}

void DescribeText(const HidDevice& device, bool identity, Names& names, std::ostream& out) {
    const HIDP_CAPS c = device.Caps();
    if (identity) {
        out << "path        " << device.Path() << '\n';
        out << "device      " << Identity(device, names) << ", version " << Hex(device.Version(), 4) << '\n';
        out << "strings     manufacturer " << Quoted(device.Manufacturer()) << ", product " << Quoted(device.Product())
            << ", serial number " << Quoted(device.SerialNumber()) << '\n';
    }
    out << "collection  " << CollectionLabel(c, names) << '\n';
    out << "report size input " << c.InputReportByteLength << ", output " << c.OutputReportByteLength << ", feature "
        << c.FeatureReportByteLength << " bytes\n";
    out << "caps        link collection nodes " << c.NumberLinkCollectionNodes
        << "; button caps/value caps/data indices: input " << c.NumberInputButtonCaps << "/" << c.NumberInputValueCaps
        << "/" << c.NumberInputDataIndices << ", output " << c.NumberOutputButtonCaps << "/" << c.NumberOutputValueCaps
        << "/" << c.NumberOutputDataIndices << ", feature " << c.NumberFeatureButtonCaps << "/"
        << c.NumberFeatureValueCaps << "/" << c.NumberFeatureDataIndices << '\n';
    const FieldLayout layout(device);
    for (int t = 0; t < 3; ++t) {
        const auto& list = layout.Ordered(kReportTypes[t]);
        out << '\n'
            << kReportTypeNames[t] << ": " << list.size() << " descriptor" << (list.size() == 1 ? "" : "s") << '\n';
        if (list.empty()) continue;
        std::vector<std::vector<std::string>> rows = {
            {"kind", "id", "page", "usage", "logical", "physical", "bit", "count", "bits"}};
        for (const Usage* u : list) {
            // The field's first bit and its main item's report count and
            // size. Without the descriptor, a value's own count and size;
            // button caps carry neither (nor limits that mean anything).
            const bool button = u->IsButton();
            const FieldPlace* place = layout.Place(u);
            rows.push_back({Kind(*u), std::to_string(u->ReportId()), names.PageLabel(u->UsagePage()),
                            UsageText(*u, names), button ? "-" : Range(u->LogicalMin(), u->LogicalMax()),
                            button ? "-" : Range(u->PhysicalMin(), u->PhysicalMax()),
                            place ? std::to_string(place->bitOffset) : "-",
                            place    ? std::to_string(place->reportCount)
                            : button ? "-"
                                     : std::to_string(u->ReportCount()),
                            place    ? std::to_string(place->reportSize)
                            : button ? "-"
                                     : std::to_string(u->BitSize())});
        }
        PrintTable(rows, out);
    }
}

void DescribeJson(const HidDevice& device, bool identity, JsonWriter& json) {
    json.BeginObject();
    if (identity) {
        json.Field("path", device.Path());
        json.Field("VendorId", device.VendorId());
        json.Field("ProductId", device.ProductId());
        json.Field("Version", device.Version());
        json.Field("Manufacturer", device.Manufacturer());
        json.Field("Product", device.Product());
        json.Field("SerialNumber", device.SerialNumber());
    }
    const HIDP_CAPS c = device.Caps();
    json.Key("caps").BeginObject();
    json.Field("Usage", c.Usage).Field("UsagePage", c.UsagePage);
    json.Field("InputReportByteLength", c.InputReportByteLength);
    json.Field("OutputReportByteLength", c.OutputReportByteLength);
    json.Field("FeatureReportByteLength", c.FeatureReportByteLength);
    json.Key("Reserved").BeginArray();
    for (unsigned short r : c.Reserved) json.Value(r);
    json.EndArray();
    json.Field("NumberLinkCollectionNodes", c.NumberLinkCollectionNodes);
    json.Field("NumberInputButtonCaps", c.NumberInputButtonCaps);
    json.Field("NumberInputValueCaps", c.NumberInputValueCaps);
    json.Field("NumberInputDataIndices", c.NumberInputDataIndices);
    json.Field("NumberOutputButtonCaps", c.NumberOutputButtonCaps);
    json.Field("NumberOutputValueCaps", c.NumberOutputValueCaps);
    json.Field("NumberOutputDataIndices", c.NumberOutputDataIndices);
    json.Field("NumberFeatureButtonCaps", c.NumberFeatureButtonCaps);
    json.Field("NumberFeatureValueCaps", c.NumberFeatureValueCaps);
    json.Field("NumberFeatureDataIndices", c.NumberFeatureDataIndices);
    json.EndObject();
    const FieldLayout layout(device);
    for (int t = 0; t < 3; ++t) {
        json.Key(kReportTypeNames[t]).BeginArray();
        for (const Usage* u : layout.Ordered(kReportTypes[t])) {
            json.BeginObject();
            json.Field("IsButton", u->IsButton()).Field("IsValue", u->IsValue());
            json.Field("IsValueArray", u->IsValueArray()).Field("UsagePage", u->UsagePage());
            json.Field("ReportId", u->ReportId());
            json.Field("LogicalMin", u->LogicalMin()).Field("LogicalMax", u->LogicalMax());
            json.Field("PhysicalMin", u->PhysicalMin()).Field("PhysicalMax", u->PhysicalMax());
            json.Field("GetUsage", u->GetUsage()).Field("UsageMin", u->UsageMin());
            json.Field("UsageMax", u->UsageMax()).Field("DataSize", u->DataSize());
            json.Field("NumUsages", u->NumUsages());
            json.Field("BitSize", u->BitSize()).Field("ReportCount", u->ReportCount());
            json.Field("IsAbsolute", u->IsAbsolute()).Field("HasNull", u->HasNull());
            json.Field("Units", u->Units()).Field("UnitsExponent", u->UnitsExponent());
            json.Field("UnitsExponentValue", u->UnitsExponentValue());
            json.Field("LinkCollection", u->LinkCollection()).Field("IsRange", u->IsRange());
            // Where the field lies: not the Usage's, the descriptor's.
            if (const FieldPlace* place = layout.Place(u)) {
                json.Key("field").BeginObject();
                json.Field("bitOffset", place->bitOffset).Field("reportCount", place->reportCount);
                json.Field("reportSize", place->reportSize).EndObject();
            }
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
}

}  // namespace hidport::tool
