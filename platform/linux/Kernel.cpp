// The lock's sleeps, errno translation, the signal fd and the last error.
#include "Kernel.h"

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hidport::linuxhid {
namespace {

// Per thread, so a failure on one thread never overwrites the error another is about to read.
thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

void FastLock::Sleep() {
    // The kernel sleeps only if the state is still 2, so an unlock just before this call isn't
    // missed. The result is ignored because lock() retries its exchange after any return.
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void FastLock::WakeOne() {
    // One is enough: the woken thread retakes the lock as 2, so its own unlock wakes the next
    // sleeper.
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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

SignalFd::SignalFd(bool open) : fd(open ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1) {}

SignalFd::~SignalFd() {
    if (Valid()) {
        close(Fd());
    }
}

bool SignalFd::Open() {
    if (!Valid()) {
        // A failed eventfd stores -1, so it stays closed and a later Open tries again.
        fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::memory_order_release);
    }
    return Valid();
}

void SignalFd::Set(bool high) {
    const int signal = Fd();
    // While closed, the level stays unrecorded, so the owner must call Set again after Open.
    if (high == level || signal < 0) {
        return;
    }
    if (high) {
        const std::uint64_t one = 1;
        while (write(signal, &one, sizeof one) < 0 && errno == EINTR) {}
    } else {
        std::uint64_t count;
        // One read resets the counter to 0, which ends the fd's readability.
        while (read(signal, &count, sizeof count) < 0 && errno == EINTR) {}
    }
    level = high;
}

}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }
