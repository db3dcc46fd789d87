// How every field routine opens: the checks of its handle, report type and
// report buffer, then the one lookup of the field it takes.
#pragma once

#include "hidparse/Bits.h"
#include "hidparse/Preparsed.h"

namespace hidport::hidparse {

// Checks a routine's preparsed data, report type and report buffer.
HIDPARSE_ALWAYS_INLINE NTSTATUS OpenReport(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                           ULONG length, ReportView& out) {
    const Preparsed* p = FromHandle(handle);
    if (!p) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (type < HidP_Input || type > HidP_Feature) return HIDP_STATUS_INVALID_REPORT_TYPE;
    const TypeData& td = p->types[type];
    if (!report || length == 0 || length != td.reportByteLength) return HIDP_STATUS_INVALID_REPORT_LENGTH;
    out.type = &td;
    out.bytes = reinterpret_cast<unsigned char*>(report);
    out.length = length;
    return HIDP_STATUS_SUCCESS;
}

// The field a routine asks for. A read takes it from the report byte 0
// names; so does a write, except that a report that names no report yet
// (byte 0 is 0) takes the first field of the usage, whatever its report.
struct FieldQuery {
    enum Purpose : bool { kRead, kWrite };
    USAGE page;
    USHORT link;  // 0: any link collection
    USAGE usage;
    bool button;
    Purpose purpose;
};

// The lookup over every cap that holds the usage, for the calls the index
// slot does not answer by itself.
NTSTATUS FindFieldInCaps(const TypeData& td, const FieldQuery& q, UCHAR reportId, bool anyReport, USHORT& found);

// Finds the cap of the field: the first in the list that holds the usage,
// passes the filters and lies in the report. USAGE_NOT_FOUND when no report
// has the usage, INCOMPATIBLE_REPORT_ID when only other reports have it.
// One probe answers when the first single cap of the usage in the report
// passes the filters and no range that holds the usage comes before it (of
// the table by (usage, report ID), or for any report of the table by usage,
// whose hash is the same with report ID 0); else the full lookup.
HIDPARSE_ALWAYS_INLINE NTSTATUS FindField(const ReportView& r, const FieldQuery& q, USHORT& found) {
    const TypeData& td = *r.type;
    const UCHAR reportId = r.bytes[0];
    const bool anyReport = q.purpose == FieldQuery::kWrite && reportId == 0;
    const std::uint32_t key = UsageKey(q.page, q.usage);
    const UsageSlot* slot = anyReport ? Probe(td.slots, td.slotBits, td.slotMask, key, key,
                                              [](const UsageSlot&) { return true; })
                                      : Probe(td.reportSlots, td.reportSlotBits, td.reportSlotMask,
                                              ReportHash(key, reportId), key,
                                              [=](const UsageSlot& s) { return s.reportId == reportId; });
    if (slot && slot->cap < slot->rangeCap) {
        const FieldAccess& a = td.access[slot->cap];
        if (((a.flags & FieldAccess::kButton) != 0) == q.button && (!q.link || a.link == q.link)) {
            found = slot->cap;
            return HIDP_STATUS_SUCCESS;
        }
    }
    return FindFieldInCaps(td, q, reportId, anyReport, found);
}

// OpenReport, then FindField.
HIDPARSE_ALWAYS_INLINE NTSTATUS OpenField(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                          ULONG length, const FieldQuery& q, ReportView& r, USHORT& found) {
    const NTSTATUS s = OpenReport(handle, type, report, length, r);
    return s == HIDP_STATUS_SUCCESS ? FindField(r, q, found) : s;
}

// After a write, byte 0 names the report of the field written; when it does
// already, no store (a later load across it need not wait).
HIDPARSE_ALWAYS_INLINE void NameReport(const ReportView& r, USHORT index) {
    const UCHAR id = r.type->access[index].reportId;
    if (r.bytes[0] != id) r.bytes[0] = id;
}

}  // namespace hidport::hidparse
