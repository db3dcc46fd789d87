// Cost as the work grows: HidDevice construction for descriptors that grow
// along one dimension. Value ranges are the case to watch: the device model
// keeps one descriptor per usage of a range, so a few bytes of descriptor
// make 65536 descriptors.
#include "DeviceCost.h"

#include "linux/VirtualDevice.h"

#include <stdexcept>

namespace hidport::bench {
namespace {

// One value range over N usages (0..N-1), report count 1.
void BM_ConstructValueRange(benchmark::State& state) {
    const auto usages = static_cast<unsigned>(state.range(0));
    BenchConstruction(state, ValueRangesDescriptor(1, usages - 1));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConstructValueRange)->RangeMultiplier(16)->Range(1, 65536)->Complexity()->Unit(benchmark::kMicrosecond);

// One collection with a range of 0..0xFFFF in each of the first N report
// types (input, output, feature): the most one HidDevice can be made to hold.
void BM_ConstructFullRanges(benchmark::State& state) {
    BenchConstruction(state, FullRangesDescriptor(1, static_cast<unsigned>(state.range(0))));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConstructFullRanges)->DenseRange(1, 3)->Complexity()->Unit(benchmark::kMillisecond);

// The most such collections the parser accepts (it limits the number of
// top-level collections) in a descriptor the kernel accepts.
unsigned MostFullRangeCollections() {
    unsigned accepted = 0, refused = MaxFullRangeCollectionsWithin(kKernelDescriptorLimit) + 1;
    while (refused - accepted > 1) {
        const unsigned middle = accepted + (refused - accepted) / 2;
        try {
            linuxhid::VirtualDevice probe(FullRangesDescriptor(middle, 3), 0x1209, 0xB001, 0x0100);
            accepted = middle;
        } catch (const std::invalid_argument&) {
            refused = middle;
        }
    }
    return accepted;
}

// The most one device on hidraw can make a program that constructs every
// path of it hold (one iteration constructs them all).
void BM_ConstructKernelWorstCase(benchmark::State& state) {
    BenchConstruction(state, FullRangesDescriptor(MostFullRangeCollections(), 3));
}
BENCHMARK(BM_ConstructKernelWorstCase)->Iterations(3)->Unit(benchmark::kMillisecond);

// N single values, one main item each.
void BM_ConstructSingleValues(benchmark::State& state) {
    BenchConstruction(state, SingleValuesDescriptor(static_cast<unsigned>(state.range(0))));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConstructSingleValues)->RangeMultiplier(8)->Range(1, 4096)->Complexity()->Unit(benchmark::kMicrosecond);

// N buttons, one main item each.
void BM_ConstructButtonItems(benchmark::State& state) {
    BenchConstruction(state, ButtonItemsDescriptor(static_cast<unsigned>(state.range(0))));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConstructButtonItems)->RangeMultiplier(8)->Range(1, 4096)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hidport::bench
