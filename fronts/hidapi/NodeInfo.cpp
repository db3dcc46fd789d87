#include "NodeInfo.h"

#include <hidport/HidDevice.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace hidport::hidapi {
namespace {

constexpr char kDevPrefix[] = "/dev/";

// The node's name ("hidraw3") for a path /dev/hidrawN, empty otherwise.
std::string HidrawName(const std::string& nodePath) {
    const std::size_t prefix = sizeof kDevPrefix - 1;
    if (nodePath.compare(0, prefix, kDevPrefix) != 0) {
        return {};
    }
    std::string name = nodePath.substr(prefix);
    if (name.compare(0, 6, "hidraw") != 0 || name.find('/') != std::string::npos || name.size() == 6) {
        return {};
    }
    return name;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The kernel's bus numbers (linux/input.h) as hidapi's bus types.
int BusType(unsigned bus) {
    switch (bus) {
        case 0x03: return 1;  // BUS_USB
        case 0x05: return 2;  // BUS_BLUETOOTH
        case 0x18: return 3;  // BUS_I2C
        case 0x1C: return 4;  // BUS_SPI
        default: return 0;
    }
}

}  // namespace

NodeInfo ReadNodeInfo(const std::string& nodePath) {
    NodeInfo info;
    const std::string name = HidrawName(nodePath);
    if (name.empty()) {
        return info;
    }
    const std::string classDir = "/sys/class/hidraw/" + name;
    info.sysPath = RealPath(classDir);
    std::ifstream uevent(classDir + "/device/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        unsigned bus = 0, vendor = 0, product = 0;
        if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
            info.busType = BusType(bus);
            info.hasIds = true;
            info.vendorId = static_cast<unsigned short>(vendor);
            info.productId = static_cast<unsigned short>(product);
        }
    }
    if (info.busType == 1) {
        // The HID device's parent is its USB interface.
        std::ifstream number(classDir + "/device/../bInterfaceNumber");
        unsigned value = 0;
        if (number >> std::hex >> value) {
            info.interfaceNumber = static_cast<int>(value);
        }
    }
    return info;
}

bool IsHidrawNode(const std::string& nodePath) { return !HidrawName(nodePath).empty(); }

bool NodePresent(const std::string& nodePath) {
    if (!HidrawName(nodePath).empty()) {
        struct stat node;
        return stat(nodePath.c_str(), &node) == 0 && S_ISCHR(node.st_mode);
    }
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    for (const std::string& path : paths) {
        if (path.compare(0, nodePath.size(), nodePath) == 0 &&
            (path.size() == nodePath.size() || path.compare(nodePath.size(), 4, "&col") == 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace hidport::hidapi
