// The handle table, the last error, errno translation, and CloseHandle.
#include "Kernel.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hidport::linuxhid {
namespace {

struct HandleTable {
    FastLock mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
    // Aligned like the platform's handle values, starting well above 0.
    std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors
    return *table;
}

std::uintptr_t Key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

void FastLock::Sleep() {
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void FastLock::WakeOne() {
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

HANDLE InsertHandle(std::shared_ptr<Object> object) {
    HandleTable& table = Table();
    std::lock_guard<FastLock> lock(table.mutex);
    const std::uintptr_t key = table.next;
    table.next += 4;
    table.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<Object> FindHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<FastLock> lock(table.mutex);
    auto found = table.objects.find(Key(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

std::shared_ptr<Object> TakeHandleIf(HANDLE handle, bool (*isKind)(const Object&)) {
    HandleTable& table = Table();
    std::lock_guard<FastLock> lock(table.mutex);
    auto found = table.objects.find(Key(handle));
    if (found == table.objects.end() || !isKind(*found->second)) {
        return nullptr;
    }
    std::shared_ptr<Object> object = std::move(found->second);
    table.objects.erase(found);
    return object;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT:
        case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN: return ERROR_DEVICE_NOT_CONNECTED;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EOPNOTSUPP:
        case ENOSYS:
        case ENOTTY: return ERROR_NOT_SUPPORTED;
        default: return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD error) {
    lastError = error;
    return FALSE;
}

SignalFd::SignalFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SignalFd::~SignalFd() {
    if (fd >= 0) {
        close(fd);
    }
}

void SignalFd::Set(bool high) {
    if (high == level || fd < 0) {
        return;
    }
    if (high) {
        const std::uint64_t one = 1;
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
    } else {
        std::uint64_t count;
        while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {}
    }
    level = high;
}

}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

BOOL WINAPI CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object = TakeHandle<KernelObject>(handle);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    object->Close();
    return TRUE;
}
