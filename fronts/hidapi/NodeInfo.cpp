#include "NodeInfo.h"

#include <hidport/HidDevice.h>

#include <sys/stat.h>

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

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

std::string NodeOrder(const std::string& nodePath) {
    const std::string name = HidrawName(nodePath);
    return name.empty() ? std::string() : RealPath("/sys/class/hidraw/" + name);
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
