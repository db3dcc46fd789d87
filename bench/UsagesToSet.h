// The usages both parser benchmarks set and unset for one (page, report ID):
// from each button cap of the page and report, the first 4 usages of a
// variable field, the first of an array (usage 0 names no control); at most
// 16 in all.
#pragma once

#include <hidparse/HidParse.h>

#include <algorithm>
#include <vector>

namespace hidport::bench {

inline std::vector<USAGE> UsagesToSet(const std::vector<HIDP_BUTTON_CAPS>& caps, USAGE page, UCHAR reportId) {
    std::vector<USAGE> out;
    for (const HIDP_BUTTON_CAPS& b : caps) {
        if (b.UsagePage != page || b.ReportID != reportId) continue;
        const unsigned first = b.IsRange ? b.Range.UsageMin : b.NotRange.Usage;
        const unsigned last = b.IsRange ? b.Range.UsageMax : b.NotRange.Usage;
        const unsigned most = b.BitField & 0x02 ? 4 : 1;  // the main item's Variable bit
        unsigned taken = 0;
        for (unsigned u = first; u <= last && taken < most && out.size() < 16; ++u) {
            if (u == 0 || std::find(out.begin(), out.end(), USAGE(u)) != out.end()) continue;
            out.push_back(static_cast<USAGE>(u));
            ++taken;
        }
    }
    return out;
}

}  // namespace hidport::bench
