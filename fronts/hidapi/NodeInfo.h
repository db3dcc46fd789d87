// What hidapi's entries say of a hidraw node beyond hidport's interface: the
// bus it is attached by, its USB interface number and its place in sysfs
// (hidapi lists nodes in the order of their sysfs paths), read from sysfs.
// Paths that are no hidraw node (hidport's virtual devices) have none.
#pragma once

#include <string>

namespace hidport::hidapi {

struct NodeInfo {
    int busType = 0;           // hid_bus_type
    int interfaceNumber = -1;  // -1 off USB
    std::string sysPath;       // empty for a path that is no hidraw node
    bool hasIds = false;       // the kernel's vendor and product IDs below were read
    unsigned short vendorId = 0;
    unsigned short productId = 0;
};

NodeInfo ReadNodeInfo(const std::string& nodePath);

// True for a path /dev/hidrawN (it may be gone).
bool IsHidrawNode(const std::string& nodePath);

// True when the node or hidport path still names a present device.
bool NodePresent(const std::string& nodePath);

}  // namespace hidport::hidapi
