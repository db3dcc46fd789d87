// Events, open device files and their overlapped transfers.
//
// The library creates no threads, so nothing completes a transfer in the
// background: a transfer that cannot finish at once stays pending, bound to
// its event, and whoever waits on that event (WaitForSingleObject, or
// GetOverlappedResult with wait) polls the event's own fd together with the
// fds of the transfers bound to it, and completes each transfer whose fd
// becomes ready. A transfer that completes at once is never bound, and its
// event is set without a system call unless a wait already sleeps on it.
// Ending a transfer, however it ends, writes its OVERLAPPED under the file's
// lock (a read that completes at once on the file's kept event: under the
// node's, see File::ReadNow), unbinds it and sets its event; nothing
// touches its buffer or OVERLAPPED after that.
//
// Lock order: a file's lock, then a node's lock, then an event's lock (a
// read that completes at once sets its event under its node's lock alone),
// and the handle table's lock, taken under a file's (a file looks up the
// event of a transfer under its own); nothing is locked under the handle
// table's lock.
#pragma once

#include "Device.h"
#include "Kernel.h"

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hidport::linuxhid {

class File;
class Event;
class Node;
class InputQueue;

// The outcome of one attempt at a transfer.
struct IoStatus {
    enum State { Done, Pending, Failed } state = Done;
    DWORD error = ERROR_SUCCESS;  // when Failed
    DWORD bytes = 0;              // when Done

    static IoStatus Complete(DWORD count) { return {Done, ERROR_SUCCESS, count}; }
    static IoStatus Wait() { return {Pending, ERROR_SUCCESS, 0}; }
    static IoStatus Error(DWORD code) { return {Failed, code, 0}; }
};

// How an open file moves reports to its device: a hidraw fd or a virtual
// device. (Input comes through the node's queues, see Node.h.) Writes come
// with the file's lock held; feature requests, which block until the device
// answers, come without it and may run beside them. Fds stay open as long as
// the channel.
class Channel {
public:
    virtual ~Channel() = default;
    // One output report of `length` bytes, byte 0 its report ID (0 when
    // unnumbered); Done with the count of bytes written.
    virtual IoStatus Write(const std::uint8_t* report, std::size_t length) = 0;
    // A feature report, byte 0 its report ID (0 when unnumbered). In: the
    // request, sized to the collection's feature length; out: the device's
    // answer, report ID first, maybe shorter. Done or Failed, never Pending.
    virtual IoStatus GetFeature(std::vector<std::uint8_t>& report) = 0;
    virtual IoStatus SetFeature(const std::vector<std::uint8_t>& report) = 0;
    // An input report on request, as GetFeature.
    virtual IoStatus GetInputReport(std::vector<std::uint8_t>& report) = 0;
    // What to poll for the next write attempt to make progress.
    virtual pollfd WritePoll() const = 0;
};

// One read or write as the caller asked for it: all that its first attempt
// needs, on the caller's buffers.
struct Request {
    enum Kind { Read, Write } kind = Read;
    OVERLAPPED* overlapped = nullptr;
    std::uint8_t* readInto = nullptr;         // reads: the caller's buffer
    const std::uint8_t* writeFrom = nullptr;  // writes: the report, writeLength bytes
    std::size_t writeLength = 0;
};

// A request that has to wait; its file owns it while it is pending.
struct Transfer : Request {
    std::vector<std::uint8_t> writeCopy;  // a pending write's own copy of the report
    std::shared_ptr<Event> event;         // set when it ends
};

class Event : public KernelObject {
public:
    static bool Is(const Object& object) { return object.kind == Kind::Event; }

    Event(bool manualReset, bool initialState);
    bool Valid() const { return signal.Valid(); }

    // Set and a wait that goes to sleep each write their flag first and read
    // the other's after (sequentially consistent): either the wait sees the
    // signal, or Set sees the sleeper and raises the fd under the lock, after
    // the wait has lowered it. Inline, as every transfer sets its event.
    // An event already signalled is not written again (the steady state of a
    // stream of reads that complete at once): reading true stands for the
    // store, as every access to the flag is sequentially consistent, so a
    // wait that then reads false does so after a Reset or a wait took the
    // signal, which the Set then preceded.
    void Set() {
        if (!signalled.load()) {
            signalled.store(true);
        }
        if (sleepers.load() > 0) {
            RaiseForSleepers();
        }
    }
    void Reset() { signalled.store(false); }
    // Its handle was closed: files that keep it for the handle's next
    // transfers look it up again (and fail).
    void Close() override { closed.store(true, std::memory_order_release); }
    bool Closed() const { return closed.load(std::memory_order_acquire); }
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (last error set). A signal
    // already there is taken inline; only a wait that may sleep makes a call.
    DWORD Wait(DWORD milliseconds) { return TryConsume() ? WAIT_OBJECT_0 : Sleep(milliseconds); }

    // A pending transfer of `file` whose fd a wait on this event polls, and
    // its end. Called under the file's lock. A binding holds no reference:
    // a transfer is unbound when it ends, and every transfer of a file ends
    // before the file's last reference goes (CloseHandle ends them while it
    // holds one), so a bound file is alive, and a wait takes its reference
    // under the event's lock.
    void Bind(File& file, const Transfer& transfer);
    void Unbind(const Transfer& transfer);

    struct Binding {
        File* file;
        const Transfer* transfer;  // only compared: the file owns it
        Transfer::Kind kind;
    };

private:
    // Takes the signal (auto-reset) or looks at it (manual reset).
    bool TryConsume() {
        if (!signalled.load()) {
            return false;
        }
        return manualReset || signalled.exchange(false);
    }
    void RaiseForSleepers();
    // Wait once no signal was there: polls until one comes or the time is up.
    DWORD Sleep(DWORD milliseconds);

    const bool manualReset;
    std::atomic<bool> signalled;
    std::atomic<bool> closed{false};
    // The waits that are about to poll or polling. The fd is raised only
    // for them, so that setting an event nobody sleeps on costs no system
    // call. A signal taken without the lock may leave the fd high; a wait
    // lowers it before it sleeps.
    std::atomic<int> sleepers{0};
    FastLock mutex;  // the fd's level and the bindings
    SignalFd signal;
    std::vector<Binding> bound;
};

class File : public KernelObject, public std::enable_shared_from_this<File> {
public:
    // The longest report a feature or input request carries: hidraw's
    // request holds its length in 14 bits.
    static constexpr DWORD kMaxRequestLength = (1u << 14) - 1;

    static bool Is(const Object& object) { return object.kind == Kind::File; }

    // `input` is the handle's queue when it reads, `channel` its way to the
    // device when it reads or writes (both null for a query handle).
    File(DWORD access, DWORD flags, DeviceDescription description, std::shared_ptr<Node> node,
         std::unique_ptr<InputQueue> input, std::unique_ptr<Channel> channel);
    ~File() override;

    // Inlined into ReadFile, its one caller, with ReadNow: a read whose
    // report is there is one call from ReadFile to the queue.
    [[gnu::always_inline]] inline BOOL Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped);
    BOOL Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped);
    // Synchronous feature requests on any handle opened for reading or
    // writing.
    BOOL GetFeature(void* buffer, DWORD length);
    BOOL SetFeature(const void* buffer, DWORD length);
    // The size of the handle's input queue, in reports.
    BOOL SetInputBuffers(ULONG reports);
    ULONG InputBuffers() const;
    BOOL Result(OVERLAPPED* overlapped, DWORD* transferred, bool wait);
    // Ends the pending transfers of `overlapped` (all when null) as aborted.
    BOOL Cancel(const OVERLAPPED* overlapped);
    void Close() override;
    bool Closed() const { return closed.load(std::memory_order_acquire); }

    // For waits: the fds a pending transfer in `direction` waits on (at most
    // kMaxPolled, into `fds`; returns how many), and one attempt to complete
    // `transfer`, if still pending, once one of them reported `revents`.
    static constexpr std::size_t kMaxPolled = 2;
    std::size_t PollFor(Transfer::Kind direction, pollfd* fds) const;
    void Progress(const Transfer* transfer, short revents);

    const DeviceDescription& Description() const { return description; }
    const std::shared_ptr<Node>& DeviceNode() const { return node; }

private:
    // `attempted`: the outcome of the first attempt when ReadNow made it.
    BOOL Start(Request& request, DWORD* transferred, const IoStatus* attempted = nullptr);
    // The first attempt of a read, made under the node's lock alone when
    // nothing but the attempt is needed (see File.cpp); false when it was not
    // made. A read it completed has its OVERLAPPED written and its event set.
    [[gnu::always_inline]] inline bool ReadNow(const Request& request, IoStatus& status);
    // The node's lock for a file that reads, as its kept event changes: none
    // for another file.
    std::unique_lock<FastLock> ReadNowLock() const;
    // `first`: the attempt of ReadFile or WriteFile, before any wait.
    IoStatus AttemptLocked(const Request& request, bool first);
    // The request of a feature call in `request`; false (last error set)
    // when the handle or the buffer cannot carry one.
    bool FeatureRequest(HIDP_REPORT_TYPE type, const void* buffer, DWORD length, std::vector<std::uint8_t>& request);
    // A get request of `type` (feature or input) answered into `buffer`.
    BOOL GetOnRequest(HIDP_REPORT_TYPE type, void* buffer, DWORD length);
    // The event `handle` names (null when none), kept for the next transfers
    // that name it; an event it no longer keeps goes to `replaced`.
    Event* EventLocked(HANDLE handle, std::shared_ptr<Event>& replaced) {
        return handle == lastEventHandle && !lastEvent->Closed() ? lastEvent.get()
                                                                 : LookUpEventLocked(handle, replaced);
    }
    Event* LookUpEventLocked(HANDLE handle, std::shared_ptr<Event>& replaced);
    // A pending transfer made from `request`, bound to `event`.
    void AddPendingLocked(const Request& request, const std::shared_ptr<Event>& event);
    using Transfers = std::vector<std::unique_ptr<Transfer>>;
    void FinishLocked(Transfers::iterator transfer, const IoStatus& status);
    Transfers::iterator FindPendingLocked(const OVERLAPPED* overlapped);

    const DWORD access;
    const DWORD flags;
    const DeviceDescription description;
    const std::shared_ptr<Node> node;
    const CollectionLayout& layout;
    const std::unique_ptr<InputQueue> input;  // null unless opened for reading
    const std::unique_ptr<Channel> channel;   // null for a query-only handle

    mutable FastLock mutex;
    // Written under the lock; read there, and without it by ReadNow and by a
    // lookup through a thread's cache (LookupCached).
    std::atomic<bool> closed{false};
    Transfers pending;
    // Whether `pending` holds any: written with it, read by ReadNow.
    std::atomic<bool> anyPending{false};
    // Ended transfers kept for the next ones (at most kSpares), so that a
    // steady stream of transfers allocates nothing; each keeps the event of
    // its last transfer until it is reused or the file is closed.
    static constexpr std::size_t kSpares = 4;
    Transfers spare;
    // The queue size a handle without a queue answers (it holds no reports).
    ULONG queueSize;
    // The event of the last transfer that named one, and its handle: a
    // stream of transfers on one event (a connection's) looks it up once.
    // Kept until another event is named or the file is closed. Changed under
    // the file's lock and ReadNowLock, so read under either.
    HANDLE lastEventHandle = nullptr;
    std::shared_ptr<Event> lastEvent;
};

}  // namespace hidport::linuxhid
