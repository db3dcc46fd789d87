// Events, and the waits that drive pending transfers to completion.
#include "Io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace hidport::linuxhid {

Event::Event(bool manual, bool initialState) : manualReset(manual), signalled(initialState) {
    signal.Set(initialState);
}

void Event::Set() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    signal.Set(true);
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
    signal.Set(false);
}

bool Event::TryConsumeLocked() {
    if (!signalled) {
        return false;
    }
    if (!manualReset) {
        signalled = false;
        signal.Set(false);
    }
    return true;
}

void Event::Bind(std::shared_ptr<Transfer> transfer) {
    std::lock_guard<std::mutex> lock(mutex);
    bound.push_back(std::move(transfer));
}

void Event::Unbind(const Transfer* transfer) {
    std::lock_guard<std::mutex> lock(mutex);
    bound.erase(std::remove_if(bound.begin(), bound.end(),
                               [transfer](const auto& each) { return each.get() == transfer; }),
                bound.end());
}

DWORD Event::Wait(DWORD milliseconds) {
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        std::vector<std::shared_ptr<Transfer>> transfers;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (TryConsumeLocked()) {
                return WAIT_OBJECT_0;
            }
            transfers = bound;
        }
        // The files are held for the poll, so their fds stay open and cannot
        // be reused under it even if their handles are closed meanwhile.
        std::vector<std::shared_ptr<File>> files;
        std::vector<Transfer*> polled;
        std::vector<pollfd> fds{{signal.Fd(), POLLIN, 0}};
        for (const auto& transfer : transfers) {
            if (auto file = transfer->file.lock()) {
                fds.push_back(file->PollFor(*transfer));
                files.push_back(std::move(file));
                polled.push_back(transfer.get());
            }
        }

        int timeout = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            Fail(ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i) {
            if (fds[i + 1].revents != 0) {
                files[i]->Progress(*polled[i], fds[i + 1].revents);
            }
        }
        if (timeout == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            return TryConsumeLocked() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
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
    auto event = Lookup<Event>(handle);
    if (!event) {
        Fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return event->Wait(milliseconds);
}
