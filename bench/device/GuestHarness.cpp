#include "GuestHarness.h"

#include "HidrawNodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// The system calls of the reads: read(), write() and the waits (poll(),
// ppoll(), epoll_wait(), epoll_pwait()) are defined here, ahead of the C
// library's, so that the libraries' calls and the plain reader's come
// through them (the fortified entries too); while a thread's `counting` is
// on, each call is counted for that thread (the device's own writes are
// not). The kernel's own count of the thread's read calls (syscr of
// /proc/thread-self/io) is taken beside it, so a call that passes the shim
// still shows. The program is built with hidden symbols, so these are made
// visible: the shared libraries bind to them only through the program's
// dynamic symbols.
#define SHIM extern "C" __attribute__((visibility("default")))
namespace hidport::bench {
thread_local bool counting = false;
thread_local SystemCalls calls;
}  // namespace hidport::bench
using hidport::bench::calls;
using hidport::bench::counting;

SHIM ssize_t read(int fd, void* buffer, size_t count) {
    calls.reads += counting;
    return syscall(SYS_read, fd, buffer, count);
}

SHIM ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
    if (count > size) std::abort();
    return read(fd, buffer, count);
}

SHIM ssize_t write(int fd, const void* buffer, size_t count) {
    calls.writes += counting;
    return syscall(SYS_write, fd, buffer, count);
}

SHIM int poll(pollfd* fds, nfds_t count, int timeout) {
    calls.waits += counting;
    return static_cast<int>(syscall(SYS_poll, fds, count, timeout));
}

SHIM int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t size) {
    if (count > size / sizeof *fds) std::abort();
    return poll(fds, count, timeout);
}

SHIM int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    calls.waits += counting;
    // The kernel's timeout is written back, so it gets a copy; _NSIG / 8 is
    // the size of the kernel's signal set.
    timespec left{};
    if (timeout != nullptr) left = *timeout;
    return static_cast<int>(syscall(SYS_ppoll, fds, count, timeout ? &left : nullptr, mask, _NSIG / 8));
}

SHIM int epoll_wait(int epfd, epoll_event* events, int count, int timeout) {
    calls.waits += counting;
    return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, count, timeout, nullptr, _NSIG / 8));
}

SHIM int epoll_pwait(int epfd, epoll_event* events, int count, int timeout, const sigset_t* mask) {
    calls.waits += counting;
    return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, count, timeout, mask, _NSIG / 8));
}

namespace hidport::bench {
namespace {

// The kernel's count of the calling thread's read calls so far (read,
// readv, pread...), or -1 without I/O accounting. Read with one read(), so
// one read of the file's own counts between two looks.
double KernelReads() {
    const int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t got = syscall(SYS_read, fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    const char* at = std::strstr(text, "syscr: ");
    return at != nullptr ? std::strtod(at + 7, nullptr) : -1;
}

}  // namespace

CallCount::CallCount() : kernelReadsAtStart(KernelReads()) { calls = {}; }

void CallCount::Report(benchmark::State& state, double reports) const {
    const double kernelReads = KernelReads();
    state.counters["read_calls"] = double(calls.reads) / reports;
    state.counters["wait_calls"] = double(calls.waits) / reports;
    state.counters["write_calls"] = double(calls.writes) / reports;
    if (kernelReadsAtStart >= 0 && kernelReads >= 0) {
        // Less the first look's own read.
        state.counters["syscr"] = (kernelReads - kernelReadsAtStart - 1) / reports;
    }
    calls = {};
}

bool WaitUntil(bool (*done)(std::size_t), std::size_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(wanted)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool GuestDevices::Start(std::string& error) {
    readDevice = UhidDevice::Create(KeyboardDescriptor(), kVendor, kReadProduct, "hidport bench keyboard", error);
    if (!readDevice || !WaitUntil([](std::size_t) { return kerneltest::HidrawNodes(kVendor, kReadProduct).size() == 1; }, 1)) {
        error = "the read device did not appear: " + error;
        return false;
    }
    hidrawPath = "/dev/" + kerneltest::HidrawNodes(kVendor, kReadProduct).front();
    return true;
}

bool GuestDevices::Ensure(std::size_t devices) {
    const std::size_t wanted = devices - 1;
    std::string error;
    while (extras.size() < wanted) {
        extras.push_back(
            UhidDevice::Create(KeyboardDescriptor(), kVendor, kExtraProduct, "hidport bench extra", error));
        if (!extras.back()) {
            extras.pop_back();
            return false;
        }
    }
    extras.resize(wanted);
    return WaitUntil([](std::size_t n) { return kerneltest::HidrawNodes(kVendor, kExtraProduct).size() == n; }, wanted);
}

}  // namespace hidport::bench
