// What a device offers, through the public interface: its identity, caps and
// three usage lists, as a readable table or as JSON.
#pragma once

#include "Json.h"
#include "Names.h"

#include <hidport/HidDevice.h>

#include <ostream>
#include <string>

namespace hidport::tool {

// The names of the report types, as the JSON keys use them.
extern const char* const kReportTypeNames[3];

// One line for `hidport list`, of a device or of what a watcher reported.
void ListLine(const HidDevice& device, Names& names, std::ostream& out);
void ListLine(const std::string& path, unsigned short vendor, unsigned short product,
              unsigned short page, unsigned short usage, Names& names, std::ostream& out);

// The table. `identity` adds the path, the vendor, product and version and
// the device's strings, which a device made from a descriptor file does not
// have.
void DescribeText(const HidDevice& device, bool identity, Names& names, std::ostream& out);

// The JSON object: "caps" with every HIDP_CAPS field, "input", "output" and
// "feature" with every Usage accessor of each descriptor; `identity` adds
// "path", "VendorId", "ProductId", "Version", "Manufacturer", "Product" and
// "SerialNumber".
void DescribeJson(const HidDevice& device, bool identity, JsonWriter& json);

// A descriptor's usage: "0x30 Direction-X", or a button range "0x01..0x03".
std::string UsageText(const Usage& usage, Names& names);
// Page and usage: "0x09 Buttons 0x01..0x03".
std::string FieldLabel(const Usage& usage, Names& names);

}  // namespace hidport::tool
