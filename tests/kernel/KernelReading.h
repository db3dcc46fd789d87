// The kernel's own reading of a report descriptor and of the reports it
// decodes, as its HID debugfs files show them: `rdesc` (every field of every
// report: usages, logical range, size, count, bit offset, main item flags)
// and `events` (each input report's bytes, then one line per control the
// kernel decoded). Usages appear there by the kernel's names
// ("GenericDesktop.X", "Button.0001", "ff00.0001"), which the guest learns by
// showing the kernel descriptors of known usages (CalibrationDescriptor).
#pragma once

#include <hidport/PlatformTypes.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hidport::kerneltest {

struct KernelField {
    HIDP_REPORT_TYPE type = HidP_Input;
    unsigned reportId = 0;
    std::vector<std::string> usages;  // one name a slot (the kernel repeats the last)
    long logicalMin = 0;
    long logicalMax = 0;
    bool logicalShown = false;  // the kernel leaves the range out when minimum and maximum are equal
    unsigned size = 0;          // bits of one slot
    unsigned count = 0;         // slots
    unsigned offset = 0;        // bit offset after the report ID byte
    bool variable = false;
    bool constant = false;
    bool relative = false;
    bool nullState = false;
};

// The fields of `rdesc`, in the kernel's order (per report type and report,
// descriptor order). False when the text holds no field listing.
bool ParseKernelFields(const std::string& rdesc, std::vector<KernelField>& fields);

// One input report of `events`: its bytes and the (name, value) lines after it.
struct KernelEvent {
    std::vector<std::uint8_t> bytes;  // report ID first when numbered
    std::vector<std::pair<std::string, long>> controls;
};

// The complete reports and lines of `text`; a line cut short (the kernel's
// buffer of each reader is small, and drops what does not fit) is left out.
std::vector<KernelEvent> ParseKernelEvents(const std::string& text);

// The slot values of `field` in `payload` (the report's bytes after its ID
// byte, if any), as the kernel's field layout gives them: `size` bits at
// `offset + n * size`, sign-extended when the logical minimum is negative.
std::vector<long> SlotValues(const KernelField& field, const std::vector<std::uint8_t>& payload);

// A descriptor whose one input report holds, as one-bit variable fields, the
// usages (page, usage) of `usages` from `first` on, in that order (runs of
// consecutive usages as a Usage Minimum/Maximum pair), as many as fit the
// kernel's descriptor size limit; `taken` says how many. The kernel lists
// their names in that order.
std::vector<std::uint8_t> CalibrationDescriptor(const std::vector<std::pair<unsigned short, unsigned short>>& usages, std::size_t first,
                                                std::size_t& taken);

}  // namespace hidport::kerneltest
