// The hidraw nodes the kernel made for a device, found in sysfs: for the
// guest tests and the guest benchmarks (which link no hidport where they
// measure another library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hidport::kerneltest {

// Names of the hidraw nodes ("hidraw0", ...) of the devices with these IDs.
std::vector<std::string> HidrawNodes(std::uint16_t vendorId, std::uint16_t productId);

}  // namespace hidport::kerneltest
