// The kernel objects behind HANDLE values: a table from handle values to
// objects, the per-thread last error, the one errno translation, and the
// level-triggered signal fd that waits poll.
#pragma once

#include "Platform.h"

#include <atomic>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#define HIDPORT_TELL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HIDPORT_TELL_TSAN 1
#endif
#endif
#ifdef HIDPORT_TELL_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace hidport::linuxhid {

// Anything a handle can name. Each kind says what it is, so that a lookup
// checks a tag instead of casting dynamically.
class Object {
public:
    enum class Kind { Event, File };
    explicit Object(Kind objectKind) : kind(objectKind) {}
    virtual ~Object() = default;
    const Kind kind;
};

// An object CloseHandle releases (files and events).
class KernelObject : public Object {
public:
    using Object::Object;
    static bool Is(const Object& object) { return object.kind == Kind::Event || object.kind == Kind::File; }
    // Called once, when the handle is closed; the object itself lives on while
    // a wait or a transfer still holds it.
    virtual void Close() {}
};

// A lock whose uncontended lock and unlock are one atomic operation each,
// inline: it guards what every transfer touches (the handle table, a file's
// state), where a call into the C library's mutex would be a good part of
// the cost. Contended, it sleeps on a futex. States: 0 free, 1 held, 2 held
// with sleepers.
class FastLock {
public:
    FastLock() { Tell(Created); }
    ~FastLock() { Tell(Destroyed); }
    void lock() {
        Tell(Locking);
        int seen = 0;
        if (!state.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
            if (seen != 2) {
                seen = state.exchange(2, std::memory_order_acquire);
            }
            while (seen != 0) {
                Sleep();
                seen = state.exchange(2, std::memory_order_acquire);
            }
        }
        Tell(Locked);
    }
    void unlock() {
        Tell(Unlocking);
        if (state.exchange(0, std::memory_order_release) == 2) {
            WakeOne();
        }
        Tell(Unlocked);
    }

private:
    // ThreadSanitizer sees the atomic operations but not that they make a
    // lock: told so, it checks the lock order of the FastLocks' users as it
    // checks std::mutex's (and no longer checks the lock's own code). Nothing
    // in other builds.
    enum Step { Created, Destroyed, Locking, Locked, Unlocking, Unlocked };
    void Tell([[maybe_unused]] Step step) {
#ifdef HIDPORT_TELL_TSAN
        switch (step) {
            case Created: __tsan_mutex_create(this, 0); break;
            case Destroyed: __tsan_mutex_destroy(this, 0); break;
            case Locking: __tsan_mutex_pre_lock(this, 0); break;
            case Locked: __tsan_mutex_post_lock(this, 0, 0); break;
            case Unlocking: __tsan_mutex_pre_unlock(this, 0); break;
            case Unlocked: __tsan_mutex_post_unlock(this, 0); break;
        }
#endif
    }
    void Sleep();  // while the state is 2
    void WakeOne();

    std::atomic<int> state{0};
};

// Handle values are table keys, never fds: they cannot be 0 or
// INVALID_HANDLE_VALUE and are never reused within a process.
HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindHandle(HANDLE handle);

// The object of a handle as a T, kept alive while held. Null when the
// handle names no T (T::Is says which kinds are).
template <class T>
class Held {
public:
    explicit Held(std::shared_ptr<Object> found) : object(found && T::Is(*found) ? std::move(found) : nullptr) {}
    explicit operator bool() const { return object != nullptr; }
    T* operator->() const { return static_cast<T*>(object.get()); }
    // A reference of its own, to keep beyond this call.
    std::shared_ptr<T> Share() const { return std::shared_ptr<T>(object, operator->()); }

private:
    std::shared_ptr<Object> object;
};

template <class T>
Held<T> Lookup(HANDLE handle) {
    return Held<T>(FindHandle(handle));
}

// The calls made once a report or more: each looks its handle up through a
// cache of its own (LookupCached).
enum class CallSite { ReadFile, WriteFile, GetOverlappedResult, WaitForSingleObject };

// The cache entry of the call `site` on this thread.
template <class T, CallSite site>
struct CachedHandle {
    HANDLE handle = nullptr;
    std::weak_ptr<T> object;

    static CachedHandle& OfThisThread() {
        thread_local CachedHandle last;
        return last;
    }
};

// The table's lookup of a handle the cache does not hold, which then holds
// it; kept out of line, so that the cache's hit is inlined at each call.
template <class T, CallSite site>
[[gnu::noinline]] std::shared_ptr<T> LookupAndCache(HANDLE handle) {
    const Held<T> found = Lookup<T>(handle);
    if (!found) {
        return nullptr;
    }
    CachedHandle<T, site>& last = CachedHandle<T, site>::OfThisThread();
    std::shared_ptr<T> object = found.Share();
    last.handle = handle;
    last.object = object;
    return object;
}

// The object of `handle` as an open T (null when it names none), through a
// cache of the last T that the call `site` looked up on this thread, so that
// a connection's stream of transfers looks its handles up in the table once,
// not once a report (the table's lock, the hash, two reference-count
// atomics). T says whether its handle was closed (T::Closed).
//
// Why the cache is safe: each thread has its own (nothing in it is shared).
// An entry maps a handle value to a weak reference to the object the table
// held under that value when the entry was made, and handle values are never
// reused, so an entry never names another object. The weak reference keeps
// neither the object nor what it owns (a file's fd, its queue, its node)
// alive: they go as soon as the table and every transfer and wait have let go
// of the object, as without the cache (only the block the object was made in
// stays, until the entry is replaced or the thread ends). A closed handle
// fails its next call as the table would: either its object is gone, and the
// weak reference yields nothing, or something else still holds it (a wait of
// another thread, a file keeping its last event), and the object is marked
// closed (its Close stores the mark before CloseHandle returns; read with
// acquire).
template <class T, CallSite site>
inline std::shared_ptr<T> LookupCached(HANDLE handle) {
    CachedHandle<T, site>& last = CachedHandle<T, site>::OfThisThread();
    std::shared_ptr<T> object = handle == last.handle ? last.object.lock() : LookupAndCache<T, site>(handle);
    return object && !object->Closed() ? std::move(object) : nullptr;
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
