// Replays a golden file (the reference answers of the Windows HID parser for
// one report descriptor) against our parser and lists every difference.
#pragma once

#include <hidport/PlatformTypes.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hidport::conformance {

struct Mismatch {
    std::string collection;  // "collection 0", "windows dump 046D_...", ...
    std::string what;        // "caps.InputReportByteLength", "op 12 GetUsages status", ...
    std::string expected;
    std::string got;
};

struct FileResult {
    std::string file;
    std::vector<Mismatch> mismatches;
    // Where the reference under Wine is not Windows: the difference applied,
    // by name, and how often.
    std::map<std::string, int> wineDifferences;
    int compared = 0;  // answers compared, matching or not
    bool Passed() const { return mismatches.empty(); }
};

// Golden file NAME.json; the Windows dump NAME.pp_data is looked up in
// ../windows-preparsed/ beside the golden folder, and the answers for the
// top-level collections of a descriptor one by one in NAME.tlcK.json.
FileResult ReplayGoldenFile(const std::string& path);

// Every field of HIDP_CAPS but Reserved, by name, in declaration order.
std::vector<std::pair<std::string, long long>> CapsFields(const HIDP_CAPS& caps);

}  // namespace hidport::conformance
