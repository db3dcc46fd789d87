#include "FuzzOne.h"

#include <hidport/HidDevice.h>

#include "linux/VirtualDevice.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace hidport::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bounds that keep one case fast on descriptors with thousands of usages.
constexpr std::size_t kMaxUsagesPerType = 64;
constexpr int kReadTimeoutMs = 20;

// The report IDs of a collection's usages of one type.
std::set<unsigned> ReportIdsOf(const std::vector<const Usage*>& usages) {
    std::set<unsigned> ids;
    for (const Usage* u : usages) ids.insert(u->ReportId());
    return ids;
}

class DeviceCase {
public:
    DeviceCase(HidDevice& device, const Bytes& report) : device_(device), report_(report) {}

    std::string Run(linuxhid::VirtualDevice& virt) {
        for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
            std::vector<const Usage*> usages;
            device_.GetUsageList(type, usages);
            if (usages.size() > kMaxUsagesPerType) usages.resize(kMaxUsagesPerType);
            for (unsigned id : ReportIdsOf(usages)) {
                std::unique_ptr<HidDevice::Report> r(Make(virt, type, static_cast<std::uint8_t>(id)));
                if (!r) continue;
                std::string broken = Routines(*r, usages);
                if (!broken.empty()) return broken;
            }
        }
        return {};
    }

private:
    // A report of the type that holds the fuzzed bytes where the device
    // model lets them in: an input report as it arrives, a feature report
    // as the device answers it; an output report starts zeroed.
    HidDevice::Report* Make(linuxhid::VirtualDevice& virt, HIDP_REPORT_TYPE type, std::uint8_t id) {
        Bytes wire = report_;
        if (id != 0) wire.insert(wire.begin(), id);
        switch (type) {
            case HidP_Input:
                if (wire.empty() || !device_.Connect()) return nullptr;
                virt.FeedInput(wire);
                return device_.Read(kReadTimeoutMs);
            case HidP_Feature: {
                if (id == 0) wire.insert(wire.begin(), 0);
                virt.SetFeatureReport(wire);
                HidDevice::Report* r = device_.CreateFeatureReport(id);
                device_.GetFeature(r);
                return r;
            }
            default: return device_.CreateOutputReport();
        }
    }

    // Every report routine on every usage; the usage lists, which answer for
    // a page, once per page and report ID.
    std::string Routines(HidDevice::Report& r, const std::vector<const Usage*>& usages) {
        std::set<std::pair<unsigned, unsigned>> listed;
        for (const Usage* u : usages) {
            unsigned long value = 0;
            if (r.GetValue(u, value)) r.SetValue(u, value);
            r.SetValue(u, value ^ 0x5A5A5A5Au);
            std::vector<unsigned char> array(std::size_t(u->DataSize()) + 1);
            unsigned short size = static_cast<unsigned short>(array.size());
            r.GetValueArray(u, array.data(), size);
            r.SetValueArray(u, array.data(), size);
            if (!u->IsButton() || !listed.insert({u->UsagePage(), u->ReportId()}).second) continue;
            std::vector<unsigned short> on;
            if (r.GetUsages(u, on) && on.size() > u->NumUsages()) return "GetUsages listed more than NumUsages";
            const std::vector<unsigned short> change = {u->UsageMin(), u->UsageMax(), u->UsageMin()};
            r.SetUsages(u, change);
            r.UnsetUsages(u, on);
            r.SetUsages(u, on);
            r.ClearUsages(u);
        }
        return {};
    }

    HidDevice& device_;
    const Bytes& report_;
};

}  // namespace

std::string FuzzDevice(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    const std::size_t length = std::min<std::size_t>(data[0] | std::size_t(data[1]) << 8, size - 2);
    const Bytes descriptor(data + 2, data + 2 + length);
    const Bytes report(data + 2 + length, data + size);
    std::unique_ptr<linuxhid::VirtualDevice> virt;
    try {
        virt = std::make_unique<linuxhid::VirtualDevice>(descriptor, 0x1209, 0x0001, 0x0100);
    } catch (const std::invalid_argument&) {
        return {};  // refused by the parser, as the kernel refuses such a device
    }
    for (std::string path : virt->Paths()) {
        HidDevice device(path);
        std::string broken = DeviceCase(device, report).Run(*virt);
        if (!broken.empty()) return broken;
    }
    return {};
}

}  // namespace hidport::fuzz
