// The floor of HidDevice's read contract: a minimal program on one hidraw
// node that keeps that contract and does nothing else, so that the
// benchmarks can tell what the contract costs from what the library adds.
//
// - Each Read hands out a new heap report that the caller deletes
//   (Delete); the block of a deleted report is kept for the next Read, one
//   atomic exchange each way, as HidDevice keeps its last one.
// - Disconnect, from any thread, wakes a Read blocked in another at once:
//   an eventfd polled beside the node. The fds stay open until the object
//   goes, so a Read never meets a closed or reused fd.
// - Read(timeout) gives up after `timeout` ms (-1: no limit).
//
// The node's fd is non-blocking: a Read tries read() first and waits in
// poll() only when nothing is there. Once a Read has had to wait, the next
// ones poll first (the next report is then likely still on its way), and
// one in kProbe tries read() first again, so that a reader that has fallen
// behind soon reads without polling. Only this object's Read reads the fd,
// so a node that polls readable holds a report (or an error) for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "linux/Kernel.h"  // ReadNow: the bare read() the library makes

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

namespace hidport::bench {

class MinimalDevice {
public:
    struct Report {
        std::size_t length;       // of `bytes` in use
        unsigned char bytes[65];  // the report ID (0: unnumbered), then the node's report
    };

    MinimalDevice() = default;
    MinimalDevice(const MinimalDevice&) = delete;
    MinimalDevice& operator=(const MinimalDevice&) = delete;
    ~MinimalDevice() {
        ::operator delete(spare.exchange(nullptr));
        if (fd >= 0) close(fd);
        if (wake >= 0) close(wake);
    }

    bool Open(const char* path) {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return fd >= 0 && wake >= 0;
    }

    // Ends the Read that waits now, and every Read after.
    void Disconnect() {
        disconnected.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }

    // The next report, or null: disconnected, timed out, or the node failed.
    Report* Read(int timeout = -1) {
        if (disconnected.load(std::memory_order_acquire)) return nullptr;
        Report* report = spare.exchange(nullptr, std::memory_order_acquire);
        if (report == nullptr) report = static_cast<Report*>(::operator new(sizeof(Report)));
        bool polled = false;
        bool pollFirst = waiting && ++pollFirstReads % kProbe != 0;
        for (;;) {
            if (!pollFirst) {
                const long got = linuxhid::ReadNow(fd, report->bytes + 1, sizeof report->bytes - 1);
                if (got > 0) {
                    report->bytes[0] = 0;  // the node's reports are unnumbered
                    report->length = static_cast<std::size_t>(got) + 1;
                    waiting = polled;
                    return report;
                }
                if (got != -EAGAIN) break;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, timeout) <= 0 || fds[1].revents != 0) break;
            pollFirst = false;
            polled = true;
        }
        Delete(report);
        return nullptr;
    }

    void Delete(Report* report) { ::operator delete(spare.exchange(report, std::memory_order_acq_rel)); }

private:
    int fd = -1;
    int wake = -1;
    std::atomic<bool> disconnected{false};
    std::atomic<Report*> spare{nullptr};
    static constexpr unsigned kProbe = 64;
    bool waiting = false;  // the last Read had to wait: the next one polls first
    unsigned pollFirstReads = 0;
};

}  // namespace hidport::bench
