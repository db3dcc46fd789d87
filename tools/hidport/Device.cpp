#include "Device.h"

#include "Internals.h"

namespace hidport::tool {
namespace {

// The reason for a failed open of `path`, found by opening it once more with
// the same access and asking the platform why that fails.
[[noreturn]] void ExplainOpenFailure(const std::string& path, bool read, bool write, const std::string& fallback) {
    const OpenDiagnosis diagnosis = DiagnoseOpen(path, read, write);
    switch (diagnosis.problem) {
        case OpenProblem::NotFound: throw Failure(path + ": no such device (see `hidport list`)");
        case OpenProblem::AccessDenied:
            throw Failure(path +
                          ": permission denied; grant it with a udev rule from `hidport udev-rule VID:PID` "
                          "(see " HIDPORT_GUIDE ") or run as root");
        case OpenProblem::Busy: throw Failure(path + ": the device is in use by another program");
        case OpenProblem::Other:
            throw Failure(path + ": cannot open the device (platform error " + std::to_string(diagnosis.error) + ")");
        case OpenProblem::None: break;
    }
    throw Failure(path + ": " + fallback);
}

}  // namespace

std::vector<std::string> CollectionPathsOf(const std::string& path) {
    std::vector<std::string> all, collections;
    HidDevice::DevicePaths(all);
    const std::string prefix = path + "&col";
    for (const std::string& each : all) {
        if (each == path) return {path};
        if (each.size() == prefix.size() + 2 && each.compare(0, prefix.size(), prefix) == 0)
            collections.push_back(each);
    }
    if (collections.empty()) return {path};
    return collections;
}

std::string CollectionName(const std::string& path) {
    const std::size_t at = path.rfind("&col");
    return at == std::string::npos ? std::string() : path.substr(at + 1);
}

bool IsReadable(const HidDevice& device) { return device.Caps().NumberLinkCollectionNodes != 0; }

std::unique_ptr<HidDevice> OpenDevice(const std::string& path) {
    std::string name = path;
    auto device = std::make_unique<HidDevice>(name);
    if (!IsReadable(*device)) ExplainOpenFailure(path, false, false, "cannot read the device's capabilities");
    return device;
}

void ConnectDevice(HidDevice& device) {
    if (device.Connect()) return;
    device.Disconnect();  // closes the handle that did open, if any
    const std::string path = device.Path();
    // Connect opens a read handle and a write handle; find the one that fails.
    if (DiagnoseOpen(path, true, false).problem != OpenProblem::None)
        ExplainOpenFailure(path, true, false, "cannot connect");
    ExplainOpenFailure(path, false, true, "cannot connect");
}

}  // namespace hidport::tool
