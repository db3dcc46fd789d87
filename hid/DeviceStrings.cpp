// What a device says of itself beyond its capabilities: its strings and its
// report descriptor. Each is asked afresh of the platform.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"

#include <vector>

namespace {

// A string of a device that answered as HID at construction; empty for
// any other path, which names no interface to ask.
std::string StringOf(const hidport::detail::DeviceResources& resources, const std::string& path,
                     hidport::backend::StringKind kind) {
    return resources.answersAsHid ? hidport::backend::String(path, kind) : std::string();
}

}  // namespace

std::string HidDevice::Manufacturer() const {
    return StringOf(*resources, path, hidport::backend::StringKind::Manufacturer);
}

std::string HidDevice::Product() const { return StringOf(*resources, path, hidport::backend::StringKind::Product); }

std::string HidDevice::SerialNumber() const {
    return StringOf(*resources, path, hidport::backend::StringKind::SerialNumber);
}

std::vector<unsigned char> HidDevice::ReportDescriptor() const {
    std::vector<unsigned char> descriptor;
    if (!resources->answersAsHid || !hidport::backend::ReportDescriptor(path, preparsedData, descriptor)) {
        return {};
    }
    return descriptor;
}
