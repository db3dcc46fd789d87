// What a device offers, through the public interface: its identity, caps and
// three usage lists, as a readable table or as JSON.
#pragma once

#include "Json.h"
#include "Names.h"
#include "ToolPlatform.h"

#include <hidport/HidDevice.h>

#include <ostream>
#include <string>

namespace hidport::tool {

// The names of the report types, as the JSON keys use them.
extern const char* const kReportTypeNames[3];

// One line for `hidport list`: the path (quoted for the shell when it has
// a '&colNN' suffix), vendor:product, the device's product string or else
// the usb.ids names of its IDs, and the collection's usage.
void ListLine(const HidDevice& device, Names& names, std::ostream& out);
// The line of an interface a watcher reported, which may be gone: the usb.ids
// names of its IDs stand for the product string.
void ListLine(const std::string& path, unsigned short vendorId, unsigned short productId, unsigned short usagePage,
              unsigned short usage, Names& names, std::ostream& out);
// The same as a JSON object: "path", "VendorId", "ProductId",
// "Manufacturer", "Product", "UsagePage", "Usage".
void ListJson(const HidDevice& device, JsonWriter& json);

// The table. `identity` adds the path, the vendor, product and version and
// the device's strings, which a device made from a descriptor file does not
// have.
void DescribeText(const HidDevice& device, bool identity, Names& names, std::ostream& out);

// The JSON object: "caps" with every HIDP_CAPS field, "input", "output" and
// "feature" with every Usage accessor of each descriptor; `identity` adds
// "path", "VendorId", "ProductId", "Version", "Manufacturer", "Product" and
// "SerialNumber".
void DescribeJson(const HidDevice& device, bool identity, JsonWriter& json);

// A descriptor's usage: "0x30 X", or a button range "0x01 Button 1..0x03 Button 3".
std::string UsageText(const Usage& usage, Names& names);
// Page and usage: "0x09 Button 0x01 Button 1..0x03 Button 3".
std::string FieldLabel(const Usage& usage, Names& names);

}  // namespace hidport::tool
