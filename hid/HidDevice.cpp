// The device model: construction from a path, the three usage lists, copies.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"
#include "FieldRules.h"

#include <algorithm>
#include <utility>

namespace hidport::detail {

DeviceResources::~DeviceResources() {
    backend::FreePreparsed(preparsedData);
    preparsedData = nullptr;
    for (std::unique_ptr<Usage>& descriptor : descriptors) {
        descriptor.reset();
    }
    device.reset();
}

}  // namespace hidport::detail

HidDevice::HidDevice(const std::string& devicePath)
    : path(devicePath),
      preparsedData(nullptr),
      caps(),
      attributes(),
      resources(std::make_shared<hidport::detail::DeviceResources>()) {
    // `resources` owns everything from here on, so an exception below
    // releases what was acquired so far.
    hidport::detail::DeviceResources& r = *resources;
    hidport::backend::Description description;
    r.device = hidport::backend::Attach(path, description);
    r.preparsedData = description.preparsed;
    preparsedData = r.preparsedData;
    attributes = description.attributes;
    caps = description.caps;
    r.answersAsHid = description.answersAsHid;
    r.bus = description.bus;
    r.interfaceNumber = description.interfaceNumber;

    BuildUsageList(HidP_Input, caps.NumberInputButtonCaps, caps.NumberInputValueCaps, inputUsages);
    BuildUsageList(HidP_Output, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps, outputUsages);
    BuildUsageList(HidP_Feature, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps, featureUsages);
}

HidDevice::HidDevice(std::string& devicePath) : HidDevice(static_cast<const std::string&>(devicePath)) {}

// The buttons of one report type first, one descriptor per entry, then its
// values, value ranges expanded in place into one descriptor per usage. The
// walks use the counts from the caps; entries a query left unfilled stay zero.
void HidDevice::BuildUsageList(HIDP_REPORT_TYPE type, USHORT buttonCount, USHORT valueCount, UsageList& list) {
    std::vector<std::unique_ptr<Usage>>& owned = resources->descriptors;
    auto append = [&](std::unique_ptr<Usage> descriptor) {
        owned.push_back(std::move(descriptor));
        list.push_back(owned.back().get());
    };

    // At least one entry each, so that the queries get a real array.
    std::vector<HIDP_BUTTON_CAPS> buttons(std::max<USHORT>(buttonCount, 1));
    std::vector<HIDP_VALUE_CAPS> values(std::max<USHORT>(valueCount, 1));
    USHORT buttonsFilled = buttonCount;
    USHORT valuesFilled = valueCount;
    HidP_GetSpecificButtonCaps(type, 0, 0, 0, buttons.data(), &buttonsFilled, preparsedData);
    HidP_GetSpecificValueCaps(type, 0, 0, 0, values.data(), &valuesFilled, preparsedData);

    hidport::detail::MakeDescriptors(buttons.data(), buttonCount, values.data(), valueCount, preparsedData, append);
}

HidDevice::HidDevice(const HidDevice& other) = default;
// All or nothing: the copy is made first, and only a finished copy is
// swapped in (swaps do not throw); the target's previous share goes with the
// copy.
HidDevice& HidDevice::operator=(const HidDevice& other) {
    HidDevice copy(other);
    std::swap(path, copy.path);
    std::swap(preparsedData, copy.preparsedData);
    std::swap(caps, copy.caps);
    std::swap(attributes, copy.attributes);
    inputUsages.swap(copy.inputUsages);
    outputUsages.swap(copy.outputUsages);
    featureUsages.swap(copy.featureUsages);
    resources.swap(copy.resources);
    return *this;
}
HidDevice::~HidDevice() = default;

std::string HidDevice::Path() const { return path; }

bool HidDevice::Equals(const HidDevice& other) { return path == other.path; }

const HidDevice::UsageList* HidDevice::ListOf(HIDP_REPORT_TYPE type) const {
    switch (type) {
        case HidP_Input: return &inputUsages;
        case HidP_Output: return &outputUsages;
        case HidP_Feature: return &featureUsages;
    }
    return nullptr;
}

void HidDevice::GetUsageList(HIDP_REPORT_TYPE type, std::vector<const Usage*>& list) const {
    if (const UsageList* usages = ListOf(type)) {
        list.insert(list.end(), usages->begin(), usages->end());
    }
}

HIDP_CAPS HidDevice::Caps() const { return caps; }
unsigned short HidDevice::VendorId() const { return attributes.VendorID; }
unsigned short HidDevice::ProductId() const { return attributes.ProductID; }
unsigned short HidDevice::Version() const { return attributes.VersionNumber; }

HidDevice::Bus HidDevice::BusType() const {
    switch (resources->bus) {
        case hidport::backend::BusType::Usb: return Bus::Usb;
        case hidport::backend::BusType::Bluetooth: return Bus::Bluetooth;
        case hidport::backend::BusType::I2c: return Bus::I2c;
        case hidport::backend::BusType::Spi: return Bus::Spi;
        case hidport::backend::BusType::Virtual: return Bus::Virtual;
        case hidport::backend::BusType::Unknown: break;
    }
    return Bus::Unknown;
}
int HidDevice::InterfaceNumber() const { return resources->interfaceNumber; }
