// Device nodes: the one parse of a node's descriptor, its one reader of
// input reports and the handles' queues it fills (see Node.h).
#include "Node.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace hidport::linuxhid {
namespace {

// Reports one drain moves at most, so that a device that never stops
// sending cannot hold the node's lock for ever; the rest waits for the next.
constexpr int kDrainLimit = 256;

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Node>> nodes;  // by path base
    // The last parse made, and the base of its node.
    std::string lastBase;
    std::shared_ptr<const NodeParse> last;
};

Registry& Nodes() {
    static Registry* registry = new Registry;  // outlives static destructors
    return *registry;
}

struct Loan {
    std::shared_ptr<Node> node;
    std::size_t count = 0;
};

struct Loans {
    std::mutex mutex;
    std::unordered_map<PHIDP_PREPARSED_DATA, Loan> lent;
};

Loans& TheLoans() {
    static Loans* loans = new Loans;
    return *loans;
}

}  // namespace

NodeParse::NodeParse(std::vector<std::uint8_t> bytes) : descriptor(std::move(bytes)), parsed(descriptor) {
    for (std::size_t i = 0; i < parsed.Count(); ++i) {
        layouts.push_back(DescribeCollection(parsed, i));
    }
}

Node::Node(std::shared_ptr<const NodeParse> made, SourceOpener opener)
    : parse(std::move(made)), openSource(std::move(opener)) {
    std::size_t longest = 1;
    for (const CollectionLayout& layout : parse->layouts) {
        longest = std::max<std::size_t>(longest, layout.caps.InputReportByteLength);
    }
    wire.resize(longest);
}

Node::~Node() = default;

std::unique_ptr<InputQueue> Node::Subscribe(std::size_t index, Channel& channel, int wake, DWORD& error) {
    auto queue = std::make_unique<InputQueue>(shared_from_this(), index);
    queue->wake = wake;
    std::lock_guard<FastLock> lock(mutex);
    if (queues.empty()) {
        source = channel.ShareAsInputSource();
        error = source ? ERROR_SUCCESS : openSource(source);
        if (error != ERROR_SUCCESS) {
            return nullptr;
        }
        sourcePoll = source->ReadPoll();
    } else {
        // Several queues: each needs its signal, since a read of any of them
        // may move another's reports into its queue.
        std::vector<InputQueue*> woken;
        for (InputQueue* each : queues) {
            if (!each->ready.Valid()) {
                if (!each->ready.Open()) {
                    error = ERROR_TOO_MANY_OPEN_FILES;
                    return nullptr;
                }
                woken.push_back(each);
            }
        }
        if (!queue->ready.Open()) {
            error = ERROR_TOO_MANY_OPEN_FILES;
            return nullptr;
        }
        // What arrived before this open belongs to the queues already there.
        DrainLocked(nullptr, true);
        // A reader of a queue that had no signal may wait polling the source
        // alone, which the drain has just emptied: its wake fd makes it poll
        // again, now with the signal (it lowers the wake fd while connected).
        for (InputQueue* each : woken) {
            eventfd_write(each->wake, 1);
        }
    }
    queues.push_back(queue.get());
    ChooseDirectLocked();
    error = ERROR_SUCCESS;
    return queue;
}

void Node::ChooseDirectLocked() {
    const bool alone = queues.size() == 1;
    for (InputQueue* queue : queues) {
        queue->direct = alone && queue->ownsEveryReport ? source.get() : nullptr;
        queue->directFd = queue->direct != nullptr ? queue->direct->WireFd() : -1;
    }
}

IoStatus Node::DrainLocked(InputQueue* taker, bool whole) {
    for (int i = 0; i < kDrainLimit; ++i) {
        const IoStatus status = source->ReadWire(wire.data(), wire.size());
        if (status.state != IoStatus::Done) {
            return status;
        }
        DeliverLocked(wire.data(), status.bytes, taker);
        if (!whole && taker->count > 0) {
            break;
        }
    }
    return IoStatus::Wait();
}

void Node::DeliverLocked(const std::uint8_t* report, std::size_t count, const InputQueue* taker) {
    const bool numbered = Collections() > 0 && Layout(0).inputNumbered;
    if (numbered && count == 0) {
        return;
    }
    const UCHAR id = numbered ? report[0] : 0;
    for (InputQueue* queue : queues) {
        if (queue->WantsLocked(id)) {
            queue->PushLocked(report, count);
            // The taker sets its own signal once it has taken its report.
            if (queue != taker) {
                queue->ready.Set(true);
            }
        }
    }
}

InputQueue::InputQueue(std::shared_ptr<Node> owner, std::size_t collection)
    : node(std::move(owner)),
      layout(node->Layout(collection)),
      slotSize(layout.caps.InputReportByteLength),
      slots(Node::kDefaultQueue * slotSize),
      sizes(Node::kDefaultQueue),
      ownsEveryReport(!layout.inputNumbered && slotSize > 1 && WantsLocked(0)) {}

InputQueue::~InputQueue() {
    std::lock_guard<FastLock> lock(node->mutex);
    auto& queues = node->queues;
    queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
    if (queues.empty()) {
        node->source.reset();
    }
    node->ChooseDirectLocked();
}

IoStatus InputQueue::TakeLocked(const Out& out, bool first) {
    // (A first attempt of a reader that keeps up ended in Take; a queue
    // alone on an unnumbered node with nothing queued took the direct way.)
    // A reader that keeps up (its last read had to wait for the device, and
    // nothing of its own is queued) reads the node only until its own report
    // comes; the reports of other collections before it go to their queues
    // on the way. One that fell behind (reports of its own queued, or its
    // last read found its report there) first moves all the node holds into
    // the queues: each queue then drops its own oldest as Windows' do, and
    // nothing piles up in the kernel's ring, which would drop the newest.
    const IoStatus drained = node->DrainLocked(this, count > 0 || !waiting);
    if (drained.state == IoStatus::Failed) {
        ready.Set(count > 0);
        return drained;
    }
    IoStatus status = IoStatus::Wait();
    if (count > 0) {
        const std::uint8_t* slot = &slots[head * slotSize];
        const DWORD size = out.asSent ? static_cast<DWORD>(std::min<std::size_t>(sizes[head], out.room))
                                      : CollectionSize(sizes[head]);
        std::memcpy(out.bytes, out.asSent ? slot + WireOffset() : slot, size);
        status = IoStatus::Complete(size);
        head = (head + 1) % sizes.size();
        --count;
    }
    // A first attempt that finds nothing means the reader waits for the
    // device; reports left behind the one taken mean it lags behind.
    if (first) {
        waiting = status.state == IoStatus::Pending;
    } else if (count > 0) {
        waiting = false;
    }
    // High only while reports are left for other reads of this handle.
    ready.Set(count > 0);
    return status;
}

ULONG InputQueue::Capacity() {
    std::lock_guard<FastLock> lock(node->mutex);
    return static_cast<ULONG>(sizes.size());
}

void InputQueue::Resize(ULONG reports) {
    std::vector<std::uint8_t> newSlots(std::size_t(reports) * slotSize);
    std::vector<DWORD> newSizes(reports);
    std::lock_guard<FastLock> lock(node->mutex);
    const std::size_t keep = std::min<std::size_t>(count, reports);
    for (std::size_t i = 0; i < keep; ++i) {
        const std::size_t from = (head + count - keep + i) % sizes.size();
        std::memcpy(&newSlots[i * slotSize], &slots[from * slotSize], slotSize);
        newSizes[i] = sizes[from];
    }
    slots.swap(newSlots);
    sizes.swap(newSizes);
    head = 0;
    count = keep;
    ready.Set(count > 0);
}

bool InputQueue::WantsLocked(UCHAR id) const {
    return std::find(layout.inputIds.begin(), layout.inputIds.end(), id) != layout.inputIds.end();
}

// Kept in the collection's form, cut to the collection's length: byte 0 the
// report ID (hidraw leaves it out of unnumbered reports, so it is put back),
// the rest of the slot zero-filled where it is read (several report IDs);
// with the count of the bytes as sent.
// Where a collection has reports of several IDs, Windows delivers each at
// the collection's length, while a collection of one report passes a short
// report on short (CollectionSize).
void InputQueue::PushLocked(const std::uint8_t* report, std::size_t length) {
    const std::size_t capacity = sizes.size();
    if (count == capacity) {  // full: the oldest goes, as on Windows
        head = (head + 1) % capacity;
        --count;
    }
    const std::size_t at = (head + count) % capacity;
    std::uint8_t* slot = &slots[at * slotSize];
    const std::size_t copied = std::min(length, slotSize - WireOffset());
    std::memcpy(slot + WireOffset(), report, copied);
    if (WireOffset() != 0) {
        slot[0] = 0;
    }
    if (layout.inputIds.size() > 1) {  // read at the collection's length (CollectionSize)
        std::memset(slot + WireOffset() + copied, 0, slotSize - WireOffset() - copied);
    }
    sizes[at] = static_cast<DWORD>(copied);
    ++count;
}

DWORD InputQueue::CollectionSize(DWORD wire) const {
    const DWORD size = wire + static_cast<DWORD>(WireOffset());
    return layout.inputIds.size() > 1 ? static_cast<DWORD>(slotSize) : size;
}

std::shared_ptr<Node> FindNode(const std::string& base, std::vector<std::uint8_t> descriptor, SourceOpener openSource) {
    Registry& registry = Nodes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.nodes.find(base);
    if (found != registry.nodes.end()) {
        std::shared_ptr<Node> node = found->second.lock();
        if (node && node->Descriptor() == descriptor) {
            return node;
        }
    }
    // A new node; entries of nodes that are no more go with the occasion.
    for (auto each = registry.nodes.begin(); each != registry.nodes.end();) {
        each = each->second.expired() ? registry.nodes.erase(each) : std::next(each);
    }
    if (!registry.last || registry.lastBase != base || registry.last->descriptor != descriptor) {
        registry.last = std::make_shared<const NodeParse>(std::move(descriptor));
        registry.lastBase = base;
    }
    auto node = std::make_shared<Node>(registry.last, std::move(openSource));
    registry.nodes[base] = node;
    return node;
}

PHIDP_PREPARSED_DATA LendPreparsed(std::shared_ptr<Node> node, std::size_t index) {
    PHIDP_PREPARSED_DATA block = node->Preparsed(index);
    Loans& loans = TheLoans();
    std::lock_guard<std::mutex> lock(loans.mutex);
    Loan& loan = loans.lent[block];
    loan.node = std::move(node);
    ++loan.count;
    return block;
}

bool ReturnPreparsed(PHIDP_PREPARSED_DATA block) {
    std::shared_ptr<Node> last;  // released after the lock: it may free the node
    Loans& loans = TheLoans();
    std::lock_guard<std::mutex> lock(loans.mutex);
    auto found = loans.lent.find(block);
    if (found == loans.lent.end()) {
        return false;
    }
    if (--found->second.count == 0) {
        last = std::move(found->second.node);
        loans.lent.erase(found);
    }
    return true;
}

}  // namespace hidport::linuxhid
