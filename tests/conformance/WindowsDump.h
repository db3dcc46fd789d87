// Reads a dump of the preparsed data real Windows built for one top-level
// collection (the text format of windows-preparsed/*.pp_data: one
// "pp_data->field = value" line per field) and turns it into what the HidP_
// routines report for it.
#pragma once

#include "WinTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hidport::conformance {

// One entry of the dump's caps array: every field by its dumped name
// ("UsagePage", "Range.UsageMin", "NotButton.LogicalMax", ...).
struct DumpCap {
    std::map<std::string, std::int64_t> fields;
    std::int64_t operator[](const std::string& name) const;
    bool IsButton() const { return (*this)["IsButtonCap"] != 0; }
};

struct WindowsDump {
    USAGE usage = 0;
    USAGE usagePage = 0;
    struct TypeInfo {
        int firstCap = 0, lastCap = 0, numberOfCaps = 0, reportByteLength = 0;
    } types[3];
    std::map<int, DumpCap> caps;
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes;

    // The caps of one report type in the dump's order.
    std::vector<const DumpCap*> CapsOf(HIDP_REPORT_TYPE type) const;
    HIDP_CAPS Caps() const;
    std::vector<HIDP_BUTTON_CAPS> ButtonCaps(HIDP_REPORT_TYPE type) const;
    std::vector<HIDP_VALUE_CAPS> ValueCaps(HIDP_REPORT_TYPE type) const;
};

bool ReadWindowsDump(const std::string& path, WindowsDump& dump, std::string& error);

}  // namespace hidport::conformance
