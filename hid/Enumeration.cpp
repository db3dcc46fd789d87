// Device enumeration: the interface paths of the present HID devices, in the
// order the device installation services list them.
#include <hidport/HidDevice.h>

#include "Platform.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// An index whose enumeration fails with another error than the end of the
// list is skipped. After this many such failures in a row the platform is
// taken to be broken and the enumeration ends with false, so that it ends
// even when the end of the list is never reported.
constexpr unsigned int kMaxConsecutiveEnumerationFailures = 64;

// Destroys the device information set on every way out.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO s) : set(s) {}
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    ~DeviceInfoSet() {
        if (IsValid()) {
            SetupDiDestroyDeviceInfoList(set);
        }
    }
    bool IsValid() const { return set != nullptr && set != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return set; }

private:
    HDEVINFO set;
};

// The path of one interface, appended to `paths`; false when its detail
// record cannot be had.
bool AppendPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData, std::vector<std::string>& paths) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr);
    // A size that leaves no room for the record's fixed part is a failed query.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[required]);
    if (!buffer) {
        return false;
    }
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, required, &required, nullptr)) {
        return false;
    }
    // The path ends at its zero or, failing one, at the end of the buffer.
    const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const char* path = detail->DevicePath;
    paths.emplace_back(path, strnlen(path, room));
    return true;
}

}  // namespace

bool HidDevice::DevicePaths(std::vector<std::string>& paths) {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    const DeviceInfoSet set(SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.IsValid()) {
        return false;
    }
    SP_DEVICE_INTERFACE_DATA interfaceData;
    std::memset(&interfaceData, 0, sizeof(interfaceData));
    interfaceData.cbSize = sizeof(interfaceData);

    unsigned int failuresInARow = 0;
    for (DWORD index = 0;; ++index) {
        if (!SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &hidClass, index, &interfaceData)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                return true;
            }
            if (++failuresInARow == kMaxConsecutiveEnumerationFailures) {
                return false;
            }
            continue;
        }
        failuresInARow = 0;
        if (!AppendPath(set.Get(), interfaceData, paths)) {
            return false;
        }
    }
}
