// The value routines: values, scaled values and value arrays, and report
// initialisation, on reports whose byte 0 is the report ID.
#include "hidparse/HidParse.h"
#include "hidparse/Lookup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hidport::hidparse {

namespace {

constexpr USHORT kMaxValueBits = 32;

// The word of a one-load access (FieldSlot::kOneLoad): four bytes, or the
// whole of a shorter report.
HIDPARSE_ALWAYS_INLINE std::uint32_t LoadAccessWord(const ReportView& r, const FieldSlot& a) {
    return a.flags & FieldSlot::kShort ? ShortReportWord(r) : LoadWord<std::uint32_t>(r.bytes + a.byte);
}

HIDPARSE_ALWAYS_INLINE void StoreAccessWord(const ReportView& r, const FieldSlot& a, std::uint32_t word) {
    if (!(a.flags & FieldSlot::kShort)) return StoreWord<std::uint32_t>(r.bytes + a.byte, word);
    for (ULONG i = 0; i < r.length; ++i) r.bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

// Where the element of `usage` lies in a value field of at most 32 bits, or
// why it cannot be had: the usages of a range past its report count name no
// element (they are discarded), and the element must lie inside the report.
NTSTATUS Locate(const ReportView& r, const Cap& c, USAGE usage, ULONG& at) {
    if (c.bitSize > kMaxValueBits) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const ULONG element = c.isRange ? ULONG(usage - c.usageMin) : 0;
    if (element >= c.reportCount) return HIDP_STATUS_USAGE_NOT_FOUND;
    at = c.bitOffset + element * c.bitSize;
    return Fits(r, at, c.bitSize) ? HIDP_STATUS_SUCCESS : HIDP_STATUS_BUFFER_TOO_SMALL;
}

// The value of `usage` in a field no slot answers for, located in its cap:
// out of line, and the report view by value, so that a one-load
// access keeps nothing for later and takes no address of its view.
HIDPARSE_NOINLINE NTSTATUS ReadLocated(ReportView r, USHORT index, USAGE usage, PULONG value) {
    const Cap& c = r.type->caps[index];
    ULONG at = 0;
    const NTSTATUS s = Locate(r, c, usage, at);
    if (s == HIDP_STATUS_SUCCESS && value) *value = LoadBits(r.bytes, r.length, at, c.bitSize);
    return s;
}

HIDPARSE_NOINLINE NTSTATUS WriteLocated(ReportView r, USHORT index, USAGE usage, ULONG value) {
    const Cap& c = r.type->caps[index];
    ULONG at = 0;
    const NTSTATUS s = Locate(r, c, usage, at);
    if (s != HIDP_STATUS_SUCCESS) return s;
    StoreBits(r.bytes, r.length, at, c.bitSize, value);
    NameReport(r, c.reportId);
    return HIDP_STATUS_SUCCESS;
}

// Reads the value of `usage` in the field of cap `index` into *value (when
// not null): with one load when its slot answered (`quick`, with kOneLoad).
HIDPARSE_ALWAYS_INLINE NTSTATUS ReadValue(const ReportView& r, USHORT index, const FieldSlot* quick, USAGE usage,
                                          PULONG value) {
    if (!quick) return ReadLocated(r, index, usage, value);
    if (value) *value = (LoadAccessWord(r, *quick) >> quick->shift) & quick->mask;
    return HIDP_STATUS_SUCCESS;
}

// Writes the value of `usage` in the field of cap `index`, the same way;
// other bits stay, and byte 0 then names the field's report (a slot's
// report is the one byte 0 names already).
HIDPARSE_ALWAYS_INLINE NTSTATUS WriteValue(const ReportView& r, USHORT index, const FieldSlot* quick, USAGE usage,
                                           ULONG value) {
    if (!quick) return WriteLocated(r, index, usage, value);
    const std::uint32_t mask = quick->mask << quick->shift;
    StoreAccessWord(r, *quick, (LoadAccessWord(r, *quick) & ~mask) | ((value << quick->shift) & mask));
    return HIDP_STATUS_SUCCESS;
}

bool PhysicalIsLogical(const Cap& c) { return c.physicalMin == 0 && c.physicalMax == 0; }

bool BadRanges(const Cap& c) {
    return c.logicalMin > c.logicalMax || (!PhysicalIsLogical(c) && c.physicalMin > c.physicalMax);
}

// Maps v in [fromMin, fromMax] onto [toMin, toMax] (both ascending), to the
// nearest integer, halves up; an empty source range maps onto toMin.
std::int64_t Scale(std::int64_t v, LONG fromMin, LONG fromMax, LONG toMin, LONG toMax) {
    // Each factor is below 2^32, so the product and the rounding fit 64 bits.
    const auto span = static_cast<std::uint64_t>(std::int64_t(fromMax) - fromMin);
    if (span == 0) return toMin;
    const auto product =
        static_cast<std::uint64_t>(v - fromMin) * static_cast<std::uint64_t>(std::int64_t(toMax) - toMin);
    return static_cast<std::int64_t>((product + span / 2) / span) + toMin;
}

// The raw value of a null state: one outside the logical range.
ULONG NullValue(const Cap& c) { return c.logicalMin > 0 ? 0u : static_cast<ULONG>(c.logicalMax) + 1; }

// Checks a value array call: the field is an array of values and the
// caller's buffer holds all of it; `bits` is its size.
NTSTATUS CheckArray(const ReportView& r, const Cap& c, const unsigned char* buffer, USHORT bufferLength, ULONG& bits) {
    if (c.isRange || c.reportCount < 2) return HIDP_STATUS_NOT_VALUE_ARRAY;
    bits = ULONG(c.bitSize) * c.reportCount;  // below 2^32
    if (!buffer || bufferLength < (std::uint64_t(bits) + 7) / 8 || !Fits(r, c.bitOffset, bits))
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    return HIDP_STATUS_SUCCESS;
}

// A value array call that no slot answers (kByteArray: a value array, all
// of it inside the report, so that only the caller's buffer can fail the
// checks), on its cap: out of line, as ReadLocated. A get copies the field
// into `buffer`, a set (`write`) the buffer into the field: whole bytes
// from a byte boundary at once (the buffers may overlap), the rest a byte
// at a time.
template <bool write>
HIDPARSE_NOINLINE NTSTATUS MoveArrayLocated(ReportView r, USHORT index, unsigned char* buffer, USHORT bufferLength) {
    const Cap& c = r.type->caps[index];
    ULONG bits = 0;
    const NTSTATUS s = CheckArray(r, c, buffer, bufferLength, bits);
    if (s != HIDP_STATUS_SUCCESS) return s;
    ULONG done = 0;
    if (c.bitOffset % 8 == 0) {
        done = bits / 8 * 8;
        unsigned char* field = r.bytes + c.bitOffset / 8;
        write ? MoveBytes(field, buffer, bits / 8) : MoveBytes(buffer, field, bits / 8);
    }
    for (; done < bits; done += 8) {
        const ULONG at = c.bitOffset + done, n = std::min<ULONG>(8, bits - done);
        if constexpr (write)
            StoreBits(r.bytes, r.length, at, n, buffer[done / 8]);
        else
            buffer[done / 8] = static_cast<unsigned char>(LoadBits(r.bytes, r.length, at, n));
    }
    if constexpr (write) NameReport(r, c.reportId);
    return HIDP_STATUS_SUCCESS;
}

// HidP_GetUsageValueArray and, with `write`, HidP_SetUsageValueArray: a
// slot's array (kByteArray) copied whole, any other on its cap.
template <bool write>
HIDPARSE_ALWAYS_INLINE NTSTATUS MoveArray(HIDP_REPORT_TYPE type, USAGE page, USHORT link, USAGE usage, PCHAR buffer,
                                          USHORT bufferLength, PHIDP_PREPARSED_DATA handle, PCHAR report,
                                          ULONG length) {
    return WithValueField<(write ? FieldQuery::kWrite : FieldQuery::kRead), FieldSlot::kByteArray>(
        handle, type, report, length, page, link, usage,
        [=](const ReportView& r, USHORT index, const FieldSlot* quick) HIDPARSE_INLINE_LAMBDA {
            auto* bytes = reinterpret_cast<unsigned char*>(buffer);
            if (!quick) return MoveArrayLocated<write>(r, index, bytes, bufferLength);
            if (!bytes || bufferLength < quick->arrayBytes) return HIDP_STATUS_BUFFER_TOO_SMALL;
            unsigned char* field = r.bytes + quick->byte + quick->shift / 8;
            write ? MoveBytes(field, bytes, quick->arrayBytes) : MoveBytes(bytes, field, quick->arrayBytes);
            return HIDP_STATUS_SUCCESS;  // a set: byte 0 names the slot's report already
        });
}

}  // namespace

NTSTATUS WINAPI HidP_GetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, USAGE usage,
                                   PULONG usageValue, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    return WithValueField<FieldQuery::kRead, FieldSlot::kOneLoad>(
        preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
        [=](const ReportView& r, USHORT index, const FieldSlot* quick)
            HIDPARSE_INLINE_LAMBDA { return ReadValue(r, index, quick, usage, usageValue); });
}

NTSTATUS WINAPI HidP_SetUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection, USAGE usage,
                                   ULONG usageValue, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                   ULONG reportLength) {
    return WithValueField<FieldQuery::kWrite, FieldSlot::kOneLoad>(
        preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
        [=](const ReportView& r, USHORT index, const FieldSlot* quick)
            HIDPARSE_INLINE_LAMBDA { return WriteValue(r, index, quick, usage, usageValue); });
}

NTSTATUS WINAPI HidP_GetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                         USAGE usage, PLONG usageValue, PHIDP_PREPARSED_DATA preparsedData,
                                         PCHAR report, ULONG reportLength) {
    if (usageValue) *usageValue = 0;
    return WithValueField<FieldQuery::kRead, FieldSlot::kOneLoad>(
        preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
        [=](const ReportView& r, USHORT index, const FieldSlot* quick) HIDPARSE_INLINE_LAMBDA {
            const Cap& c = r.type->caps[index];
            ULONG raw = 0;
            const NTSTATUS s = ReadValue(r, index, quick, usage, &raw);
            if (s != HIDP_STATUS_SUCCESS) return s;
            if (BadRanges(c)) return HIDP_STATUS_BAD_LOG_PHY_VALUES;
            const LONG v = c.decode.Logical(raw);
            if (v < c.logicalMin || v > c.logicalMax)
                return c.hasNull ? HIDP_STATUS_NULL : HIDP_STATUS_VALUE_OUT_OF_RANGE;
            const std::int64_t scaled =
                PhysicalIsLogical(c) ? v : Scale(v, c.logicalMin, c.logicalMax, c.physicalMin, c.physicalMax);
            if (usageValue) *usageValue = static_cast<LONG>(scaled);
            return HIDP_STATUS_SUCCESS;
        });
}

NTSTATUS WINAPI HidP_SetScaledUsageValue(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                         USAGE usage, LONG usageValue, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                         ULONG reportLength) {
    return WithValueField<FieldQuery::kWrite, FieldSlot::kOneLoad>(
        preparsedData, reportType, report, reportLength, usagePage, linkCollection, usage,
        [=](const ReportView& r, USHORT index, const FieldSlot* quick) HIDPARSE_INLINE_LAMBDA {
            const Cap& c = r.type->caps[index];
            if (BadRanges(c)) return HIDP_STATUS_BAD_LOG_PHY_VALUES;
            const bool identity = PhysicalIsLogical(c);
            const LONG low = identity ? c.logicalMin : c.physicalMin;
            const LONG high = identity ? c.logicalMax : c.physicalMax;
            if (usageValue < low || usageValue > high) {
                if (!c.hasNull) return HIDP_STATUS_VALUE_OUT_OF_RANGE;
                return WriteValue(r, index, quick, usage, NullValue(c));
            }
            const std::int64_t logical =
                identity ? usageValue : Scale(usageValue, c.physicalMin, c.physicalMax, c.logicalMin, c.logicalMax);
            return WriteValue(r, index, quick, usage, static_cast<ULONG>(static_cast<LONG>(logical)));
        });
}

// Built for SSE2 on x86: MoveBytes copies 16 bytes at once.
HIDPARSE_SSE2_TARGET NTSTATUS WINAPI HidP_GetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                                             USHORT linkCollection, USAGE usage, PCHAR usageValue,
                                                             USHORT usageValueByteLength,
                                                             PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                                             ULONG reportLength) {
    return MoveArray<false>(reportType, usagePage, linkCollection, usage, usageValue, usageValueByteLength,
                            preparsedData, report, reportLength);
}

HIDPARSE_SSE2_TARGET NTSTATUS WINAPI HidP_SetUsageValueArray(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                                             USHORT linkCollection, USAGE usage, PCHAR usageValue,
                                                             USHORT usageValueByteLength,
                                                             PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                                                             ULONG reportLength) {
    return MoveArray<true>(reportType, usagePage, linkCollection, usage, usageValue, usageValueByteLength,
                           preparsedData, report, reportLength);
}

NTSTATUS WINAPI HidP_InitializeReportForID(HIDP_REPORT_TYPE reportType, UCHAR reportId,
                                           PHIDP_PREPARSED_DATA preparsedData, PCHAR report, ULONG reportLength) {
    ReportView r;
    NTSTATUS s = OpenReport(preparsedData, reportType, report, reportLength, r);
    if (s != HIDP_STATUS_SUCCESS) return s;
    const auto& ids = r.type->reportIds;
    if (!std::binary_search(ids.begin(), ids.end(), reportId)) return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
    std::memset(r.bytes, 0, r.length);
    r.bytes[0] = reportId;
    // Values with a null state start null; everything else starts at zero.
    for (const Cap& c : r.type->caps) {
        if (c.reportId != reportId || c.isButton || !c.hasNull || c.bitSize == 0 || c.bitSize > kMaxValueBits) continue;
        const ULONG elements = c.isRange ? ULONG(c.usageMax) - c.usageMin + 1 : c.reportCount;
        for (ULONG i = 0; i < std::min<ULONG>(elements, c.reportCount); ++i) {
            const ULONG at = c.bitOffset + i * c.bitSize;
            if (!Fits(r, at, c.bitSize)) break;  // and the elements after it
            StoreBits(r.bytes, r.length, at, c.bitSize, NullValue(c));
        }
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace hidport::hidparse
