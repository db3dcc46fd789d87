#include "Device.h"

#include <cstdio>

namespace hidport::linuxhid {
namespace {

// The parser's blocks for every top-level collection, freed on scope exit.
class ParsedCollections {
public:
    explicit ParsedCollections(const std::vector<std::uint8_t>& descriptor) {
        if (hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), blocks) !=
            HIDP_STATUS_SUCCESS) {
            blocks.clear();
        }
    }
    ~ParsedCollections() {
        for (PHIDP_PREPARSED_DATA block : blocks) {
            if (block) {
                hidparse::FreePreparsedData(block);
            }
        }
    }
    ParsedCollections(const ParsedCollections&) = delete;
    ParsedCollections& operator=(const ParsedCollections&) = delete;

    std::size_t Count() const { return blocks.size(); }
    PHIDP_PREPARSED_DATA At(std::size_t index) const { return blocks[index]; }
    PHIDP_PREPARSED_DATA Release(std::size_t index) {
        PHIDP_PREPARSED_DATA block = blocks[index];
        blocks[index] = nullptr;
        return block;
    }

private:
    std::vector<PHIDP_PREPARSED_DATA> blocks;
};

bool HasNumberedReport(PHIDP_PREPARSED_DATA block) {
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        for (UCHAR id : hidparse::ReportIds(block, type)) {
            if (id != 0) {
                return true;
            }
        }
    }
    return false;
}

constexpr char kCollectionSuffix[] = "&col";
constexpr std::size_t kSuffixLength = sizeof kCollectionSuffix - 1 + 2;  // "&colNN"

}  // namespace

std::size_t CountCollections(const std::vector<std::uint8_t>& descriptor) {
    return ParsedCollections(descriptor).Count();
}

bool DescribeCollection(const std::vector<std::uint8_t>& descriptor, std::size_t index,
                        CollectionLayout& layout) {
    ParsedCollections parsed(descriptor);
    if (index >= parsed.Count()) {
        return false;
    }
    layout = CollectionLayout{};
    layout.collections = parsed.Count();
    for (std::size_t i = 0; i < parsed.Count(); ++i) {
        layout.numbered = layout.numbered || HasNumberedReport(parsed.At(i));
    }
    PHIDP_PREPARSED_DATA block = parsed.At(index);
    layout.inputIds = hidparse::ReportIds(block, HidP_Input);
    layout.outputIds = hidparse::ReportIds(block, HidP_Output);
    layout.featureIds = hidparse::ReportIds(block, HidP_Feature);
    return HidP_GetCaps(block, &layout.caps) == HIDP_STATUS_SUCCESS;
}

PHIDP_PREPARSED_DATA ParseCollection(const std::vector<std::uint8_t>& descriptor,
                                     std::size_t index) {
    ParsedCollections parsed(descriptor);
    return index < parsed.Count() ? parsed.Release(index) : nullptr;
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
    const bool isSuffix = path.compare(at, sizeof kCollectionSuffix - 1, kCollectionSuffix) == 0 &&
                          digits[0] >= '0' && digits[0] <= '9' && digits[1] >= '0' &&
                          digits[1] <= '9';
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
    return path.suffixed ? count > 1 && path.index < count : count == 1;
}

}  // namespace hidport::linuxhid
