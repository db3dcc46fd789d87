// Report descriptors for the device benchmarks: a boot keyboard for the
// transfers, generated descriptors that grow along one dimension, and the
// real devices' descriptors of the conformance corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hidport::bench {

using Bytes = std::vector<std::uint8_t>;

// A boot keyboard, unnumbered: an 8-byte input report (modifiers, a reserved
// byte, six key slots) and a 1-byte output report (five LEDs, padding).
Bytes KeyboardDescriptor();
// One input report of that keyboard as it comes off the wire; `sequence`
// varies the key bytes.
Bytes KeyboardInput(unsigned sequence);

// One application collection holding `ranges` input value ranges, each over
// the usages 0..usageMax with report count 1 and 8 bits. The device model
// keeps one descriptor per usage of every range.
Bytes ValueRangesDescriptor(unsigned ranges, unsigned usageMax);
// `collections` application collections, each with one value range over
// 0..0xFFFF (report count 1) in each of the first `types` report types
// (input, output, feature): the most descriptors one collection can give.
Bytes FullRangesDescriptor(unsigned collections, unsigned types);
// `count` single input values, one main item each.
Bytes SingleValuesDescriptor(unsigned count);
// `count` buttons, one main item of one button each.
Bytes ButtonItemsDescriptor(unsigned count);

// The largest report descriptor the kernel takes from a device (uhid and
// hidraw both stop at 4096 bytes).
constexpr std::size_t kKernelDescriptorLimit = 4096;
// The most collections FullRangesDescriptor(N, 3) fits in `limit` bytes.
unsigned MaxFullRangeCollectionsWithin(std::size_t limit);

struct NamedDescriptor {
    std::string name;
    Bytes bytes;
};
// The descriptors of real devices in `dir`: files VVVV_PPPP_*.hex (hex bytes,
// '#' comments), sorted by name.
std::vector<NamedDescriptor> RealDeviceDescriptors(const std::string& dir);

}  // namespace hidport::bench
