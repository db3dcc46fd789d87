// Events, and the waits that drive pending transfers to completion.
#include "Io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace hidport::linuxhid {
namespace {

// What one sleep of a wait polls: the event's own fd first, then the fds of
// each bound transfer (a read polls two), whose file is held so that the fds
// stay open (and are not reused) for the poll even if the handle is closed
// meanwhile. Each thread keeps its set, so that waits allocate nothing once it
// has grown.
struct PollSet {
    struct Polled {
        std::shared_ptr<File> file;
        const Transfer* transfer;
        std::size_t first;  // its fds: fds[first], ... fds[first + count - 1]
        std::size_t count;
    };
    std::vector<pollfd> fds;
    std::vector<Polled> polled;

    void Fill(int eventFd, const std::vector<Event::Binding>& bound) {
        fds.push_back({eventFd, POLLIN, 0});
        for (const Event::Binding& binding : bound) {
            pollfd each[File::kMaxPolled];
            const std::size_t count = binding.file->PollFor(binding.kind, each);
            polled.push_back({binding.file->shared_from_this(), binding.transfer, fds.size(), count});
            for (std::size_t i = 0; i < count; ++i) {
                fds.push_back(each[i]);
            }
        }
    }
    // One attempt at each transfer that one of its fds found ready.
    void Progress() {
        for (const Polled& each : polled) {
            short revents = 0;
            for (std::size_t i = each.first; i < each.first + each.count; ++i) {
                revents |= fds[i].revents;
            }
            if (revents != 0) {
                each.file->Progress(each.transfer, revents);
            }
        }
    }
    // Outside the event's lock: releasing a file may close it.
    void Clear() {
        fds.clear();
        polled.clear();
    }
};

PollSet& ThreadPollSet() {
    thread_local PollSet set;
    return set;
}

}  // namespace

Event::Event(bool manual, bool initialState)
    : KernelObject(Kind::Event), manualReset(manual), signalled(initialState) {}

void Event::RaiseForSleepers() {
    std::lock_guard<FastLock> lock(mutex);
    signal.Set(true);
}

void Event::Bind(File& file, const Transfer& transfer) {
    std::lock_guard<FastLock> lock(mutex);
    bound.push_back({&file, &transfer, transfer.kind});
    // A wait already asleep polls without the transfer's fds: raised, the fd
    // wakes it to poll them too.
    if (sleepers.load() > 0) {
        signal.Set(true);
    }
}

void Event::Unbind(const Transfer& transfer) {
    std::lock_guard<FastLock> lock(mutex);
    // The order of the bindings is only that of the fds polled.
    for (Binding& each : bound) {
        if (each.transfer == &transfer) {
            each = bound.back();
            bound.pop_back();
            return;
        }
    }
}

DWORD Event::Sleep(DWORD milliseconds) {
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    const Clock::time_point deadline =
        forever ? Clock::time_point{} : Clock::now() + std::chrono::milliseconds(milliseconds);
    PollSet& set = ThreadPollSet();
    for (bool first = true;; first = false) {
        {
            std::lock_guard<FastLock> lock(mutex);
            ++sleepers;
            if (TryConsume()) {
                --sleepers;
                return WAIT_OBJECT_0;
            }
            signal.Set(false);
            set.Fill(signal.Fd(), bound);
        }

        int timeout = -1;
        if (!forever) {
            // The first poll is given the whole time without looking at the
            // clock again: only these few steps have passed since the deadline
            // was taken, and a poll that ends that much late goes round once
            // more with no time left.
            const long long left =
                first ? milliseconds
                      : std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        const int ready = poll(set.fds.data(), set.fds.size(), timeout);
        const int pollError = errno;
        --sleepers;
        if (ready < 0 && pollError != EINTR) {
            set.Clear();
            Fail(ErrorFromErrno(pollError));
            return WAIT_FAILED;
        }
        if (ready > 0) {
            set.Progress();
        }
        set.Clear();
        // Most often a transfer completed above and set the event: taken
        // here, without going round again.
        if (TryConsume()) {
            return WAIT_OBJECT_0;
        }
        if (timeout == 0) {
            return WAIT_TIMEOUT;
        }
    }
}

}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
    if (!event->Valid()) {
        Fail(ErrorFromErrno(errno));
        return nullptr;
    }
    return InsertHandle(std::move(event));
}

BOOL WINAPI SetEvent(HANDLE handle) {
    auto event = Lookup<Event>(handle);
    if (!event) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    event->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
    auto event = Lookup<Event>(handle);
    if (!event) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    event->Reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const std::shared_ptr<Event> event = LookupCached<Event, CallSite::WaitForSingleObject>(handle);
    if (!event) {
        Fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return event->Wait(milliseconds);
}
