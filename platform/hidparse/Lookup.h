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
// `quick`: the FieldSlot flags the routine's common path needs of the field
// (kOneLoad, kByteArray), so that a slot that lacks them leaves the call to
// the general path.
struct FieldQuery {
    enum Purpose : bool { kRead, kWrite };
    USAGE page;
    USHORT link;  // 0: any link collection
    USAGE usage;
    bool button;
    Purpose purpose;
    UCHAR quick;
};

// The lookup over every cap that holds the usage, for the calls the index
// slot does not answer by itself.
NTSTATUS FindFieldInCaps(const ReportView& r, const FieldQuery& q, USHORT& found);

// The common lookup: one probe of the table by (usage, report ID) answers
// when the first single cap of the usage in the report has every flag the
// query needs (one test of the slot's flags: button or value, no range that
// holds the usage before it, the access the routine's common path takes)
// and the link collection asked for. A write to a report that names none
// yet (byte 0 is 0) takes the usage's first field: the slot answers when
// that field is in report 0 (kFirst). Either way the slot's report is the
// one byte 0 names, so a write through it need not name its report.
HIDPARSE_ALWAYS_INLINE const FieldSlot* FindFieldInSlot(const ReportView& r, const FieldQuery& q) {
    const TypeData& td = *r.type;
    const ULONG reportId = r.bytes[0];  // a word: a byte spilled and reloaded as a word would stall
    const std::uint32_t key = UsageKey(q.page, q.usage);
    const FieldSlot* slot = Probe(td.reportSlots, td.reportSlotBits, td.reportSlotMask, ReportHash(key, reportId), key,
                                  [=](const FieldSlot& s) { return s.reportId == reportId; });
    if (!slot) return nullptr;
    const bool anyReport = q.purpose == FieldQuery::kWrite && reportId == 0;
    const std::uint32_t need = FieldSlot::kAlone | (q.button ? FieldSlot::kButton : FieldSlot::kValue) | q.quick |
                               (anyReport ? FieldSlot::kFirst : 0);
    if ((slot->flags & need) != need || (q.link && slot->link != q.link)) return nullptr;
    return slot;
}

// Finds the cap of the field: the first in the list that holds the usage,
// passes the filters and lies in the report. USAGE_NOT_FOUND when no report
// has the usage, INCOMPATIBLE_REPORT_ID when only other reports have it.
HIDPARSE_ALWAYS_INLINE NTSTATUS FindField(const ReportView& r, const FieldQuery& q, USHORT& found) {
    if (const FieldSlot* slot = FindFieldInSlot(r, q)) {
        found = slot->cap;
        return HIDP_STATUS_SUCCESS;
    }
    return FindFieldInCaps(r, q, found);
}

// The opening of every value routine: checks its arguments, finds the value
// field (FieldQuery of `purpose` and `quick`) and returns body(report, cap
// index, slot) run on it, the slot when it answered, else null. When the
// slot does not answer (or a check fails), the routine's arguments go on to
// the full lookup out of line, so that the common path keeps nothing for
// after a call (and builds no query for it); it checks them again (the same
// OpenReport) and reports any failure.
template <FieldQuery::Purpose purpose, UCHAR quick, class Body>
HIDPARSE_NOINLINE NTSTATUS WithValueFieldInCaps(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                                ULONG length, USAGE page, USHORT link, USAGE usage, Body body) {
    ReportView r;
    USHORT index = 0;
    NTSTATUS s = OpenReport(handle, type, report, length, r);
    if (s == HIDP_STATUS_SUCCESS) s = FindFieldInCaps(r, {page, link, usage, false, purpose, quick}, index);
    return s == HIDP_STATUS_SUCCESS ? body(r, index, static_cast<const FieldSlot*>(nullptr)) : s;
}

template <FieldQuery::Purpose purpose, UCHAR quick, class Body>
HIDPARSE_ALWAYS_INLINE NTSTATUS WithValueField(PHIDP_PREPARSED_DATA handle, HIDP_REPORT_TYPE type, PCHAR report,
                                               ULONG length, USAGE page, USHORT link, USAGE usage, Body body) {
    ReportView r;
    if (OpenReport(handle, type, report, length, r) == HIDP_STATUS_SUCCESS)
        if (const FieldSlot* slot = FindFieldInSlot(r, {page, link, usage, false, purpose, quick}))
            return body(r, slot->cap, slot);
    return WithValueFieldInCaps<purpose, quick>(handle, type, report, length, page, link, usage, body);
}

// After a write, byte 0 names the report of the field written; when it does
// already, no store (a later load across it need not wait).
HIDPARSE_ALWAYS_INLINE void NameReport(const ReportView& r, UCHAR reportId) {
    if (r.bytes[0] != reportId) r.bytes[0] = reportId;
}

}  // namespace hidport::hidparse
