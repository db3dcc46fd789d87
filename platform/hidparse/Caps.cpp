// The capability queries: caps, button and value caps lists, link collection
// nodes, usage list lengths.
#include "hidparse/HidParse.h"
#include "hidparse/Preparsed.h"

#include <vector>

namespace hidport::hidparse {

namespace {

// Answers the capability queries by copying parsed data into the HID API's records; no report
// buffer is read or written. Each routine first turns the handle into a Preparsed, and those that
// take a report type check it before using it as an index into `types`. The four button and value
// caps routines meet in SpecificCaps, which filters one type's caps list and has Fill convert each
// match. The other routines read stored counts, nodes and button groups directly. The parsed data
// is never changed, so calls need no particular order.
bool ValidType(HIDP_REPORT_TYPE type) { return type >= HidP_Input && type <= HidP_Feature; }

template <class Record>
void FillCommon(const Cap& c, Record& r) {
    r.UsagePage = c.usagePage;
    r.ReportID = c.reportId;
    r.IsAlias = c.isAlias;
    r.BitField = c.bitField;
    r.LinkCollection = c.linkCollection;
    r.LinkUsage = c.linkUsage;
    r.LinkUsagePage = c.linkUsagePage;
    r.IsRange = c.isRange;
    r.IsStringRange = c.isStringRange;
    r.IsDesignatorRange = c.isDesignatorRange;
    r.IsAbsolute = c.isAbsolute;
    if (c.isRange) {
        r.Range.UsageMin = c.usageMin;
        r.Range.UsageMax = c.usageMax;
        r.Range.DataIndexMin = c.dataIndexMin;
        r.Range.DataIndexMax = c.dataIndexMax;
    } else {
        r.NotRange.Usage = c.usageMin;
        r.NotRange.DataIndex = c.dataIndexMin;
    }
    if (c.isStringRange) {
        r.Range.StringMin = c.stringMin;
        r.Range.StringMax = c.stringMax;
    } else {
        r.NotRange.StringIndex = c.stringMin;
    }
    if (c.isDesignatorRange) {
        r.Range.DesignatorMin = c.designatorMin;
        r.Range.DesignatorMax = c.designatorMax;
    } else {
        r.NotRange.DesignatorIndex = c.designatorMin;
    }
}

void Fill(const Cap& c, HIDP_BUTTON_CAPS& r) {
    // Cleared first because FillCommon leaves the second member of a pair unwritten when its flag
    // is off; without this the caller's old bytes would show there.
    r = HIDP_BUTTON_CAPS{};
    FillCommon(c, r);
}

void Fill(const Cap& c, HIDP_VALUE_CAPS& r) {
    r = HIDP_VALUE_CAPS{};
    FillCommon(c, r);
    r.HasNull = c.hasNull;
    r.BitSize = c.bitSize;
    // A range of values lists one report count per usage.
    r.ReportCount = c.isRange ? 1 : c.reportCount;
    r.UnitsExp = c.unitsExp;
    r.Units = c.units;
    r.LogicalMin = c.logicalMin;
    r.LogicalMax = c.logicalMax;
    r.PhysicalMin = c.physicalMin;
    r.PhysicalMax = c.physicalMax;
}

// The caps of one kind that pass the filters (0 = any), in list order.
template <class Record>
NTSTATUS SpecificCaps(HIDP_REPORT_TYPE type, USAGE page, USHORT link, USAGE usage, Record* out, PUSHORT length,
                      PHIDP_PREPARSED_DATA handle, bool buttons) {
    const Preparsed* p = FromHandle(handle);
    if (!p) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!ValidType(type)) return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (!length) return HIDP_STATUS_BUFFER_TOO_SMALL;
    // A null `out` counts as room for no records, so the first match ends the loop before anything
    // is written through it.
    const USHORT capacity = out ? *length : 0;
    USHORT found = 0;
    bool more = false;
    for (const Cap& c : p->types[type].caps) {
        // `buttons` has to agree with Record: the callers pass true with HIDP_BUTTON_CAPS and
        // false with HIDP_VALUE_CAPS.
        if (c.isButton != buttons) continue;
        if (page && c.usagePage != page) continue;
        // Link collection 0 means any, so the caps of collection 0 cannot be asked for on their
        // own.
        if (link && c.linkCollection != link) continue;
        // A usage inside a range selects the whole cap: usage 5 matches a cap of 1 to 8, and the
        // record still lists 1 to 8.
        if (usage && (usage < c.usageMin || usage > c.usageMax)) continue;
        // Tested only once a cap has passed the filters, so an exact fit succeeds: with room for
        // 2, two matches return success and a third sets `more`.
        if (found == capacity) {
            more = true;
            break;
        }
        Fill(c, out[found++]);
    }
    *length = found;
    // The records that fitted stay written and *length counts them, not the number needed.
    if (more) return HIDP_STATUS_BUFFER_TOO_SMALL;
    return found ? HIDP_STATUS_SUCCESS : HIDP_STATUS_USAGE_NOT_FOUND;
}

}  // namespace

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities) {
    const Preparsed* p = FromHandle(preparsedData);
    if (!p) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!capabilities) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // Zeroed so that members not assigned below, such as the reserved ones, reach the caller as 0.
    HIDP_CAPS c{};
    c.Usage = p->usage;
    c.UsagePage = p->usagePage;
    // Open in Fields.cpp accepts a report only at exactly this length, which includes byte 0, the
    // report ID.
    c.InputReportByteLength = p->types[HidP_Input].reportByteLength;
    c.OutputReportByteLength = p->types[HidP_Output].reportByteLength;
    c.FeatureReportByteLength = p->types[HidP_Feature].reportByteLength;
    c.NumberLinkCollectionNodes = static_cast<USHORT>(p->nodes.size());
    c.NumberInputButtonCaps = p->types[HidP_Input].buttonCaps;
    c.NumberInputValueCaps = p->types[HidP_Input].valueCaps;
    c.NumberInputDataIndices = p->types[HidP_Input].dataIndices;
    c.NumberOutputButtonCaps = p->types[HidP_Output].buttonCaps;
    c.NumberOutputValueCaps = p->types[HidP_Output].valueCaps;
    c.NumberOutputDataIndices = p->types[HidP_Output].dataIndices;
    c.NumberFeatureButtonCaps = p->types[HidP_Feature].buttonCaps;
    c.NumberFeatureValueCaps = p->types[HidP_Feature].valueCaps;
    c.NumberFeatureDataIndices = p->types[HidP_Feature].dataIndices;
    *capabilities = c;
    return HIDP_STATUS_SUCCESS;
}

// Describes the fields behind the caps in caps list order, so entry k belongs to record k of an
// unfiltered HidP_GetButtonCaps or HidP_GetValueCaps call. An empty result can mean a bad handle
// or type as well as no such fields.
std::vector<FieldPlace> FieldPlaces(PHIDP_PREPARSED_DATA preparsedData, HIDP_REPORT_TYPE reportType, bool buttons) {
    const Preparsed* p = FromHandle(preparsedData);
    if (!p || !ValidType(reportType)) return {};
    const auto& caps = p->types[reportType].caps;
    std::vector<FieldPlace> places;
    USHORT mainItem = 0;
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const Cap& c = caps[i];
        // The caps of one main item are [arrayFirst, arrayFirst + arrayCaps)
        // of the list, its usages in reverse.
        if (i > 0 && c.arrayFirst != caps[i - 1].arrayFirst) ++mainItem;
        // Skipped only after the count above, so `mainItem` numbers button and value items
        // together and stays comparable between the two kinds.
        if (c.isButton != buttons) continue;
        FieldPlace place;
        place.bitOffset = c.bitOffset;
        place.reportSize = c.bitSize;
        place.mainItem = mainItem;
        // With arrayFirst 4 and arrayCaps 3, the caps at 4, 5 and 6 get usage indices 2, 1 and 0.
        place.usageIndex = static_cast<USHORT>(c.arrayFirst + c.arrayCaps - 1 - i);
        // An array's caps each carry the item's count; a variable item's
        // caps share it out, one count per usage they take.
        if (c.isArray) {
            place.reportCount = c.reportCount;
        } else {
            // Every cap of the item gets the same total: shares of 1, 1 and 6 give 8 in each
            // place.
            for (std::size_t k = c.arrayFirst; k < std::size_t(c.arrayFirst) + c.arrayCaps; ++k)
                place.reportCount += caps[k].reportCount;
        }
        places.push_back(place);
    }
    return places;
}

NTSTATUS WINAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, PHIDP_BUTTON_CAPS buttonCaps, PUSHORT buttonCapsLength,
                                   PHIDP_PREPARSED_DATA preparsedData) {
    return SpecificCaps(reportType, 0, 0, 0, buttonCaps, buttonCapsLength, preparsedData, true);
}

NTSTATUS WINAPI HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                           USAGE usage, PHIDP_BUTTON_CAPS buttonCaps, PUSHORT buttonCapsLength,
                                           PHIDP_PREPARSED_DATA preparsedData) {
    return SpecificCaps(reportType, usagePage, linkCollection, usage, buttonCaps, buttonCapsLength, preparsedData,
                        true);
}

NTSTATUS WINAPI HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, PHIDP_VALUE_CAPS valueCaps, PUSHORT valueCapsLength,
                                  PHIDP_PREPARSED_DATA preparsedData) {
    return SpecificCaps(reportType, 0, 0, 0, valueCaps, valueCapsLength, preparsedData, false);
}

NTSTATUS WINAPI HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE reportType, USAGE usagePage, USHORT linkCollection,
                                          USAGE usage, PHIDP_VALUE_CAPS valueCaps, PUSHORT valueCapsLength,
                                          PHIDP_PREPARSED_DATA preparsedData) {
    return SpecificCaps(reportType, usagePage, linkCollection, usage, valueCaps, valueCapsLength, preparsedData, false);
}

NTSTATUS WINAPI HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG nodesLength,
                                            PHIDP_PREPARSED_DATA preparsedData) {
    const Preparsed* p = FromHandle(preparsedData);
    if (!p) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!nodesLength) return HIDP_STATUS_BUFFER_TOO_SMALL;
    const auto count = static_cast<ULONG>(p->nodes.size());
    // Unlike the caps lists, a short buffer receives no nodes at all, and the length becomes the
    // number needed, so a call with null `nodes` asks for the size.
    if (!nodes || *nodesLength < count) {
        *nodesLength = count;
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    }
    for (ULONG i = 0; i < count; ++i) nodes[i] = p->nodes[i];
    *nodesLength = count;
    return HIDP_STATUS_SUCCESS;
}

ULONG WINAPI HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage, PHIDP_PREPARSED_DATA preparsedData) {
    const Preparsed* p = FromHandle(preparsedData);
    // The result is a plain count with no status, so a bad handle or type reads as 0.
    if (!p || !ValidType(reportType)) return 0;
    const TypeData& td = p->types[reportType];
    if (!usagePage) return td.maxUsages;
    const ButtonGroup *first = nullptr, *last = nullptr;
    PageGroups(td, usagePage, first, last);
    ULONG max = 0;
    // A page has a separate group for each report ID, and this adds them all: 8 usages in one
    // report and 6 in another give 14, though one HidP_GetUsages call reads a single report's
    // group.
    for (; first != last; ++first) max += first->maxUsages;
    return max;
}

}  // namespace hidport::hidparse
