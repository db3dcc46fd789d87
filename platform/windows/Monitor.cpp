// The interface monitor on Windows. Where the configuration manager offers
// CM_Register_Notification (Windows 8 and later), its callbacks, which run on
// a thread of the system, queue each HID interface arrival and removal.
// Elsewhere (older systems; Wine, whose cfgmgr32 lacks the call) a
// message-only window registered with RegisterDeviceNotificationW receives
// WM_DEVICECHANGE; its messages are dispatched while WaitForChanges runs on
// the thread that opened the monitor, or by that thread's own message loop.
// Either way the queue is bounded, and a manual-reset event is set while it
// holds anything: that event is the handle callers wait on.
//
// Any process of the session may send the window WM_DEVICECHANGE, so what a
// message says is checked, as the watcher checks an arrival by opening the
// interface: a removal is believed once the interface no longer opens. One
// that still opens is looked at again on a timer of the window for a while
// (the system may tell of a removal a moment before the interface is gone),
// then dropped.
#include "Platform.h"

#include <dbt.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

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
// A removal told by a message while the interface still opens: looked at
// again this often, for this long; this many at most wait at once.
constexpr UINT_PTR kRecheckTimer = 1;
constexpr UINT kRecheckMs = 50;
constexpr ULONGLONG kRecheckLimitMs = 2000;
constexpr std::size_t kMaxDoubted = 64;

// True while the interface `link` opens (for queries: no access asked).
bool InterfaceOpens(const std::wstring& link) {
    const HANDLE file =
        CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// The interface path of a WM_DEVICECHANGE record, read within the size it
// gives (the size the system copies it by from a sender's process); empty
// for a record of another kind or one too short.
std::wstring InterfaceLinkOf(LPARAM lParam) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header == nullptr || header->dbch_size < kNameOffset || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return {};
    }
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    const std::size_t room = (header->dbch_size - kNameOffset) / sizeof(WCHAR);
    std::size_t length = 0;
    while (length < room && broadcast->dbcc_name[length] != 0) {
        ++length;
    }
    return std::wstring(broadcast->dbcc_name, length);
}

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

    // A removal the window was told of: queued once the interface no longer
    // opens. On the window's thread only.
    void DoubtRemoval(const std::wstring& link) {
        if (!InterfaceOpens(link)) {
            Queue(InterfaceChange::Removed, link.c_str());
            return;
        }
        for (const Doubted& d : doubted) {
            if (d.link == link) {
                return;
            }
        }
        if (doubted.size() < kMaxDoubted) {
            doubted.push_back({link, GetTickCount64() + kRecheckLimitMs});
            SetTimer(window, kRecheckTimer, kRecheckMs, nullptr);
        }
    }

    // Looks at the doubted removals again (on the window's timer).
    void Recheck() {
        const ULONGLONG now = GetTickCount64();
        std::vector<Doubted> still;
        for (Doubted& d : doubted) {
            if (!InterfaceOpens(d.link)) {
                Queue(InterfaceChange::Removed, d.link.c_str());
            } else if (now < d.giveUp) {
                still.push_back(std::move(d));
            }
        }
        doubted.swap(still);
        if (doubted.empty()) {
            KillTimer(window, kRecheckTimer);
        }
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
            const std::wstring link = InterfaceLinkOf(lParam);
            std::lock_guard<std::mutex> guard(windowMonitors);
            auto* monitor = reinterpret_cast<WindowsMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (monitor != nullptr && !link.empty()) {
                if (wParam == DBT_DEVICEARRIVAL) {
                    monitor->Queue(InterfaceChange::Arrived,
                                   link.c_str());  // the watcher opens it before it reports it
                } else {
                    monitor->DoubtRemoval(link);
                }
            }
            return TRUE;
        }
        if (message == WM_TIMER && wParam == kRecheckTimer) {
            std::lock_guard<std::mutex> guard(windowMonitors);
            if (auto* monitor = reinterpret_cast<WindowsMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                monitor->Recheck();
            } else {
                KillTimer(window, kRecheckTimer);
            }
            return 0;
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

    struct Doubted {
        std::wstring link;
        ULONGLONG giveUp;  // GetTickCount64's time
    };
    std::vector<Doubted> doubted;  // the window's thread only
};

}  // namespace

std::unique_ptr<InterfaceMonitor> hidport::platform::OpenInterfaceMonitor() {
    auto monitor = std::make_unique<WindowsMonitor>();
    if (!monitor->Open()) {
        return nullptr;
    }
    return monitor;
}
