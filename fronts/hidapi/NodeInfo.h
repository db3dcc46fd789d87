// What hidapi's calls need of a hidraw node beyond hidport's interface: its
// place in sysfs (hidapi lists nodes in the order of their sysfs paths,
// hidport by node number) and whether it is still there. The bus and USB
// interface come from HidDevice.
#pragma once

#include <string>

namespace hidport::hidapi {

// The key of hidapi's order (the node's sysfs path, as its class link names
// it); empty for a path that is no hidraw node (hidport's virtual devices)
// or one that is gone.
std::string NodeOrder(const std::string& nodePath);

// True for a path /dev/hidrawN (it may be gone).
bool IsHidrawNode(const std::string& nodePath);

// True when the node or hidport path still names a present device.
bool NodePresent(const std::string& nodePath);

}  // namespace hidport::hidapi
