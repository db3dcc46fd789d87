// The kernel objects behind HANDLE values: a table from handle values to
// objects, the per-thread last error, the one errno translation, and the
// level-triggered signal fd that waits poll.
#pragma once

#include "Platform.h"

#include <memory>

namespace hidport::linuxhid {

// Anything a handle can name.
class Object {
public:
    virtual ~Object() = default;
};

// An object CloseHandle releases (files and events).
class KernelObject : public Object {
public:
    // Called once, when the handle is closed; the object itself lives on while
    // a wait or a transfer still holds it.
    virtual void Close() {}
};

// Handle values are table keys, never fds: they cannot be 0 or
// INVALID_HANDLE_VALUE and are never reused within a process.
HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

// Removes the handle from the table when it names a T; null otherwise.
std::shared_ptr<Object> TakeHandleIf(HANDLE handle, bool (*isKind)(const Object&));
template <class T>
std::shared_ptr<T> TakeHandle(HANDLE handle) {
    return std::static_pointer_cast<T>(TakeHandleIf(
        handle, [](const Object& object) { return dynamic_cast<const T*>(&object) != nullptr; }));
}

// The Windows error for an errno value.
DWORD ErrorFromErrno(int error);

// Sets the thread's last error and returns FALSE, for `return Fail(...)`.
BOOL Fail(DWORD error);

// An eventfd that is readable exactly while its level is high. Not locked:
// its owner changes the level under its own lock.
class SignalFd {
public:
    SignalFd();
    ~SignalFd();
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;

    bool Valid() const { return fd >= 0; }
    int Fd() const { return fd; }
    void Set(bool high);

private:
    int fd;
    bool level = false;
};

}  // namespace hidport::linuxhid
