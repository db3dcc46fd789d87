// The layer's own kernel pieces: the lock every read takes, the one errno
// translation, and the level-triggered signal fd that waits poll.
#pragma once

#include "Platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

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

// A lock whose uncontended lock and unlock are one atomic operation each,
// inline: it guards what every read touches (a node's queues), where a call into the C library's mutex would be a good
// part of the cost. Contended, it sleeps on a futex. States: 0 free, 1 held, 2 held with sleepers.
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
    // Takes the lock only when it is free; never sleeps.
    bool try_lock() {
        Tell(TryLocking);
        int seen = 0;
        const bool taken = state.compare_exchange_strong(seen, 1, std::memory_order_acquire);
        Tell(taken ? TryLocked : TryFailed);
        return taken;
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
    enum Step { Created, Destroyed, Locking, Locked, TryLocking, TryLocked, TryFailed, Unlocking, Unlocked };
    void Tell([[maybe_unused]] Step step) {
#ifdef HIDPORT_TELL_TSAN
        switch (step) {
            case Created: __tsan_mutex_create(this, 0); break;
            case Destroyed: __tsan_mutex_destroy(this, 0); break;
            case Locking: __tsan_mutex_pre_lock(this, 0); break;
            case Locked: __tsan_mutex_post_lock(this, 0, 0); break;
            case TryLocking: __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock); break;
            case TryLocked: __tsan_mutex_post_lock(this, __tsan_mutex_try_lock, 0); break;
            case TryFailed: __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0); break;
            case Unlocking: __tsan_mutex_pre_unlock(this, 0); break;
            case Unlocked: __tsan_mutex_post_unlock(this, 0); break;
        }
#endif
    }
    void Sleep();  // while the state is 2
    void WakeOne();

    std::atomic<int> state{0};
};

// read() of a non-blocking fd as the bare system call: the count read, or
// -errno. Not the C library's read(), which in a process with threads wraps
// the call in cancellation bookkeeping (two atomic updates of the thread's
// state, more instructions than the rest of a report's read) that a call
// which never waits has no use for; inline where the instruction is known,
// so that the read path makes no call at all.
inline long ReadNow(int fd, void* buffer, std::size_t count) {
#if defined(__x86_64__)
    long result = SYS_read;
    asm volatile("syscall" : "+a"(result) : "D"(static_cast<long>(fd)), "S"(buffer), "d"(count) : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x0 asm("x0") = fd;
    register void* x1 asm("x1") = buffer;
    register std::size_t x2 asm("x2") = count;
    register long x8 asm("x8") = SYS_read;
    asm volatile("svc 0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x8) : "memory");
    return x0;
#else
    const long result = syscall(SYS_read, fd, buffer, count);
    return result < 0 ? -errno : result;
#endif
}

// The Windows error for an errno value.
DWORD ErrorFromErrno(int error);

// An eventfd that is readable exactly while its level is high. Not locked:
// its owner changes the level under its own lock. One made closed (`open`
// false) opens later, under that lock; its fd may be read meanwhile
// without the lock (-1 while closed), as a poll set is built.
class SignalFd {
public:
    explicit SignalFd(bool open = true);
    ~SignalFd();
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;

    bool Valid() const { return Fd() >= 0; }
    int Fd() const { return fd.load(std::memory_order_acquire); }
    // Opens a closed one; true when it is open.
    bool Open();
    void Set(bool high);

private:
    std::atomic<int> fd;
    bool level = false;
};

}  // namespace hidport::linuxhid
