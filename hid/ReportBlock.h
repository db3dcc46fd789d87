// The allocation of one report: the Report object, the count of its bytes'
// holders, then the bytes, in one block that operator delete gives back.
// Inline here, so that Read makes its report without a call.
#pragma once

#include <hidport/HidDevice.h>

#include "DeviceResources.h"
#include "FieldRules.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace hidport::detail {

// The references to one report's allocation, just before its bytes: the
// report made in it (its memory, and its bytes while it holds them), and
// every other report assigned those bytes. Aligned as operator new aligns,
// so the bytes are too.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Holders {
    std::atomic<std::size_t> count{1};
    // Where the report's delete gives the block when it is the last holder:
    // its device's kept block (set by ~Report), or null to free it. The other
    // holders always free it, since the device of the report made in it may
    // be gone by then.
    SpareReportBlock* spare = nullptr;
};

// Where the bytes start in a report's allocation: after the report, then
// the count.
constexpr std::size_t kHoldersAt =
    (sizeof(HidDevice::Report) + alignof(Holders) - 1) / alignof(Holders) * alignof(Holders);
constexpr std::size_t kBytesAt = kHoldersAt + sizeof(Holders);

inline Holders& HoldersOf(unsigned char* bytes) { return *(reinterpret_cast<Holders*>(bytes) - 1); }

}  // namespace hidport::detail

inline HidDevice::Report* HidDevice::Report::Create(HidDevice* owner, HIDP_REPORT_TYPE reportType, bool zeroed) {
    using namespace hidport::detail;
    // A report of the input length takes the block the device kept, when
    // there is one.
    const unsigned int length = ReportByteLength(owner->caps, reportType);
    void* kept = length == owner->caps.InputReportByteLength ? owner->resources->spareReport.Take() : nullptr;
    unsigned char* block = static_cast<unsigned char*>(kept != nullptr ? kept : ::operator new(kBytesAt + length));
    new (block + kHoldersAt) Holders;
    return ::new (block) Report(owner, reportType, length, zeroed);
}

inline HidDevice::Report::Report(HidDevice* owner, HIDP_REPORT_TYPE reportType, unsigned int byteLength,
                                 bool zeroed) noexcept
    : device(owner),
      buffer(OwnBytes()),
      length(byteLength),
      usages(reportType == HidP_Input    ? &owner->inputUsages
             : reportType == HidP_Output ? &owner->outputUsages
                                         : &owner->featureUsages),
      type(reportType) {
    if (zeroed) {
        std::memset(buffer, 0, length);
    }
}

inline unsigned char* HidDevice::Report::OwnBytes() const {
    return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(this)) + hidport::detail::kBytesAt;
}
