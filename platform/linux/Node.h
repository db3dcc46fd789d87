// One device node as this process sees it, shared by every handle open on
// any of its collection paths: its report descriptor, parsed once, and the
// one reader of its input reports, which hands each report to the input
// queue of every handle open for reading on the report's collection.
//
// As on Windows, each such handle has a queue of its own collection's
// reports alone, 32 by default, 2 to 512 on request; a full queue drops its
// oldest report. However busy the other collections are, they take no room
// in it.
//
// The library starts no threads, so the node is read only in the callers'
// own calls: a read attempt on any of the node's handles reads the node's
// source until its own report comes, delivering every report on the way to
// the queues of its collection, and all the source holds when its reader
// fell behind (reports of its own were queued), never on a timer; then it
// takes its own report (a first attempt of a handle whose reads keep waiting
// skips the source, see InputQueue::Take). A wait for a pending read polls both the
// handle's queue and the source, so it wakes whichever thread moved the
// report. While no handle of the node is read at all, the kernel holds the
// node's unread reports (63, then it drops the newest).
//
// Thread-safety: the node's mutex guards the source, the list of queues and
// every queue's reports, signal and read hint. It is taken alone, and under
// it only the source's own lock (a virtual device's) is taken; nothing else
// calls back out under it. What the parse gave (descriptor, layouts,
// preparsed blocks) never changes after construction and is read without a
// lock; so is the source's poll fd while a queue exists (the source comes with
// the first queue, on that handle's own fd where it shares one, and goes with
// the last).
#pragma once

#include "Io.h"

#include <unistd.h>

#include <cerrno>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hidport::linuxhid {

// Where a node's input reports come from: a hidraw fd or a virtual device.
class InputSource {
public:
    virtual ~InputSource() = default;
    // One input report as the device sent it (no ID byte when unnumbered)
    // into `buffer`, cut to `capacity` bytes; Done with the bytes stored, or
    // Pending when none is there.
    virtual IoStatus ReadWire(std::uint8_t* buffer, std::size_t capacity) = 0;
    // What to poll for the next report.
    virtual pollfd ReadPoll() const = 0;
    // The fd a read() of which is ReadWire, for the queue that reads it
    // directly; -1 when ReadWire is more than that (a virtual device).
    virtual int WireFd() const { return -1; }
};

// One report off a non-blocking hidraw fd, as its source's ReadWire (a
// report longer than `capacity` is cut: hidraw hands on what fits and drops
// the rest).
inline IoStatus ReadFd(int fd, std::uint8_t* buffer, std::size_t capacity) {
    long count;
    while ((count = ReadNow(fd, buffer, capacity)) == -EINTR) {}
    if (count < 0) {
        return count == -EAGAIN ? IoStatus::Wait() : IoStatus::Error(ErrorFromErrno(static_cast<int>(-count)));
    }
    return IoStatus::Complete(static_cast<DWORD>(count));
}

// Opens a node's source: ERROR_SUCCESS or the error.
using SourceOpener = std::function<DWORD(std::unique_ptr<InputSource>&)>;

class InputQueue;

// What the parse of a descriptor gave: never changed after construction, so
// a node made again for the same path and descriptor may take it.
struct NodeParse {
    explicit NodeParse(std::vector<std::uint8_t> descriptor);
    const std::vector<std::uint8_t> descriptor;
    const ParsedCollections parsed;
    std::vector<CollectionLayout> layouts;
};

class Node : public std::enable_shared_from_this<Node> {
public:
    // Windows' number of input buffers per handle: its default and bounds.
    static constexpr ULONG kDefaultQueue = 32;
    static constexpr ULONG kMinQueue = 2;
    static constexpr ULONG kMaxQueue = 512;

    // A refused descriptor leaves the node without collections.
    Node(std::shared_ptr<const NodeParse> parse, SourceOpener openSource);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::vector<std::uint8_t>& Descriptor() const { return parse->descriptor; }
    std::size_t Collections() const { return parse->layouts.size(); }
    const CollectionLayout& Layout(std::size_t index) const { return parse->layouts[index]; }
    PHIDP_PREPARSED_DATA Preparsed(std::size_t index) const { return parse->parsed.At(index); }

    // A queue for the reports of collection `index` from now on; null, with
    // the error, when the source cannot be opened. The first queue's source
    // is `channel`'s fd where it shares one (a hidraw node's), so that a
    // handle alone on its node reads and writes one fd.
    // A queue alone on its node has no signal: its reader's wait polls the
    // source and its wake fd only. When a second queue joins, every queue
    // gets one, and `wake` (the new reader's wake eventfd, which outlives
    // the queue) is raised for a reader that may be waiting without it.
    std::unique_ptr<InputQueue> Subscribe(std::size_t index, Channel& channel, int wake, DWORD& error);

private:
    friend class InputQueue;
    // Moves what the source holds into the queues (unless `whole`, only
    // until `taker`, the queue of the read that drains, holds a report);
    // Failed when a read of the source failed.
    IoStatus DrainLocked(InputQueue* taker, bool whole);
    void DeliverLocked(const std::uint8_t* wire, std::size_t count, const InputQueue* taker);
    // Gives each queue its direct way to the source, or takes it away, as
    // the list of queues has changed.
    void ChooseDirectLocked();

    const std::shared_ptr<const NodeParse> parse;
    const SourceOpener openSource;

    // Taken by every read: inline when uncontended (see FastLock).
    FastLock mutex;
    std::unique_ptr<InputSource> source;  // while queues exist
    pollfd sourcePoll{-1, POLLIN, 0};     // its ReadPoll, which does not change
    std::vector<InputQueue*> queues;
    std::vector<std::uint8_t> wire;  // one report off the source, the longest input
};

// One handle's queue: the reports of its collection in the Windows shape
// (byte 0 the report ID), oldest first.
class InputQueue {
public:
    InputQueue(std::shared_ptr<Node> node, std::size_t collection);
    ~InputQueue();  // leaves the node
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Where a read puts its report, and in which form: the collection's
    // (byte 0 the report ID, 0 when unnumbered; `bytes` the collection's
    // input length, `room` ignored) or, `asSent`, as the device sent it
    // (hidraw's form: the ID byte only when the device numbers its reports;
    // at most `room` bytes, a longer report cut to them).
    struct Out {
        std::uint8_t* bytes;
        std::size_t room;
        bool asSent;
    };

    // The oldest report into `out`, after what the node's source holds has
    // been moved into the queues. An error of the source comes first. A
    // queue alone on an unnumbered node reads the source's report straight
    // into `out` while it holds none.
    IoStatus Take(const Out& out, bool first) {
        std::lock_guard<FastLock> lock(Lock());
        if (count == 0 && direct != nullptr) {
            return TakeDirectLocked(out, first);
        }
        return TakeLocked(out, first);
    }
    IoStatus TakeLocked(const Out& out, bool first);
    // An attempt in the commonest case, without a call, asked before Take:
    // while the queue reads its node's fd alone (see TakeDirectLocked) and
    // no other thread holds the node's lock, the fd's next report straight
    // into `out`. The report's length; kPending when no report is there
    // yet, and also, without a look, for a `first` attempt (a Read's first,
    // before any wait) of a reader whose last read had to wait (see
    // `waiting`): a wait is to follow, which polls the source and the
    // queue's signal. kAskTake when this cannot tell: Take is to be asked
    // (it finds what this left, such as the fd's error).
    static constexpr long kPending = -1;
    static constexpr long kAskTake = -2;
    // `asSent` is the form of `out`, known where the call is made.
    template <bool asSent>
    long TakeAtOnce(const Out& out, bool first) {
        // The hint is the reader's own (one read at a time per queue), so it
        // is read without the lock. While it holds, nothing is queued but
        // what another queue's reader moved here, which raises the signal.
        if (first && waiting) {
            return kPending;
        }
        if (!Lock().try_lock()) {
            return kAskTake;
        }
        long got = kAskTake;
        if (count == 0 && directFd >= 0) {
            got = asSent ? ReadNow(directFd, out.bytes, out.room) : ReadNow(directFd, out.bytes + 1, slotSize - 1);
            if (first) {
                waiting = got == -EAGAIN;
            }
        }
        Lock().unlock();
        if (got >= 0) {
            if (asSent) {
                return got;
            }
            out.bytes[0] = 0;  // unnumbered: hidraw leaves the ID byte out
            return got + 1;
        }
        return got == -EAGAIN ? kPending : kAskTake;
    }
    // The node's lock, which guards the queue.
    FastLock& Lock() const { return node->mutex; }
    // What a wait for a pending read polls: the source and, while the node
    // has several queues, the queue's signal; returns how many of `fds` (2)
    // it filled.
    std::size_t Poll(pollfd* fds) const {
        fds[0] = node->sourcePoll;
        const int signal = ready.Fd();
        if (signal < 0) {
            return 1;
        }
        fds[1] = {signal, POLLIN, 0};
        return 2;
    }
    ULONG Capacity();
    // The collection's input length: what a read hands out at most.
    std::size_t Length() const { return slotSize; }
    // Holds at most `reports` from now on, keeping the newest it holds.
    void Resize(ULONG reports);

private:
    friend class Node;
    // Alone on an unnumbered node with nothing queued, the queue is every
    // report's only taker: the source's next report goes straight into
    // `out` after byte 0 (`out` is written only when a report came).
    IoStatus TakeDirectLocked(const Out& out, bool first) {
        std::uint8_t* const wire = out.asSent ? out.bytes : out.bytes + 1;
        const std::size_t room = out.asSent ? out.room : slotSize - 1;
        const IoStatus status = directFd >= 0 ? ReadFd(directFd, wire, room) : direct->ReadWire(wire, room);
        if (first) {
            waiting = status.state == IoStatus::Pending;
        }
        if (status.state != IoStatus::Done || out.asSent) {
            return status;
        }
        out.bytes[0] = 0;  // unnumbered: hidraw leaves the ID byte out
        return IoStatus::Complete(status.bytes + 1);
    }
    bool WantsLocked(UCHAR id) const;
    void PushLocked(const std::uint8_t* wire, std::size_t count);
    // Where a slot's wire bytes start: after byte 0 when unnumbered.
    std::size_t WireOffset() const { return layout.inputNumbered ? 0 : 1; }
    // The length of the collection's report whose wire bytes are `wire`:
    // with byte 0 when unnumbered, and the collection's input length where
    // it has several report IDs (the slot is zero-filled past the bytes).
    DWORD CollectionSize(DWORD wire) const;

    const std::shared_ptr<Node> node;
    const CollectionLayout& layout;
    const std::size_t slotSize;       // the collection's input length
    std::vector<std::uint8_t> slots;  // capacity * slotSize bytes, a ring
    std::vector<DWORD> sizes;         // of each slot's report as sent (as kept)
    std::size_t head = 0;             // the oldest report's slot
    std::size_t count = 0;
    // Unnumbered, with input: while it is its node's only queue, every report
    // of the source is its own (see Take).
    const bool ownsEveryReport;
    // The node's source while this queue owns every report and is the
    // node's only queue (null otherwise): the direct way of Take. Changed
    // only under the node's lock, as queues come and go.
    InputSource* direct = nullptr;
    int directFd = -1;  // its WireFd
    // The handle's last read had to wait for its report, and none was left
    // queued behind the one it got: its reader keeps up with the device, so
    // a read of the source before the wait would most likely find nothing
    // (a system call for EAGAIN). Only a hint: either value delivers the
    // same reports, as every wait for a pending read polls the source.
    bool waiting = false;
    // High while a report is queued, so that a wait for another read of
    // this handle wakes; a read that takes its report at once never raises it.
    // Opened when the node gets a second queue (see Subscribe).
    SignalFd ready{false};
    int wake = -1;  // the reader's wake eventfd, raised when `ready` opens
};

// The node of path base `base` presenting `descriptor`: the live one when it
// presents the same, else a new one (parsed here, once for every handle and
// call that shares it). A live node whose source is open is always the same
// device: hidraw gives a node's number to no other device while an fd on it
// is open. One without opens its source afresh when a reader comes.
// The last parse made is kept: a new node of the same base presenting the
// same descriptor (the path opened again after its last handle closed)
// takes it rather than parsing again. Nodes of other bases share no parse.
std::shared_ptr<Node> FindNode(const std::string& base, std::vector<std::uint8_t> descriptor, SourceOpener openSource);

// The preparsed data the backend's Describe hands out: the node's own block,
// lent, so that the node lives while the caller holds it.
PHIDP_PREPARSED_DATA LendPreparsed(std::shared_ptr<Node> node, std::size_t index);
// Gives a lent block back; false when `block` was not lent.
bool ReturnPreparsed(PHIDP_PREPARSED_DATA block);

}  // namespace hidport::linuxhid
