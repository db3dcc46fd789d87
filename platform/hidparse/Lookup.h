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
NTSTATUS FindFieldInCaps(const ReportView& r, const FieldQuery& q, USHORT& found);

// The common lookup: one probe answers when the first single cap of the
// usage in the report passes the filters and no range that holds the usage
// comes before it (a probe of the table by (usage, report ID), or for any
// report of the table by usage, whose hash is the same with report ID 0).
HIDPARSE_ALWAYS_INLINE const UsageSlot* FindFieldInSlot(const ReportView& r, const FieldQuery& q) {
    const TypeData& td = *r.type;
    const ULONG reportId = r.bytes[0];  // a word: a byte spilled and reloaded as a word would stall
    const std::uint32_t key = UsageKey(q.page, q.usage);
    const UsageSlot* slot =
        q.purpose == FieldQuery::kWrite && reportId == 0
            ? Probe(td.slots, td.slotBits, td.slotMask, key, key, [](const UsageSlot&) { return true; })
            : Probe(td.reportSlots, td.reportSlotBits, td.reportSlotMask, ReportHash(key, reportId), key,
                    [=](const UsageSlot& s) { return s.reportId == reportId; });
    if (!slot || slot->cap >= slot->rangeCap) return nullptr;
    const FieldAccess& a = td.access[slot->cap];
    if (((a.flags & FieldAccess::kButton) != 0) != q.button || (q.link && a.link != q.link)) return nullptr;
    return slot;
}

// Finds the cap of the field: the first in the list that holds the usage,
// passes the filters and lies in the report. USAGE_NOT_FOUND when no report
// has the usage, INCOMPATIBLE_REPORT_ID when only other reports have it.
HIDPARSE_ALWAYS_INLINE NTSTATUS FindField(const ReportView& r, const FieldQuery& q, USHORT& found) {
    if (const UsageSlot* slot = FindFieldInSlot(r, q)) {
        found = slot->cap;
        return HIDP_STATUS_SUCCESS;
    }
    return FindFieldInCaps(r, q, found);
}

// The opening of every value routine: checks its arguments, finds the field
// and returns body(report, cap index) run on it. When the slot does not
// answer (or a check fails), the routine's arguments go on to the full
// lookup out of line, so that the common path keeps nothing for after a
// call; it checks them again (the same OpenReport) and reports any failure.
template <class Body>
HIDPARSE_NOINLINE NTSTATUS WithFieldInCaps(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                           ULONG length, FieldQuery q, Body body) {
    ReportView r;
    USHORT index = 0;
    NTSTATUS s = OpenReport(handle, type, report, length, r);
    if (s == HIDP_STATUS_SUCCESS) s = FindFieldInCaps(r, q, index);
    return s == HIDP_STATUS_SUCCESS ? body(r, index) : s;
}

template <class Body>
HIDPARSE_ALWAYS_INLINE NTSTATUS WithField(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                          ULONG length, FieldQuery q, Body body) {
    ReportView r;
    if (OpenReport(handle, type, report, length, r) == HIDP_STATUS_SUCCESS)
        if (const UsageSlot* slot = FindFieldInSlot(r, q)) return body(r, slot->cap);
    return WithFieldInCaps(handle, type, report, length, q, body);
}

// After a write, byte 0 names the report of the field written; when it does
// already, no store (a later load across it need not wait).
HIDPARSE_ALWAYS_INLINE void NameReport(const ReportView& r, USHORT index) {
    const UCHAR id = r.type->access[index].reportId;
    if (r.bytes[0] != id) r.bytes[0] = id;
}

}  // namespace hidport::hidparse
