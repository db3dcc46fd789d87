// What a device says of itself beyond its capabilities: its strings and its
// report descriptor. Each is asked afresh of the platform.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"

#include <vector>

std::string HidDevice::Manufacturer() const {
    return hidport::backend::String(path, hidport::backend::StringKind::Manufacturer);
}

std::string HidDevice::Product() const { return hidport::backend::String(path, hidport::backend::StringKind::Product); }

std::string HidDevice::SerialNumber() const {
    return hidport::backend::String(path, hidport::backend::StringKind::SerialNumber);
}

std::vector<unsigned char> HidDevice::ReportDescriptor() const {
    std::vector<unsigned char> descriptor;
    if (!hidport::backend::ReportDescriptor(path, preparsedData, descriptor)) {
        return {};
    }
    return descriptor;
}
