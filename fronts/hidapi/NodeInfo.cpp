#include "NodeInfo.h"

#include <hidport/HidDevice.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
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

}  // namespace

// /sys/class/hidraw/hidrawN links to the node's place under /sys/devices,
// always by a path relative to the class folder: one readlink gives a key
// that sorts as the whole sysfs path does.
std::string NodeOrder(const std::string& nodePath) {
    const std::string name = HidrawName(nodePath);
    if (name.empty()) {
        return {};
    }
    char target[PATH_MAX];
    const ssize_t size = readlink(("/sys/class/hidraw/" + name).c_str(), target, sizeof target);
    return size > 0 && static_cast<std::size_t>(size) < sizeof target ? std::string(target, size) : std::string();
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
