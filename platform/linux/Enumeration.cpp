// Device installation services over the hidraw nodes and the virtual devices:
// a device information set is a snapshot of their interface paths.
#include "Backends.h"

#include <cstddef>
#include <cstring>

namespace hidport::linuxhid {
namespace {

// The HID device interface class.
constexpr GUID kHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The HID device setup class, for SP_DEVINFO_DATA.
constexpr GUID kHidClassGuid = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
constexpr DWORD kInterfaceActive = 0x00000001;  // SPINT_ACTIVE

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// A position in `paths` is what ties the calls together: the enumeration hands it out in Reserved
// and the detail call reads it back. The list is not changed after SetupDiGetClassDevsA fills it,
// so a position keeps its meaning as long as the set exists, even when devices come and go.
struct DeviceInfoSet : Object {
    DeviceInfoSet() : Object(Kind::DeviceInfoSet) {}
    static bool Is(const Object& object) { return object.kind == Kind::DeviceInfoSet; }
    std::vector<std::string> paths;
    EnumerationFault fault;
};

}  // namespace
}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

void WINAPI HidD_GetHidGuid(LPGUID hidGuid) {
    if (hidGuid) {
        *hidGuid = kHidGuid;
    }
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    if (classGuid == nullptr || !(flags & DIGCF_DEVICEINTERFACE)) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    // Only HID interfaces exist here; every other class is empty.
    if (SameGuid(*classGuid, kHidGuid)) {
        // Hidraw nodes come before virtual devices, which fixes the member indexes. Another class
        // still gets a valid set, whose enumeration ends at once with ERROR_NO_MORE_ITEMS.
        ListHidrawPaths(set->paths);
        ListVirtualPaths(set->paths);
    }
    // Copied once here, so a fault changed later does not affect a set already made.
    set->fault = CurrentEnumerationFault();
    return InsertHandle(std::move(set));
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfo, const GUID* interfaceClassGuid,
                                        DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    auto set = Lookup<DeviceInfoSet>(handle);
    if (!set) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (deviceInfo != nullptr) {
        return Fail(ERROR_NOT_SUPPORTED);  // interfaces of one device element: not kept here
    }
    if (interfaceClassGuid == nullptr || interfaceData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // The set does not record the class it was made for, so the class is compared again; one other
    // than HID finds no members.
    const bool hid = SameGuid(*interfaceClassGuid, kHidGuid);
    const std::size_t count = hid ? set->paths.size() : 0;
    // The fault replaces an existing member only. With 3 paths and a fault at index 1, members 0
    // and 2 succeed and 1 fails; a fault at index 3 is never reported, and the caller gets the
    // normal end of the list.
    if (set->fault.error != ERROR_SUCCESS && memberIndex == set->fault.index && memberIndex < count) {
        return Fail(set->fault.error);
    }
    if (memberIndex >= count) {
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    interfaceData->InterfaceClassGuid = kHidGuid;
    interfaceData->Flags = kInterfaceActive;
    interfaceData->Reserved = memberIndex;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             LPDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo) {
    auto set = Lookup<DeviceInfoSet>(handle);
    if (!set) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Reserved comes back through the caller's structure, so it is checked against this set before
    // it is used as an index.
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        interfaceData->Reserved >= set->paths.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD index = static_cast<DWORD>(interfaceData->Reserved);
    const std::string& path = set->paths[index];
    // The size runs from the start of the structure to the path's NUL: for "/dev/hidraw0", 12
    // characters, it is the offset of DevicePath plus 13.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    // Written before the buffer is checked, so that a first call with no buffer and size 0 learns
    // the size although it fails with ERROR_INSUFFICIENT_BUFFER. The caller then allocates that
    // much and calls again.
    if (requiredSize) {
        *requiredSize = needed;
    }
    if (detail == nullptr) {
        return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    }
    // cbSize is the size of the declared structure, not of the allocation, which detailSize gives.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (detailSize < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Checked before the path is copied: a wrong cbSize here fails the call with the detail buffer
    // untouched.
    if (deviceInfo != nullptr) {
        if (deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return Fail(ERROR_INVALID_USER_BUFFER);
        }
        deviceInfo->ClassGuid = kHidClassGuid;
        // Counted from 1, so the first device does not get instance 0.
        deviceInfo->DevInst = index + 1;
        deviceInfo->Reserved = index;
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    // Interface data taken from the set is of no use afterwards, as the detail call must first
    // find the set by its handle.
    return TakeHandle<DeviceInfoSet>(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
