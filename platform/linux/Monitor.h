// The Linux interface monitor (Monitor.cpp): the kernel's uevents for hidraw
// nodes, and the virtual devices of this process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hidport::linuxhid {

// Tells every open monitor that these virtual interface paths arrived or
// went. Called by the virtual devices as they are made and removed.
void AnnounceVirtualInterfaces(bool arrived, const std::vector<std::string>& paths);

// The receive buffer monitors opened from now on ask for, in bytes (0: the
// default), so that a test can make the kernel's queue overflow.
void SetUeventBufferForTesting(int bytes);

}  // namespace hidport::linuxhid
