// Events, open device files and their overlapped transfers.
//
// The library creates no threads, so nothing completes a transfer in the
// background: a transfer that cannot finish at once stays pending, bound to
// its event, and whoever waits on that event (WaitForSingleObject, or
// GetOverlappedResult with wait) polls the event's own fd together with the
// fds of the transfers bound to it, and completes each transfer whose fd
// becomes ready. Ending a transfer, however it ends, writes its OVERLAPPED
// under the file's lock, unbinds it and sets its event; nothing touches its
// buffer or OVERLAPPED after that.
//
// Lock order: a file's lock, then an event's lock; the handle table's lock is
// never held with either.
#pragma once

#include "Device.h"
#include "Kernel.h"

#include <poll.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hidport::linuxhid {

class File;
class Event;

// The outcome of one attempt at a transfer.
struct IoStatus {
    enum State { Done, Pending, Failed } state = Done;
    DWORD error = ERROR_SUCCESS;   // when Failed
    DWORD bytes = 0;               // when Done

    static IoStatus Complete(DWORD count) { return {Done, ERROR_SUCCESS, count}; }
    static IoStatus Wait() { return {Pending, ERROR_SUCCESS, 0}; }
    static IoStatus Error(DWORD code) { return {Failed, code, 0}; }
};

// How an open file moves reports: a hidraw fd or a virtual device's queues.
// Reads and writes come with the file's lock held; feature requests, which
// block until the device answers, come without it and may run beside them.
// Fds stay open as long as the channel.
class Channel {
public:
    virtual ~Channel() = default;
    // One input report as the device sent it (no ID byte when unnumbered),
    // or Pending when none is queued.
    virtual IoStatus ReadWire(std::vector<std::uint8_t>& report) = 0;
    // One output report, byte 0 its report ID (0 when unnumbered); Done
    // with the count of bytes written.
    virtual IoStatus Write(const std::vector<std::uint8_t>& report) = 0;
    // A feature report, byte 0 its report ID (0 when unnumbered). In: the
    // request, sized to the collection's feature length; out: the device's
    // answer, report ID first, maybe shorter. Done or Failed, never Pending.
    virtual IoStatus GetFeature(std::vector<std::uint8_t>& report) = 0;
    virtual IoStatus SetFeature(const std::vector<std::uint8_t>& report) = 0;
    // What to poll for the next attempt in each direction to make progress.
    virtual pollfd ReadPoll() const = 0;
    virtual pollfd WritePoll() const = 0;
};

struct Transfer {
    enum Kind { Read, Write } kind = Read;
    std::weak_ptr<File> file;
    std::shared_ptr<Event> event;
    OVERLAPPED* overlapped = nullptr;
    std::uint8_t* readBuffer = nullptr;   // the caller's, for reads
    std::vector<std::uint8_t> writeData;  // a copy, for writes
    bool done = false;                    // under the file's lock
};

class Event : public KernelObject {
public:
    Event(bool manualReset, bool initialState);
    bool Valid() const { return signal.Valid(); }

    void Set();
    void Reset();
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (last error set).
    DWORD Wait(DWORD milliseconds);

    // Pending transfers whose fds a wait on this event polls.
    void Bind(std::shared_ptr<Transfer> transfer);
    void Unbind(const Transfer* transfer);

private:
    bool TryConsumeLocked();

    std::mutex mutex;
    const bool manualReset;
    bool signalled;
    SignalFd signal;  // readable exactly while signalled
    std::vector<std::shared_ptr<Transfer>> bound;
};

class File : public KernelObject, public std::enable_shared_from_this<File> {
public:
    File(DWORD access, DWORD flags, DeviceDescription description, CollectionLayout layout,
         std::unique_ptr<Channel> channel);

    BOOL Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped);
    BOOL Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped);
    // Synchronous feature requests on any handle opened for reading or
    // writing.
    BOOL GetFeature(void* buffer, DWORD length);
    BOOL SetFeature(const void* buffer, DWORD length);
    BOOL Result(OVERLAPPED* overlapped, DWORD* transferred, bool wait);
    // Ends the pending transfers of `overlapped` (all when null) as aborted.
    BOOL Cancel(const OVERLAPPED* overlapped);
    void Close() override;

    // For waits: the fd a pending transfer waits on, and one attempt to
    // complete it once that fd reported `revents`.
    pollfd PollFor(const Transfer& transfer) const;
    void Progress(Transfer& transfer, short revents);

    const DeviceDescription& Description() const { return description; }

private:
    BOOL Start(std::shared_ptr<Transfer> transfer, DWORD* transferred);
    IoStatus AttemptLocked(Transfer& transfer);
    IoStatus AttemptReadLocked(Transfer& transfer);
    // The request of a feature call in `request`; false (last error set)
    // when the handle or the buffer cannot carry one.
    bool FeatureRequest(const void* buffer, DWORD length, std::vector<std::uint8_t>& request);
    void FinishLocked(std::shared_ptr<Transfer> transfer, const IoStatus& status);
    std::shared_ptr<Transfer> FindPendingLocked(const OVERLAPPED* overlapped) const;

    const DWORD access;
    const DWORD flags;
    const DeviceDescription description;
    const CollectionLayout layout;
    const std::unique_ptr<Channel> channel;  // null for a query-only handle

    mutable std::mutex mutex;
    bool closed = false;
    std::vector<std::shared_ptr<Transfer>> pending;
    std::vector<std::uint8_t> wire;  // scratch for one input report
};

}  // namespace hidport::linuxhid
