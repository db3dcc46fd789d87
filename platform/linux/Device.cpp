/*
 * Turns a report descriptor into the layout of one collection, and maps collections to path names
 * and back. ParsedCollections owns the parser's blocks while DescribeCollection copies what it
 * needs out of them. SplitCollectionPath undoes CollectionPaths but sees only the text, so its
 * result must go through PathFitsCollections with the device's real count before the index is
 * used.
 */
#include "Device.h"

#include <cstdio>

namespace hidport::linuxhid {
namespace {

// The kernel numbers reports per report type: a device whose input reports
// carry no ID sends them without one, whatever its feature or output reports do.
bool HasNumberedReport(PHIDP_PREPARSED_DATA block, HIDP_REPORT_TYPE type) {
    for (UCHAR id : hidparse::ReportIds(block, type)) {
        if (id != 0) {
            return true;
        }
    }
    return false;
}

constexpr char kCollectionSuffix[] = "&col";
// sizeof counts the terminating NUL: 5 - 1 + 2 gives 6 characters.
constexpr std::size_t kSuffixLength = sizeof kCollectionSuffix - 1 + 2;  // "&colNN"

}  // namespace

ParsedCollections::ParsedCollections(const std::vector<std::uint8_t>& descriptor) {
    if (hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), blocks) != HIDP_STATUS_SUCCESS) {
        blocks.clear();
    }
}

ParsedCollections::~ParsedCollections() {
    for (PHIDP_PREPARSED_DATA block : blocks) {
        hidparse::FreePreparsedData(block);
    }
}

std::size_t CountCollections(const std::vector<std::uint8_t>& descriptor) {
    return ParsedCollections(descriptor).Count();
}

CollectionLayout DescribeCollection(const ParsedCollections& parsed, std::size_t index) {
    CollectionLayout layout;
    layout.collections = parsed.Count();
    for (std::size_t i = 0; i < parsed.Count(); ++i) {
        layout.inputNumbered = layout.inputNumbered || HasNumberedReport(parsed.At(i), HidP_Input);
    }
    PHIDP_PREPARSED_DATA block = parsed.At(index);
    layout.inputIds = hidparse::ReportIds(block, HidP_Input);
    layout.outputIds = hidparse::ReportIds(block, HidP_Output);
    layout.featureIds = hidparse::ReportIds(block, HidP_Feature);
    if (HidP_GetCaps(block, &layout.caps) != HIDP_STATUS_SUCCESS) {
        // Zeroed lengths make File refuse reads, writes and feature requests on this collection.
        layout.caps = HIDP_CAPS{};
    }
    return layout;
}

std::vector<std::string> CollectionPaths(const std::string& base, std::size_t count) {
    if (count == 1) {
        return {base};
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%s%02zu", kCollectionSuffix, i + 1);
        paths.push_back(base + suffix);
    }
    return paths;
}

CollectionPath SplitCollectionPath(const std::string& path) {
    CollectionPath split{path, 0, false};
    if (path.size() < kSuffixLength) {
        return split;
    }
    const std::size_t at = path.size() - kSuffixLength;
    const char* digits = path.c_str() + at + sizeof kCollectionSuffix - 1;
    const bool isSuffix = path.compare(at, sizeof kCollectionSuffix - 1, kCollectionSuffix) == 0 && digits[0] >= '0' &&
                          digits[0] <= '9' && digits[1] >= '0' && digits[1] <= '9';
    // "&col03" gives 3 and so index 2. "&col00" gives 0 like a path without a suffix, and the
    // whole path then stays the base.
    const std::size_t number = isSuffix ? std::size_t(digits[0] - '0') * 10 + (digits[1] - '0') : 0;
    if (number == 0) {
        return split;
    }
    split.base = path.substr(0, at);
    split.index = number - 1;
    split.suffixed = true;
    return split;
}

bool PathFitsCollections(const CollectionPath& path, std::size_t count) {
    // Each collection has exactly one valid name: "&col01" is refused on a device with one
    // collection, and the bare base on a device with several. A count of 0 fits no path.
    return path.suffixed ? count > 1 && path.index < count : count == 1;
}

}  // namespace hidport::linuxhid
