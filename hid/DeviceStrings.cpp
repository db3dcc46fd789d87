// What a device says of itself beyond its capabilities: its strings and its
// report descriptor. Each is asked afresh on a query handle.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"

#include <algorithm>
#include <vector>

namespace {

using hidport::detail::ScopedHandle;

// Room for the longest strings devices carry (USB's are at most 126
// characters, Bluetooth names 248 bytes), within the 4093 bytes the
// platform takes at most.
constexpr std::size_t kStringCapacity = 1024;

// One string query (HidD_GetProductString and its siblings) as UTF-8.
template <typename Query>
std::string DeviceString(const std::string& path, Query query) {
    const ScopedHandle handle(hidport::detail::OpenQueryHandle(path));
    if (!handle.IsOpen()) {
        return {};
    }
    // The last character stays 0, so the text is terminated whatever the
    // platform wrote.
    std::vector<WCHAR> wide(kStringCapacity, 0);
    if (!query(handle.Get(), wide.data(), static_cast<ULONG>((wide.size() - 1) * sizeof(WCHAR)))) {
        return {};
    }
    const int length = static_cast<int>(std::find(wide.begin(), wide.end(), WCHAR(0)) - wide.begin());
    if (length == 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], size, nullptr, nullptr) != size) {
        return {};
    }
    return text;
}

}  // namespace

std::string HidDevice::Manufacturer() const { return DeviceString(path, HidD_GetManufacturerString); }

std::string HidDevice::Product() const { return DeviceString(path, HidD_GetProductString); }

std::string HidDevice::SerialNumber() const { return DeviceString(path, HidD_GetSerialNumberString); }

std::vector<unsigned char> HidDevice::ReportDescriptor() const {
    const ScopedHandle handle(hidport::detail::OpenQueryHandle(path));
    std::vector<unsigned char> descriptor;
    if (!handle.IsOpen() || !hidport::platform::ReportDescriptor(handle.Get(), preparsedData, descriptor)) {
        return {};
    }
    return descriptor;
}
