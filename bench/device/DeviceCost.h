// Shared pieces of the host device benchmarks: virtual devices made from a
// descriptor, and the cost of constructing HidDevice objects on their paths.
#pragma once

#include "Descriptors.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace hidport::linuxhid {
class VirtualDevice;
}

namespace hidport::bench {

// A virtual device of `descriptor`; null, with the benchmark marked as
// failed, when the parser refuses the descriptor.
std::unique_ptr<linuxhid::VirtualDevice> MakeVirtualDevice(benchmark::State& state, const Bytes& descriptor);

// Times the construction of one HidDevice per top-level collection of
// `descriptor` (one iteration builds them all), then counts what one such
// construction costs: "usages" (descriptors in the three lists),
// "allocs" (operator new calls), "heap_B" (bytes the devices hold
// through operator new while they live) and "B_per_usage".
void BenchConstruction(benchmark::State& state, const Bytes& descriptor);

}  // namespace hidport::bench
