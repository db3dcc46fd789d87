// The kernel objects behind HANDLE values: a table from handle values to
// objects, the per-thread last error, the one errno translation, and the
// level-triggered signal fd that waits poll.
#pragma once

#include "Platform.h"

#include <memory>

namespace hidport::linuxhid {

// Anything a handle can name. Each kind says what it is, so that a lookup
// checks a tag instead of casting dynamically.
class Object {
public:
    enum class Kind { DeviceInfoSet, Event, File };
    explicit Object(Kind objectKind) : kind(objectKind) {}
    virtual ~Object() = default;
    const Kind kind;
};

// An object CloseHandle releases (files and events).
class KernelObject : public Object {
public:
    using Object::Object;
    static bool Is(const Object& object) {
        return object.kind == Kind::Event || object.kind == Kind::File;
    }
    // Called once, when the handle is closed; the object itself lives on while
    // a wait or a transfer still holds it.
    virtual void Close() {}
};

// Handle values are table keys, never fds: they cannot be 0 or
// INVALID_HANDLE_VALUE and are never reused within a process.
HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindHandle(HANDLE handle);

// The object of `handle` when it is a T (T::Is says which kinds are); null
// otherwise.
template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
    std::shared_ptr<Object> object = FindHandle(handle);
    return object && T::Is(*object) ? std::static_pointer_cast<T>(std::move(object)) : nullptr;
}

// Removes the handle from the table when it names a T; null otherwise.
std::shared_ptr<Object> TakeHandleIf(HANDLE handle, bool (*isKind)(const Object&));
template <class T>
std::shared_ptr<T> TakeHandle(HANDLE handle) {
    return std::static_pointer_cast<T>(TakeHandleIf(handle, &T::Is));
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
