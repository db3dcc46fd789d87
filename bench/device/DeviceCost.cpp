#include "DeviceCost.h"

#include "CountingNew.h"

#include "linux/VirtualDevice.h"

#include <hidport/HidDevice.h>

#include <stdexcept>

namespace hidport::bench {
namespace {

std::size_t UsageCount(const HidDevice& device) {
    std::size_t count = 0;
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        std::vector<const Usage*> list;
        device.GetUsageList(type, list);
        count += list.size();
    }
    return count;
}

}  // namespace

std::unique_ptr<linuxhid::VirtualDevice> MakeVirtualDevice(benchmark::State& state, const Bytes& descriptor) {
    try {
        return std::make_unique<linuxhid::VirtualDevice>(descriptor, 0x1209, 0xB001, 0x0100);
    } catch (const std::invalid_argument& refused) {
        state.SkipWithError(refused.what());
        return nullptr;
    }
}

void BenchConstruction(benchmark::State& state, const Bytes& descriptor) {
    const auto device = MakeVirtualDevice(state, descriptor);
    if (!device) {
        return;
    }
    std::vector<std::string> paths = device->Paths();
    for (auto _ : state) {
        for (std::string& path : paths) {
            HidDevice hid(path);
            benchmark::DoNotOptimize(hid);
        }
    }

    std::vector<std::unique_ptr<HidDevice>> held;
    held.reserve(paths.size());
    const std::size_t allocationsBefore = testsupport::AllocationsMade();
    const std::size_t bytesBefore = testsupport::BytesHeld();
    for (std::string& path : paths) {
        held.push_back(std::make_unique<HidDevice>(path));
    }
    const std::size_t allocations = testsupport::AllocationsMade() - allocationsBefore;
    const std::size_t heapHeld = testsupport::BytesHeld() - bytesBefore;
    std::size_t usages = 0;
    for (const auto& hid : held) {
        usages += UsageCount(*hid);
    }
    state.counters["collections"] = static_cast<double>(paths.size());
    state.counters["descriptor_B"] = static_cast<double>(descriptor.size());
    state.counters["usages"] = static_cast<double>(usages);
    state.counters["allocs"] = static_cast<double>(allocations);
    state.counters["heap_B"] = static_cast<double>(heapHeld);
    if (usages > 0) {
        state.counters["B_per_usage"] = static_cast<double>(heapHeld) / static_cast<double>(usages);
    }
}

}  // namespace hidport::bench
