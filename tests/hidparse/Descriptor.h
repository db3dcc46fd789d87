// Test helpers: a parsed descriptor that frees its preparsed data, and
// shorthand for the parser's routines.
#pragma once

#include "hidparse/HidParse.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace hidport::hidparse::test {

using Bytes = std::vector<unsigned char>;

// Parses a descriptor; owns the preparsed data of each top-level collection.
class Parsed {
public:
    explicit Parsed(const Bytes& descriptor) {
        status = ParseReportDescriptor(descriptor.data(), descriptor.size(), collections, &error, &lengths);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    ~Parsed() {
        for (auto* p : collections) FreePreparsedData(p);
    }

    PHIDP_PREPARSED_DATA operator[](std::size_t i) const { return collections.at(i); }
    PHIDP_PREPARSED_DATA pp() const { return collections.at(0); }

    HIDP_CAPS Caps(std::size_t i = 0) const {
        HIDP_CAPS caps{};
        EXPECT_EQ(hidparse::HidP_GetCaps(collections.at(i), &caps), HIDP_STATUS_SUCCESS);
        return caps;
    }
    std::vector<HIDP_VALUE_CAPS> ValueCaps(HIDP_REPORT_TYPE type, std::size_t i = 0) const {
        std::vector<HIDP_VALUE_CAPS> caps(64);
        USHORT n = static_cast<USHORT>(caps.size());
        const NTSTATUS s = hidparse::HidP_GetValueCaps(type, caps.data(), &n, collections.at(i));
        caps.resize(s == HIDP_STATUS_SUCCESS ? n : 0);
        return caps;
    }
    std::vector<HIDP_BUTTON_CAPS> ButtonCaps(HIDP_REPORT_TYPE type, std::size_t i = 0) const {
        std::vector<HIDP_BUTTON_CAPS> caps(64);
        USHORT n = static_cast<USHORT>(caps.size());
        const NTSTATUS s = hidparse::HidP_GetButtonCaps(type, caps.data(), &n, collections.at(i));
        caps.resize(s == HIDP_STATUS_SUCCESS ? n : 0);
        return caps;
    }

    NTSTATUS status = HIDP_STATUS_SUCCESS;
    ParseError error;
    std::vector<PHIDP_PREPARSED_DATA> collections;
    std::vector<ReportLength> lengths;

    // The parser's reports as (type, report ID, bytes, collection).
    std::vector<std::tuple<int, int, int, int>> Lengths() const {
        std::vector<std::tuple<int, int, int, int>> out;
        for (const ReportLength& r : lengths) out.emplace_back(r.type, r.reportId, r.byteLength, r.collection);
        return out;
    }
};

inline PCHAR Chars(Bytes& report) { return reinterpret_cast<PCHAR>(report.data()); }
inline ULONG Length(const Bytes& report) { return static_cast<ULONG>(report.size()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A mouse: 3 buttons of 8 bits (5 unnamed past the range), then X, Y and
// wheel of 8 signed bits, in one physical collection.
inline Bytes Mouse() {
    return {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
            0x15, 0x00, 0x25, 0x01, 0x95, 0x08, 0x75, 0x01, 0x81, 0x02, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31,
            0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
}

}  // namespace hidport::hidparse::test
