// The backend on the Windows HID stack: kernel files and events, overlapped
// transfers, the HID class library and the device installation services,
// called as the device model has always called them.
#include "Backend.h"

#include "Platform.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace hidport::backend {
namespace {

// Closes a handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    HANDLE Get() const { return handle; }
    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};

// A handle for queries only (access 0).
HANDLE OpenQueryHandle(const std::string& path) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Read and write access where the platform grants it; otherwise (Windows
// keeps keyboards and mice to itself) a query handle, on which Windows still
// answers report requests for many devices.
HANDLE OpenRequestHandle(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    return handle != INVALID_HANDLE_VALUE ? handle : OpenQueryHandle(path);
}

// One connection handle that a transfer on another thread may be using.
//
// A transfer borrows the handle for its whole length: the field then holds a
// marker instead of the handle, so Disconnect cannot close the handle under a
// pending transfer. Disconnect empties the field (and, when the handle is lent,
// wakes the borrower, who cancels its transfer, waits for the cancellation and
// closes the handle itself). Every step is one atomic exchange, so the handle
// is closed exactly once, by whoever held it last.
class HandleSlot {
public:
    HandleSlot() = default;
    HandleSlot(const HandleSlot&) = delete;
    HandleSlot& operator=(const HandleSlot&) = delete;
    ~HandleSlot() { Close(); }

    // Stores a newly opened handle (or INVALID_HANDLE_VALUE), closing any
    // handle the field held before.
    void Fill(HANDLE handle) {
        const HANDLE old = value.exchange(handle);
        if (IsHandle(old)) {
            CloseHandle(old);
        }
    }
    // True when the field holds a handle, lent or not.
    bool IsOpen() const { return value.load() != INVALID_HANDLE_VALUE; }
    // Takes the handle for one transfer; INVALID_HANDLE_VALUE when there is
    // none to take (not open, or already lent).
    HANDLE Borrow() {
        HANDLE current = value.load();
        while (IsHandle(current)) {
            if (value.compare_exchange_weak(current, Lent())) {
                return current;
            }
        }
        return INVALID_HANDLE_VALUE;
    }
    // True while the handle taken by Borrow is still this field's.
    bool StillLent() const { return value.load() == Lent(); }
    // Ends a borrow: puts the handle back, or closes it when the field was
    // emptied or refilled meanwhile.
    void GiveBack(HANDLE handle) {
        HANDLE expected = Lent();
        if (!value.compare_exchange_strong(expected, handle)) {
            CloseHandle(handle);
        }
    }
    // Empties the field, closing the handle unless it is lent. True when it
    // was lent: the borrower then closes it.
    bool Close() {
        const HANDLE old = value.exchange(INVALID_HANDLE_VALUE);
        if (IsHandle(old)) {
            CloseHandle(old);
        }
        return old == Lent();
    }

private:
    // An address no handle can have: the field's value while a transfer
    // holds the handle.
    static HANDLE Lent() {
        static const char marker = 0;
        return const_cast<char*>(&marker);
    }
    static bool IsHandle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != Lent(); }

    std::atomic<HANDLE> value{INVALID_HANDLE_VALUE};
};

// Gives a borrowed handle back on every way out.
struct GiveBack {
    HandleSlot& slot;
    HANDLE handle;
    ~GiveBack() { slot.GiveBack(handle); }
};

// The bus and USB interface an interface path tells of: Windows names a USB
// device's interface "...vid_XXXX&pid_XXXX&mi_NN..." and a Bluetooth one by
// its service class GUID (HID: 00001124-..., HID over GATT: 00001812-...).
void DescribeBusFromPath(const std::string& path, Description& description) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower.find("{00001124-") != std::string::npos || lower.find("{00001812-") != std::string::npos) {
        description.bus = BusType::Bluetooth;
    } else if (lower.find("#vid_") != std::string::npos) {
        description.bus = BusType::Usb;
        const std::size_t mi = lower.find("&mi_");
        auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        if (mi != std::string::npos && mi + 6 <= lower.size() && hex(lower[mi + 4]) >= 0 && hex(lower[mi + 5]) >= 0) {
            description.interfaceNumber = hex(lower[mi + 4]) * 16 + hex(lower[mi + 5]);
        }
    }
}

// How long one wait for a cancelled transfer's end lasts before its status
// is looked at again.
constexpr DWORD kRecheckMs = 10;

// The transfer's own outcome, once it has ended: true when it completed with
// success, `transferred` then holding its byte count. A transfer still
// running is cancelled. Its event says nothing reliable here (Disconnect
// signals it too, and a system may signal it before the status is written),
// so the status decides, and the wait is repeated until the status is no
// longer pending. Once this returns, the system no longer owns the buffer or
// the OVERLAPPED.
bool AwaitEnd(HANDLE handle, HANDLE event, OVERLAPPED& overlapped, DWORD& transferred) {
    for (bool cancelled = false;;) {
        if (GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
            return true;
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            return false;
        }
        if (!cancelled) {
            CancelIoEx(handle, &overlapped);
            cancelled = true;
        } else {
            WaitForSingleObject(event, kRecheckMs);
        }
    }
}

// One overlapped read or write of `length` bytes on the slot's handle,
// waiting at most `timeout` ms on `event` for it to end; a transfer still
// running then is cancelled. True when the transfer itself completed with
// success (also just as its time ran out, or as Disconnect woke the wait);
// `transferred` then holds its byte count. Whatever way it ends, no I/O is
// left running on `buffer` and the handle is given back. Inlined into Read
// and Write, so that a read that completes at once makes no call of its own
// besides ReadFile.
[[gnu::always_inline]] inline bool Transfer(HandleSlot& slot, HANDLE event, bool write, unsigned char* buffer,
                                            DWORD length, DWORD timeout, DWORD& transferred) {
    const HANDLE handle = slot.Borrow();
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const GiveBack giveBack{slot, handle};

    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    transferred = 0;
    const BOOL started = write ? WriteFile(handle, buffer, length, &transferred, &overlapped)
                               : ReadFile(handle, buffer, length, &transferred, &overlapped);
    if (started) {
        // Completed at once: that answer is the transfer's own status and
        // nothing is left running, so neither a wait nor a result call has
        // anything to add. The byte count is the OVERLAPPED's, which the
        // system sets for a transfer that completed; the count ReadFile or
        // WriteFile stores is not to be trusted on an overlapped handle.
        transferred = static_cast<DWORD>(overlapped.InternalHigh);
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // The transfer is now the system's until it ends. When Disconnect emptied
    // the slot before we could wait, its signal may already be spent.
    if (slot.StillLent()) {
        WaitForSingleObject(event, timeout);
    }
    return AwaitEnd(handle, event, overlapped, transferred);
}

// The answer of one device string query as UTF-8.
template <typename Query>
std::string DeviceString(const std::string& path, Query query) {
    // Room for the longest strings devices carry (USB's are at most 126
    // characters, Bluetooth names 248 bytes), within the 4093 bytes the
    // platform takes at most.
    constexpr std::size_t kStringCapacity = 1024;
    const ScopedHandle handle(OpenQueryHandle(path));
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

// An index whose enumeration fails with another error than the end of the
// list is skipped. After this many such failures in a row the platform is
// taken to be broken and the enumeration ends with false, so that it ends
// even when the end of the list is never reported.
constexpr unsigned int kMaxConsecutiveEnumerationFailures = 64;

}  // namespace

// The two overlapped connection handles, their two events and the connection
// flag.
struct Device {
    HandleSlot readHandle;
    HandleSlot writeHandle;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    std::atomic<bool> connected{false};
    // The input queue length asked for while not connected; 0: the
    // platform's own.
    std::atomic<unsigned long> queueLength{0};
};

namespace {

// The read event, then the write event: auto-reset, not signalled, named "".
void CreateEvents(Device& device) {
    device.readEvent = CreateEventA(nullptr, FALSE, FALSE, "");
    device.writeEvent = CreateEventA(nullptr, FALSE, FALSE, "");
}

// Disconnects, closes the write event, then the read event.
void Destroy(Device* device) {
    Disconnect(*device);
    if (device->writeEvent != nullptr) {
        CloseHandle(device->writeEvent);
    }
    if (device->readEvent != nullptr) {
        CloseHandle(device->readEvent);
    }
    delete device;
}

}  // namespace

bool ListInterfaces(std::vector<std::string>& paths) {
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

bool Describe(const std::string& path, Description& description) {
    description = Description();
    const ScopedHandle query(OpenQueryHandle(path));
    // The queries' results decide nothing; a failed one only leaves its
    // record zero (and the preparsed data null) so the object stays defined.
    if (!HidD_GetPreparsedData(query.Get(), &description.preparsed)) {
        description.preparsed = nullptr;
    }
    description.attributes.Size = sizeof(description.attributes);
    description.answersAsHid = HidD_GetAttributes(query.Get(), &description.attributes) != FALSE;
    if (!description.answersAsHid) {
        description.attributes = HIDD_ATTRIBUTES();
    }
    const bool described = HidP_GetCaps(description.preparsed, &description.caps) == HIDP_STATUS_SUCCESS;
    if (!described) {
        description.caps = HIDP_CAPS();
    }
    if (description.answersAsHid) {
        DescribeBusFromPath(path, description);
    }
    return described && description.answersAsHid && description.preparsed != nullptr;
}

std::unique_ptr<Device, void (*)(Device*)> Attach(const std::string& path, Description& description) {
    // Owned from here on, so an exception below releases what was acquired.
    std::unique_ptr<Device, void (*)(Device*)> device(new Device, Destroy);
    CreateEvents(*device);
    Describe(path, description);
    return device;
}

void FreePreparsed(PHIDP_PREPARSED_DATA preparsed) {
    if (preparsed != nullptr) {
        HidD_FreePreparsedData(preparsed);
    }
}

std::string String(const std::string& path, StringKind kind) {
    switch (kind) {
        case StringKind::Manufacturer: return DeviceString(path, HidD_GetManufacturerString);
        case StringKind::Product: return DeviceString(path, HidD_GetProductString);
        case StringKind::SerialNumber: return DeviceString(path, HidD_GetSerialNumberString);
    }
    return {};
}

bool ReportDescriptor(const std::string& path, PHIDP_PREPARSED_DATA preparsed, std::vector<unsigned char>& descriptor) {
    const ScopedHandle handle(OpenQueryHandle(path));
    return handle.IsOpen() && platform::ReportDescriptor(handle.Get(), preparsed, descriptor);
}

bool Connect(Device& device, const std::string& path) {
    if (device.connected) {
        return true;
    }
    device.readHandle.Fill(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    device.writeHandle.Fill(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (device.readHandle.IsOpen() && device.writeHandle.IsOpen()) {
        // A queue length asked for before: the new read handle's queue gets it.
        const unsigned long wanted = device.queueLength.load();
        if (wanted != 0) {
            const HANDLE handle = device.readHandle.Borrow();
            if (handle != INVALID_HANDLE_VALUE) {
                const GiveBack giveBack{device.readHandle, handle};
                HidD_SetNumInputBuffers(handle, wanted);
            }
        }
        device.connected = true;
        return true;
    }
    // Half failed: the handle that did open is closed now, not kept.
    device.connected = false;
    device.readHandle.Close();
    device.writeHandle.Close();
    return false;
}

// A handle that a transfer still holds is not closed here: its transfer is
// woken through its event and closes the handle once its I/O has ended. The
// second signal is for a transfer that started after the first one (starting
// a transfer clears its event); the borrower checks the slot after starting,
// so one of the two reaches it.
void Disconnect(Device& device) {
    device.connected = false;
    if (device.readEvent != nullptr) {
        SetEvent(device.readEvent);
    }
    if (device.readHandle.Close() && device.readEvent != nullptr) {
        SetEvent(device.readEvent);
    }
    if (device.writeHandle.Close() && device.writeEvent != nullptr) {
        SetEvent(device.writeEvent);
    }
}

bool Read(Device& device, unsigned char* buffer, DWORD length, int timeout, DWORD& transferred) {
    return device.connected && Transfer(device.readHandle, device.readEvent, false, buffer, length,
                                        static_cast<DWORD>(timeout), transferred);
}

bool Write(Device& device, const unsigned char* report, DWORD length, int timeout, DWORD& transferred) {
    // WriteFile only reads the buffer.
    return device.connected && Transfer(device.writeHandle, device.writeEvent, true, const_cast<unsigned char*>(report),
                                        length, static_cast<DWORD>(timeout), transferred);
}

bool SetInputQueueLength(Device& device, unsigned long reports) {
    if (reports < kMinInputQueue || reports > kMaxInputQueue) {
        return false;
    }
    if (!device.connected) {
        device.queueLength = reports;
        return true;
    }
    const HANDLE handle = device.readHandle.Borrow();
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const GiveBack giveBack{device.readHandle, handle};
    if (!HidD_SetNumInputBuffers(handle, reports)) {
        return false;
    }
    device.queueLength = reports;
    return true;
}

unsigned long InputQueueLength(Device& device) {
    const unsigned long wanted = device.queueLength.load();
    if (device.connected) {
        const HANDLE handle = device.readHandle.Borrow();
        if (handle != INVALID_HANDLE_VALUE) {
            const GiveBack giveBack{device.readHandle, handle};
            ULONG reports = 0;
            if (HidD_GetNumInputBuffers(handle, &reports)) {
                return reports;
            }
        }
    }
    return wanted != 0 ? wanted : kDefaultInputQueue;
}

bool GetFeature(const std::string& path, unsigned char* buffer, DWORD length) {
    const ScopedHandle handle(OpenRequestHandle(path));
    return handle.IsOpen() && HidD_GetFeature(handle.Get(), buffer, length);
}

bool SetFeature(const std::string& path, const unsigned char* buffer, DWORD length) {
    const ScopedHandle handle(OpenRequestHandle(path));
    // HidD_SetFeature only reads the buffer.
    return handle.IsOpen() && HidD_SetFeature(handle.Get(), const_cast<unsigned char*>(buffer), length);
}

bool GetInputReport(const std::string& path, unsigned char* buffer, DWORD length) {
    const ScopedHandle handle(OpenRequestHandle(path));
    return handle.IsOpen() && HidD_GetInputReport(handle.Get(), buffer, length);
}

}  // namespace hidport::backend
