// Report descriptors a hostile device can present, made by a small generator
// at the Linux kernel's limits (a report count of at most 12,288, a
// descriptor of at most 4,096 bytes where hidraw carries it), and the report
// contents that make their field routines work hardest.
#pragma once

#include "hidparse/DescriptorItems.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hidtest {

using Bytes = std::vector<std::uint8_t>;
namespace items = hidport::hidparse::items;

constexpr std::uint32_t kKernelMaxUsages = 12288;  // the kernel's HID_MAX_USAGES
constexpr std::size_t kHidrawDescriptorBytes = 4096;

// Items with their data in as few bytes as hold it: unsigned data for
// usages, counts and sizes; signed data (Logical Minimum and Maximum) so
// that it reads back as the value given.
class DescriptorWriter {
public:
    enum : std::uint8_t {
        kInput = items::kInput,
        kOutput = items::kOutput,
        kFeature = items::kFeature,
        kCollection = items::kCollection,
        kEnd = items::kEndCollection,
        kUsagePage = items::kUsagePage,
        kLogicalMin = items::kLogicalMin,
        kLogicalMax = items::kLogicalMax,
        kReportSize = items::kReportSize,
        kReportId = items::kReportId,
        kReportCount = items::kReportCount,
        kUsage = items::kUsage,
        kUsageMin = items::kUsageMin,
        kUsageMax = items::kUsageMax,
    };
    static constexpr std::uint8_t kMainOf[3] = {kInput, kOutput, kFeature};

    DescriptorWriter& U(std::uint8_t prefix, std::uint32_t value) {
        items::AppendItem(bytes, prefix, value, false);
        return *this;
    }
    DescriptorWriter& S(std::uint8_t prefix, std::int32_t value) {
        items::AppendItem(bytes, prefix, static_cast<std::uint32_t>(value), true);
        return *this;
    }
    DescriptorWriter& End() {
        bytes.push_back(kEnd);
        return *this;
    }
    // An application collection of Generic Desktop usage 0 (no usage named).
    DescriptorWriter& Application() { return U(kUsagePage, 1).U(kUsage, 0).U(kCollection, 1); }

    Bytes bytes;
};

// How a report is filled: every bit set, or (after byte 0) 16-bit words
// counting from 1, so that each slot of a 16-bit array names another usage.
enum class Fill { kOnes, kCounter16 };

inline void FillReport(Fill fill, std::vector<unsigned char>& report) {
    for (std::size_t i = 1; i < report.size(); ++i) {
        const std::size_t word = (i - 1) / 2 + 1;
        report[i] = fill == Fill::kOnes ? 0xFF : static_cast<unsigned char>(word >> (8 * ((i - 1) % 2)));
    }
}

struct HostileCase {
    std::string name;
    Bytes descriptor;
    // Empty: the parser takes it. Else a part of the reason it refuses it with.
    std::string refusal;
};

namespace hostile {

using W = DescriptorWriter;

// `collections` application collections, each with one value of every report
// type whose usage range is all of page 1 (Usage Minimum 0, Maximum 0xFFFF).
inline Bytes ValueRanges(int collections, std::uint32_t reportCount) {
    W w;
    for (int c = 0; c < collections; ++c) {
        w.Application()
            .S(W::kLogicalMin, 0)
            .S(W::kLogicalMax, 0x7F)
            .U(W::kReportSize, 8)
            .U(W::kReportCount, reportCount);
        for (std::uint8_t main : W::kMainOf) w.U(W::kUsageMin, 0).U(W::kUsageMax, 0xFFFF).U(main, 0x02);
        w.End();
    }
    return w.bytes;
}

// Button arrays of `reportSize` bits (or, with -1, no Report Size item at
// all) and the kernel's largest report count, one per main item: as many
// main items of each report type as fit `bytes` bytes of descriptor.
// Each array has the one usage 1, which selector 0 names, so that a slot
// of no bits would name it.
inline Bytes ButtonArrays(int reportSize, std::size_t bytes, int types) {
    W w;
    w.Application().U(W::kUsagePage, 9).S(W::kLogicalMin, 0).S(W::kLogicalMax, 0x7FFF);
    if (reportSize >= 0) w.U(W::kReportSize, static_cast<std::uint32_t>(reportSize));
    w.U(W::kReportCount, kKernelMaxUsages);
    for (int i = 0; w.bytes.size() + 7 <= bytes; ++i) {
        // A different page now and then: lists of several pages.
        if (i % 64 == 63) w.U(W::kUsagePage, 9 + (i / 64) % 2);
        w.U(W::kUsage, 1).U(W::kMainOf[i % types], 0x00);
    }
    return w.End().bytes;
}

// One variable field of 12,288 one-bit buttons, usages 1 to 0xFFFF.
inline Bytes VariableButtons() {
    return W{}
        .Application()
        .U(W::kUsagePage, 9)
        .S(W::kLogicalMin, 0)
        .S(W::kLogicalMax, 1)
        .U(W::kReportSize, 1)
        .U(W::kReportCount, kKernelMaxUsages)
        .U(W::kUsageMin, 1)
        .U(W::kUsageMax, 0xFFFF)
        .U(W::kInput, 0x02)
        .End()
        .bytes;
}

// One button array of 12,288 slots of `bits` bits, each slot able to name
// a usage (selectors 1 up name usages 1 up).
inline Bytes WideArray(std::uint32_t bits) {
    const std::int32_t most = bits >= 16 ? 0x7FFF : (1 << bits) - 1;
    return W{}
        .Application()
        .U(W::kUsagePage, 9)
        .S(W::kLogicalMin, 1)
        .S(W::kLogicalMax, most)
        .U(W::kReportSize, bits)
        .U(W::kReportCount, kKernelMaxUsages)
        .U(W::kUsageMin, 1)
        .U(W::kUsageMax, static_cast<std::uint32_t>(most))
        .U(W::kInput, 0x00)
        .End()
        .bytes;
}

// One button array of 12,288 byte slots whose usages come in `items`
// usage items: as many caps, all reading the same slots.
inline Bytes ArrayOfManyUsageItems(std::uint32_t items) {
    W w;
    w.Application()
        .U(W::kUsagePage, 9)
        .S(W::kLogicalMin, 1)
        .S(W::kLogicalMax, 0xFF)
        .U(W::kReportSize, 8)
        .U(W::kReportCount, kKernelMaxUsages);
    for (std::uint32_t u = 1; u <= items; ++u) w.U(W::kUsage, u);
    return w.U(W::kInput, 0x00).End().bytes;
}

// 64 collections of about 1 KB each (a virtual device's 64 KB; hidraw
// stops at 4 KB): each one value field of `usages` single usages.
inline Bytes SixtyFourCollections(std::uint32_t usages) {
    W w;
    for (int c = 0; c < 64; ++c) {
        w.Application().S(W::kLogicalMin, 0).S(W::kLogicalMax, 0x7F).U(W::kReportSize, 8).U(W::kReportCount, usages);
        for (std::uint32_t u = 0; u < usages; ++u) w.U(W::kUsage, 0x100 + u);
        w.U(W::kInput, 0x02).End();
    }
    return w.bytes;
}

// `items` value ranges of 12,288 usages each, two of each report type (a
// type's data indices stop at 65,535): five stay within the budget of a
// device (65,536 usage descriptors), a sixth passes it.
inline Bytes UsageBudget(int items) {
    W w;
    w.Application().S(W::kLogicalMin, 0).S(W::kLogicalMax, 3).U(W::kReportSize, 2).U(W::kReportCount, kKernelMaxUsages);
    for (int i = 0; i < items; ++i)
        w.U(W::kUsageMin, 0).U(W::kUsageMax, kKernelMaxUsages - 1).U(W::kMainOf[i % 3], 0x02);
    return w.End().bytes;
}

inline Bytes ReportCountPastTheKernel() {
    return W{}
        .Application()
        .U(W::kReportSize, 1)
        .U(W::kReportCount, kKernelMaxUsages + 1)
        .U(W::kUsage, 0x30)
        .U(W::kInput, 0x02)
        .End()
        .bytes;
}

}  // namespace hostile

// One of each kind of hostile descriptor, at the kernel's limits.
inline std::vector<HostileCase> HostileCases() {
    using namespace hostile;
    return {
        // Taken: each range keeps only the one usage its field takes.
        {"value ranges of all of page 1, 64 collections x 3 report types", ValueRanges(64, 1), ""},
        {"value ranges of all of page 1 at report count 12288, 64 collections", ValueRanges(64, kKernelMaxUsages),
         "too large"},
        {"button arrays of report size 0, 4 KB", ButtonArrays(0, kHidrawDescriptorBytes, 1), ""},
        {"button arrays with no report size, two fields", ButtonArrays(-1, 27, 1), ""},
        {"button arrays of report size 0 in three report types, 4 KB", ButtonArrays(0, kHidrawDescriptorBytes, 3), ""},
        {"12288 variable buttons", VariableButtons(), ""},
        {"an array of 12288 byte slots", WideArray(8), ""},
        {"an array of 12288 16-bit slots", WideArray(16), ""},
        {"an array of 12288 slots and 1024 usage items", ArrayOfManyUsageItems(1024), ""},
        {"64 collections of 330 values, 64 KB", SixtyFourCollections(330), ""},
        {"value ranges of 61440 usage descriptors", UsageBudget(5), ""},
        {"value ranges past 65536 usage descriptors", UsageBudget(6), "too large"},
        {"report count 12289", ReportCountPastTheKernel(), "report count above 12288"},
    };
}

}  // namespace hidtest
