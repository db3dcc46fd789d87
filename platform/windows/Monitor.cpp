// The interface monitor on Windows. Where the configuration manager offers
// CM_Register_Notification (Windows 8 and later), its callbacks, which run on
// a thread of the system, queue each HID interface arrival and removal.
// Elsewhere (older systems; Wine, whose cfgmgr32 lacks the call) a
// message-only window registered with RegisterDeviceNotificationW receives
// WM_DEVICECHANGE; its messages are dispatched while WaitForChanges runs on
// the thread that opened the monitor, or by that thread's own message loop.
// Either way the queue is bounded, and a manual-reset event is set while it
// holds anything: that event is the handle callers wait on.
#include "Platform.h"

#include <dbt.h>

#include <deque>
#include <mutex>

using hidport::platform::InterfaceChange;
using hidport::platform::InterfaceMonitor;

namespace {

// ---- The configuration manager's notifications, as Microsoft documents
// them (cfgmgr32.h); resolved at run time, as systems before Windows 8 and
// Wine do not have them.

constexpr DWORD kFilterTypeDeviceInterface = 0;  // CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE
constexpr DWORD kActionInterfaceArrival = 0;     // CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL
constexpr DWORD kActionInterfaceRemoval = 1;     // CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL
constexpr DWORD kConfigSuccess = 0;              // CR_SUCCESS
constexpr int kMaxDeviceIdLength = 200;          // MAX_DEVICE_ID_LEN

struct CmNotifyFilter {  // CM_NOTIFY_FILTER
    DWORD cbSize;
    DWORD Flags;
    DWORD FilterType;
    DWORD Reserved;
    union {
        GUID ClassGuid;  // DeviceInterface
        HANDLE hTarget;  // DeviceHandle
        WCHAR InstanceId[kMaxDeviceIdLength];
    } u;
};

struct CmNotifyEventData {  // CM_NOTIFY_EVENT_DATA, for an interface
    DWORD FilterType;
    DWORD Reserved;
    GUID ClassGuid;
    WCHAR SymbolicLink[1];  // runs on, zero-terminated
};

using CmNotifyCallback = DWORD(CALLBACK*)(HANDLE notification, PVOID context, DWORD action, CmNotifyEventData* data,
                                          DWORD dataSize);
using CmRegisterNotification = DWORD(WINAPI*)(CmNotifyFilter* filter, PVOID context, CmNotifyCallback callback,
                                              HANDLE* notification);
using CmUnregisterNotification = DWORD(WINAPI*)(HANDLE notification);

// Changes a monitor holds before it drops them as lost.
constexpr std::size_t kMaxQueued = 4096;
constexpr wchar_t kWindowClass[] = L"hidport device notifications";

// Guards the window's pointer to its monitor, so that a monitor closed on
// another thread is never used by a message still being dispatched.
std::mutex windowMonitors;

class WindowsMonitor : public InterfaceMonitor {
public:
    WindowsMonitor() { InitializeCriticalSection(&lock); }
    WindowsMonitor(const WindowsMonitor&) = delete;
    WindowsMonitor& operator=(const WindowsMonitor&) = delete;

    ~WindowsMonitor() override {
        // Returns once no callback runs any more.
        if (registration != nullptr) {
            unregister(registration);
        }
        if (deviceNotify != nullptr) {
            UnregisterDeviceNotification(deviceNotify);
        }
        if (window != nullptr) {
            {
                std::lock_guard<std::mutex> guard(windowMonitors);
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            }
            // Only its thread may destroy the window; from another, that
            // thread closes it on its next message (or as it ends).
            if (GetCurrentThreadId() == windowThread) {
                DestroyWindow(window);
            } else {
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
        }
        if (configManager != nullptr) {
            FreeLibrary(configManager);
        }
        if (event != nullptr) {
            CloseHandle(event);
        }
        DeleteCriticalSection(&lock);
    }

    bool Open() {
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            return false;
        }
        return RegisterWithConfigManager() || RegisterWindow();
    }

    void Take(std::vector<InterfaceChange>& changes) override {
        EnterCriticalSection(&lock);
        changes.insert(changes.end(), queued.begin(), queued.end());
        queued.clear();
        if (!woken) {
            ResetEvent(event);
        }
        LeaveCriticalSection(&lock);
    }

    void WaitForChanges(int milliseconds) override {
        const DWORD wait = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
        if (window == nullptr || GetCurrentThreadId() != windowThread) {
            WaitForSingleObject(event, wait);
            return;
        }
        // The window's messages come to this thread: dispatch them while waiting.
        if (MsgWaitForMultipleObjects(1, &event, FALSE, wait, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
        }
    }

    void Wake() override {
        EnterCriticalSection(&lock);
        woken = true;
        SetEvent(event);
        LeaveCriticalSection(&lock);
    }

    HidWatcher::PollHandle Handle() const override { return event; }

private:
    void Queue(InterfaceChange::Kind kind, const WCHAR* link) {
        const int size = WideCharToMultiByte(CP_ACP, 0, link, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 1) {
            return;
        }
        std::string path(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, link, -1, &path[0], size, nullptr, nullptr);
        path.resize(static_cast<std::size_t>(size - 1));
        EnterCriticalSection(&lock);
        if (queued.size() >= kMaxQueued) {
            queued.clear();
            queued.push_back({InterfaceChange::Lost, ""});
        }
        queued.push_back({kind, std::move(path)});
        SetEvent(event);
        LeaveCriticalSection(&lock);
    }

    static DWORD CALLBACK OnNotification(HANDLE, PVOID context, DWORD action, CmNotifyEventData* data, DWORD) {
        auto* monitor = static_cast<WindowsMonitor*>(context);
        if (data != nullptr && data->FilterType == kFilterTypeDeviceInterface &&
            (action == kActionInterfaceArrival || action == kActionInterfaceRemoval)) {
            monitor->Queue(action == kActionInterfaceArrival ? InterfaceChange::Arrived : InterfaceChange::Removed,
                           data->SymbolicLink);
        }
        return ERROR_SUCCESS;
    }

    static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
                std::lock_guard<std::mutex> guard(windowMonitors);
                if (auto* monitor = reinterpret_cast<WindowsMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                    monitor->Queue(wParam == DBT_DEVICEARRIVAL ? InterfaceChange::Arrived : InterfaceChange::Removed,
                                   broadcast->dbcc_name);
                }
            }
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    bool RegisterWithConfigManager() {
        configManager = LoadLibraryW(L"cfgmgr32.dll");
        if (configManager == nullptr) {
            return false;
        }
        auto registerNotification = reinterpret_cast<CmRegisterNotification>(
            reinterpret_cast<void*>(GetProcAddress(configManager, "CM_Register_Notification")));
        unregister = reinterpret_cast<CmUnregisterNotification>(
            reinterpret_cast<void*>(GetProcAddress(configManager, "CM_Unregister_Notification")));
        CmNotifyFilter filter{};
        filter.cbSize = sizeof(filter);
        filter.FilterType = kFilterTypeDeviceInterface;
        HidD_GetHidGuid(&filter.u.ClassGuid);
        if (registerNotification == nullptr || unregister == nullptr ||
            registerNotification(&filter, this, &OnNotification, &registration) != kConfigSuccess) {
            registration = nullptr;
            FreeLibrary(configManager);
            configManager = nullptr;
            return false;
        }
        return true;
    }

    bool RegisterWindow() {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&OnMessage), &module);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &OnMessage;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return false;
        }
        window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
        if (window == nullptr) {
            return false;
        }
        windowThread = GetCurrentThreadId();
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        deviceNotify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return deviceNotify != nullptr;
    }

    CRITICAL_SECTION lock;  // the queue, woken and the event's state
    std::deque<InterfaceChange> queued;
    bool woken = false;
    HANDLE event = nullptr;

    HMODULE configManager = nullptr;
    CmUnregisterNotification unregister = nullptr;
    HANDLE registration = nullptr;

    HWND window = nullptr;
    DWORD windowThread = 0;
    HDEVNOTIFY deviceNotify = nullptr;
};

}  // namespace

std::unique_ptr<InterfaceMonitor> hidport::platform::OpenInterfaceMonitor() {
    auto monitor = std::make_unique<WindowsMonitor>();
    if (!monitor->Open()) {
        return nullptr;
    }
    return monitor;
}
