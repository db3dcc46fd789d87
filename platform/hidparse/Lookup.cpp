// The field lookup over every cap that holds a usage.
#include "hidparse/Lookup.h"

#include <algorithm>

namespace hidport::hidparse {

HIDPARSE_NOINLINE NTSTATUS FindFieldInCaps(const ReportView& r, const FieldQuery& q, USHORT& found) {
    const TypeData& td = *r.type;
    const UCHAR reportId = r.bytes[0];
    const bool anyReport = q.purpose == FieldQuery::kWrite && reportId == 0;
    bool elsewhere = false;
    USHORT best = 0xFFFF;
    ForEachCap(td, q.page, q.usage, [&](USHORT index) {
        const Cap& c = td.caps[index];
        if (c.isButton != q.button || (q.link && c.linkCollection != q.link)) return false;
        if (c.reportId != reportId && !anyReport) {
            elsewhere = true;
            return false;
        }
        best = std::min(best, index);
        // Singles come in list order; no range can come earlier than this.
        return index < td.firstRangeCap;
    });
    if (best != 0xFFFF) {
        found = best;
        return HIDP_STATUS_SUCCESS;
    }
    return elsewhere ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
}

}  // namespace hidport::hidparse
