// Reports and field access: one report buffer, its fields read and written
// through the HID parser with the device's preparsed data.
#include <hidport/HidDevice.h>

#include "Backend.h"
#include "FieldRules.h"
#include "ReportBlock.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace {

// At least one element, so the parser always gets a real buffer, also for a
// size or count of 0 (which is still what it is told).
template <typename T>
std::vector<T> Scratch(std::size_t n) {
    return std::vector<T>(std::max<std::size_t>(n, 1));
}

using hidport::detail::HoldersOf;
using hidport::detail::kBytesAt;

void Hold(unsigned char* bytes) { HoldersOf(bytes).count.fetch_add(1, std::memory_order_relaxed); }

// Lets go of one reference to `bytes`; true when it was the last, which then
// has the block to itself.
bool LetGo(unsigned char* bytes) {
    // The last reference needs no read-modify-write: no report can take the
    // bytes up meanwhile, since it would have to be assigned from the one
    // letting go.
    std::atomic<std::size_t>& count = HoldersOf(bytes).count;
    return count.load(std::memory_order_acquire) == 1 || count.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Another report's bytes: they go with their last holder.
void Release(unsigned char* bytes) {
    if (LetGo(bytes)) {
        HoldersOf(bytes).~Holders();
        ::operator delete(bytes - kBytesAt);
    }
}

}  // namespace

void HidDevice::Report::operator delete(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    unsigned char* bytes = static_cast<unsigned char*>(p) + kBytesAt;
    if (LetGo(bytes)) {
        hidport::detail::SpareReportBlock* spare = HoldersOf(bytes).spare;
        HoldersOf(bytes).~Holders();
        if (spare != nullptr) {
            spare->Keep(p);
        } else {
            ::operator delete(p);
        }
    }
}

// A report's own bytes are held by its allocation's first reference, which
// operator delete lets go; other bytes, by a reference of their own. A block
// of the device's input length is for the device to keep, once free (a report
// holding its own bytes has their length, so the block is that long).
HidDevice::Report::~Report() {
    if (buffer != OwnBytes()) {
        Release(buffer);
    } else if (length == device->caps.InputReportByteLength) {
        HoldersOf(buffer).spare = &device->resources->spareReport;
    }
    buffer = nullptr;
}

HidDevice::Report& HidDevice::Report::operator=(const Report& other) {
    // Hold first, so that assigning a report to itself keeps its bytes.
    if (other.buffer != OwnBytes()) {
        Hold(other.buffer);
    }
    if (buffer != OwnBytes()) {
        Release(buffer);  // the previous bytes go with their last holder
    }
    device = other.device;
    buffer = other.buffer;
    length = other.length;
    usages = other.usages;
    type = other.type;
    return *this;
}

HidDevice::Report* HidDevice::CreateOutputReport() { return Report::Create(this, HidP_Output); }

char* HidDevice::Report::ParserBuffer() const { return reinterpret_cast<char*>(buffer); }

PHIDP_PREPARSED_DATA HidDevice::Report::Preparsed() const { return device->preparsedData; }

bool HidDevice::Report::GetValue(const Usage* u, unsigned long& value) const {
    if (u == nullptr) {
        return false;
    }
    ULONG v = 0;
    if (HidP_GetUsageValue(type, u->UsagePage(), 0, u->GetUsage(), &v, Preparsed(), ParserBuffer(), length) !=
        HIDP_STATUS_SUCCESS) {
        return false;
    }
    value = v;
    return true;
}

bool HidDevice::Report::SetValue(const Usage* u, unsigned long value) {
    // The parser takes 32 bits; a wider value is refused rather than cut.
    if (u == nullptr || value > std::numeric_limits<ULONG>::max()) {
        return false;
    }
    return HidP_SetUsageValue(type, u->UsagePage(), 0, u->GetUsage(), static_cast<ULONG>(value), Preparsed(),
                              ParserBuffer(), length) == HIDP_STATUS_SUCCESS;
}

bool HidDevice::Report::GetValueArray(const Usage* u, void* data, unsigned short& size) const {
    if (u == nullptr || (data == nullptr && size != 0)) {
        return false;
    }
    const unsigned short n = u->DataSize();
    std::vector<char> array = Scratch<char>(n);
    if (HidP_GetUsageValueArray(type, u->UsagePage(), 0, u->GetUsage(), array.data(), n, Preparsed(), ParserBuffer(),
                                length) != HIDP_STATUS_SUCCESS) {
        return false;
    }
    if (n < size) {
        size = n;
    }
    if (size != 0) {
        std::memcpy(data, array.data(), size);
    }
    return true;
}

bool HidDevice::Report::SetValueArray(const Usage* u, void* data, unsigned short size) {
    if (u == nullptr || (data == nullptr && size != 0)) {
        return false;
    }
    const unsigned short n = u->DataSize();
    std::vector<char> array = Scratch<char>(n);
    if (const unsigned short copied = std::min(size, n); copied != 0) {
        std::memcpy(array.data(), data, copied);
    }
    return HidP_SetUsageValueArray(type, u->UsagePage(), 0, u->GetUsage(), array.data(), n, Preparsed(), ParserBuffer(),
                                   length) == HIDP_STATUS_SUCCESS;
}

bool HidDevice::Report::GetUsages(const Usage* u, std::vector<unsigned short>& numbers) const {
    if (u == nullptr) {
        return false;
    }
    const ULONG capacity = u->NumUsages();
    std::vector<USAGE> on = Scratch<USAGE>(capacity);
    ULONG count = capacity;
    if (HidP_GetUsages(type, u->UsagePage(), 0, on.data(), &count, Preparsed(), ParserBuffer(), length) !=
        HIDP_STATUS_SUCCESS) {
        return false;
    }
    numbers.insert(numbers.end(), on.begin(), on.begin() + std::min(count, capacity));
    return true;
}

bool HidDevice::Report::SetUsages(const Usage* u, const std::vector<unsigned short>& numbers) {
    return ChangeUsages(HidP_SetUsages, u, numbers);
}

bool HidDevice::Report::UnsetUsages(const Usage* u, const std::vector<unsigned short>& numbers) {
    return ChangeUsages(HidP_UnsetUsages, u, numbers);
}

// SetUsages and UnsetUsages: the numbers in a scratch array, and their count.
template <typename ParserCall>
bool HidDevice::Report::ChangeUsages(ParserCall call, const Usage* u, const std::vector<unsigned short>& numbers) {
    if (u == nullptr || numbers.size() > std::numeric_limits<ULONG>::max()) {
        return false;
    }
    std::vector<USAGE> array = Scratch<USAGE>(numbers.size());
    std::copy(numbers.begin(), numbers.end(), array.begin());
    ULONG count = static_cast<ULONG>(numbers.size());
    return call(type, u->UsagePage(), 0, array.data(), &count, Preparsed(), ParserBuffer(), length) ==
           HIDP_STATUS_SUCCESS;
}

bool HidDevice::Report::ClearUsages(const Usage* u) {
    std::vector<unsigned short> on;
    if (!GetUsages(u, on)) {
        return false;
    }
    return on.empty() || UnsetUsages(u, on);
}

void HidDevice::Report::GetUsageList(std::vector<const Usage*>& list) {
    if (usages != nullptr) {
        list.insert(list.end(), usages->begin(), usages->end());
    }
}

bool HidDevice::Report::GetSignedValue(const Usage* u, long& value) const {
    unsigned long raw = 0;
    if (!GetValue(u, raw)) {
        return false;
    }
    value = hidport::detail::SignedFieldValue(raw, u->BitSize(), u->LogicalMin());
    return true;
}

bool HidDevice::Report::GetScaledValue(const Usage* u, long& value) const {
    if (u == nullptr) {
        return false;
    }
    LONG v = 0;
    if (HidP_GetScaledUsageValue(type, u->UsagePage(), 0, u->GetUsage(), &v, Preparsed(), ParserBuffer(), length) !=
        HIDP_STATUS_SUCCESS) {
        return false;
    }
    value = v;
    return true;
}

bool HidDevice::Report::SetScaledValue(const Usage* u, long value) {
    if (u == nullptr) {
        return false;
    }
    // The parser writes a field's null state for a value out of range; here
    // such a value is refused, so no value is lost without the caller knowing.
    const bool physical = u->PhysicalMin() != 0 || u->PhysicalMax() != 0;
    const long low = physical ? u->PhysicalMin() : u->LogicalMin();
    const long high = physical ? u->PhysicalMax() : u->LogicalMax();
    if (value < low || value > high) {
        return false;
    }
    return HidP_SetScaledUsageValue(type, u->UsagePage(), 0, u->GetUsage(), static_cast<LONG>(value), Preparsed(),
                                    ParserBuffer(), length) == HIDP_STATUS_SUCCESS;
}

const unsigned char* HidDevice::Report::Bytes() const { return buffer; }

unsigned int HidDevice::Report::Length() const { return length; }

HIDP_REPORT_TYPE HidDevice::Report::Type() const { return type; }

unsigned int HidDevice::Report::ReportId() const { return length > 0 ? buffer[0] : 0; }

bool HidDevice::Report::SetBytes(const unsigned char* data, unsigned int size) {
    if (size > length || (data == nullptr && size > 0)) {
        return false;
    }
    if (size > 0) {
        std::memmove(buffer, data, size);
    }
    std::memset(buffer + size, 0, length - size);
    return true;
}
