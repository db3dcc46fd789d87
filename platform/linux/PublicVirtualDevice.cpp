// The public virtual device: the library's own virtual device behind a
// stable interface, without its fault injection.
#include <hidport/testing/VirtualDevice.h>

#include "VirtualDevice.h"

#include <stdexcept>

namespace hidport::testing {

struct VirtualDevice::Impl {
    linuxhid::VirtualDevice device;
};

VirtualDevice::VirtualDevice(const std::vector<unsigned char>& descriptor, unsigned short vendorId,
                             unsigned short productId, unsigned short version,
                             const std::string& name)
    : impl(new Impl{linuxhid::VirtualDevice(descriptor, vendorId, productId, version, name)}) {}

VirtualDevice::~VirtualDevice() = default;

const std::vector<std::string>& VirtualDevice::Paths() const {
    return impl->device.Paths();
}

bool VirtualDevice::FeedInput(const std::vector<unsigned char>& report) {
    if (report.empty()) {
        throw std::invalid_argument("virtual device: an input report needs at least one byte");
    }
    return impl->device.FeedInput(report);
}

bool VirtualDevice::TakeOutput(std::vector<unsigned char>& report, int timeoutMs) {
    return impl->device.TakeOutput(report, timeoutMs);
}

void VirtualDevice::SetFeatureReport(const std::vector<unsigned char>& report) {
    impl->device.SetFeatureReport(report);
}

bool VirtualDevice::TakeFeatureSet(std::vector<unsigned char>& report) {
    return impl->device.TakeFeatureSet(report);
}

void VirtualDevice::Unplug() {
    impl->device.Unplug();
}

}  // namespace hidport::testing
