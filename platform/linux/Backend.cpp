// The backend on hidraw nodes and the process's virtual devices, directly:
// file descriptors, poll and an eventfd that Disconnect raises. A
// connection is a read side (its collection's input queue on the node,
// Node.h) and a write side (its channel to the device), each in a slot that
// a transfer borrows, so that Disconnect never frees what a Read or Write
// on another thread still uses.
#include "Backend.h"
#include "ReadAsSent.h"

#include "Backends.h"
#include "Node.h"
#include "Text.h"
#include "VirtualDevice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace hidport::backend {
namespace {

using linuxhid::Channel;
using linuxhid::CollectionPath;
using linuxhid::InputQueue;
using linuxhid::IoStatus;
using linuxhid::Node;

// The longest report a feature or input request carries: hidraw's request
// holds its length in 14 bits, so a longer report would be cut short.
constexpr DWORD kMaxRequestLength = (1u << 14) - 1;

bool Contains(const std::vector<UCHAR>& ids, UCHAR id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// A path opened: its device's node and description, and a channel when the
// access asked for one.
struct OpenedPath {
    std::shared_ptr<Node> node;
    linuxhid::DeviceDescription description;
    std::size_t collection = 0;
    std::unique_ptr<Channel> channel;
};

// Opens `path` with `access` (0: for queries); false when it names no
// collection of a device or the open fails.
bool OpenPath(const std::string& path, DWORD access, OpenedPath& opened) {
    const CollectionPath split = linuxhid::SplitCollectionPath(path);
    linuxhid::OpenedDevice device;
    const DWORD error = linuxhid::IsVirtualPath(split.base) ? linuxhid::OpenVirtual(split.base, access, device)
                                                            : linuxhid::OpenHidraw(split.base, access, device);
    if (error != ERROR_SUCCESS) {
        return false;
    }
    opened.node = linuxhid::FindNode(split.base, std::move(device.descriptor), std::move(device.openSource));
    if (!linuxhid::PathFitsCollections(split, opened.node->Collections())) {
        return false;
    }
    opened.description = std::move(device.description);
    opened.collection = split.index;
    opened.channel = std::move(device.channel);
    return true;
}

BusType BusOf(linuxhid::Bus bus) {
    switch (bus) {
        case linuxhid::Bus::Usb: return BusType::Usb;
        case linuxhid::Bus::Bluetooth: return BusType::Bluetooth;
        case linuxhid::Bus::I2c: return BusType::I2c;
        case linuxhid::Bus::Spi: return BusType::Spi;
        case linuxhid::Bus::Virtual: return BusType::Virtual;
        case linuxhid::Bus::Unknown: break;
    }
    return BusType::Unknown;
}

// Milliseconds left of a time limit (-1: none); 0 once it has passed.
class Deadline {
public:
    // No limit reads no clock.
    explicit Deadline(int timeout) : timeout(timeout) {
        if (timeout > 0) {
            end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        }
    }
    // The first wait gets the whole time without a look at the clock (it
    // began just now); a wait after an early wake gets what is left.
    int Left() {
        if (timeout <= 0 || first) {
            first = false;
            return timeout;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

private:
    const int timeout;
    bool first = true;
    std::chrono::steady_clock::time_point end;
};

// Polls `fds` for at most `milliseconds`; false when the time ran out or
// the poll failed. A signal ends the wait early as a wake does (every
// revents 0), so that the caller polls again for what is left of its time
// rather than for all of it.
bool Await(pollfd* fds, nfds_t count, int milliseconds) {
    const int ready = poll(fds, count, milliseconds);
    if (ready < 0 && errno == EINTR) {
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
        }
        return true;
    }
    return ready > 0;
}

}  // namespace

namespace {

// The signal Disconnect raises for a transfer of one connection: an
// eventfd that stays raised from then on, so that every poll of it returns
// at once. The read side's is also raised when another connection joins its
// node (Node::Subscribe); the reader lowers that raise while its slot is
// still lent, and raises it again when it finds the slot emptied meanwhile.
class WakeFd {
public:
    WakeFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    bool Valid() const { return fd >= 0; }
    int Fd() const { return fd; }
    void Raise() const { eventfd_write(fd, 1); }
    void Lower() const {
        eventfd_t count;
        eventfd_read(fd, &count);
    }

private:
    const int fd;
};

// What a Read uses of a connection: its collection's queue on the node. The
// queue goes first: the node may raise the wake fd until the queue has left.
struct ReadSide {
    std::shared_ptr<const WakeFd> wake;
    std::unique_ptr<InputQueue> input;
};

// What a Write uses: the channel to the device, the collection's layout,
// and a wake signal of its own where the channel can stall (a virtual
// device's; hidraw's write blocks in the kernel, which no wake ends).
struct WriteSide {
    std::shared_ptr<Node> node;
    std::size_t collection = 0;
    std::unique_ptr<Channel> channel;
    std::shared_ptr<const WakeFd> wake;  // null where the channel cannot stall
};

// One side of the connection that a transfer on another thread may be
// using. A transfer borrows it for its whole length: the field then holds a
// marker instead, so Disconnect cannot free it under the transfer.
// Disconnect empties the field (and raises the connection's wake signal, so
// that a borrower waiting ends and frees what it borrowed). Every step is
// one atomic exchange, so the side is freed exactly once, by whoever held it
// last.
template <typename Side>
class Slot {
public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { Close(); }

    // Stores a new side, freeing the one the field held (unless lent).
    void Fill(Side* side) { Free(value.exchange(side)); }
    // The side for one transfer; null when there is none to take (not
    // connected, or lent to another transfer).
    Side* Borrow() {
        Side* current = value.load(std::memory_order_acquire);
        while (IsSide(current)) {
            if (value.compare_exchange_weak(current, Lent(), std::memory_order_acquire)) {
                return current;
            }
        }
        return nullptr;
    }
    // True while the side taken by Borrow is still this field's.
    bool StillLent() const { return value.load(std::memory_order_acquire) == Lent(); }
    // Ends a borrow: puts the side back, or frees it when the field was
    // emptied or refilled meanwhile.
    void GiveBack(Side* side) {
        Side* expected = Lent();
        if (!value.compare_exchange_strong(expected, side, std::memory_order_release)) {
            delete side;
        }
    }
    // Empties the field, freeing the side unless it is lent.
    void Close() { Free(value.exchange(nullptr, std::memory_order_acq_rel)); }
    // Runs `use` on the side when it is there and not lent; false otherwise.
    template <typename Use>
    bool With(Use use) {
        Side* side = Borrow();
        if (side == nullptr) {
            return false;
        }
        use(*side);
        GiveBack(side);
        return true;
    }

private:
    // The marker is the address 1, where no side can be, so that one
    // comparison tells a side from both null and the marker.
    static Side* Lent() { return reinterpret_cast<Side*>(std::uintptr_t{1}); }
    static bool IsSide(Side* side) { return reinterpret_cast<std::uintptr_t>(side) > 1; }
    static void Free(Side* side) {
        if (IsSide(side)) {
            delete side;
        }
    }

    std::atomic<Side*> value{nullptr};
};

// Gives a borrowed side back on every way out.
template <typename Side>
struct GiveBack {
    Slot<Side>& slot;
    Side* side;
    ~GiveBack() { slot.GiveBack(side); }
};

}  // namespace

struct Device {
    // What Attach found of the path (null node: nothing), which Connect
    // opens again without another query.
    std::shared_ptr<Node> node;
    std::size_t collection = 0;
    std::string base;
    Slot<ReadSide> reader;
    Slot<WriteSide> writer;
    // The current connection's wake signals (the write side's may be null):
    // stored by Connect, taken by Disconnect, each with one atomic operation
    // (std::atomic_store and std::atomic_exchange), as Disconnects may run
    // at once.
    std::shared_ptr<const WakeFd> wake;
    std::shared_ptr<const WakeFd> writeWake;
    std::atomic<bool> connected{false};
    // The input queue length asked for (0: none), and the one in force.
    std::atomic<unsigned long> queueLength{0};
};

namespace {

// The channel of a connection to what Attach described, opened without
// another query; false when the path no longer presents its descriptor.
bool OpenChannel(const Device& device, std::unique_ptr<Channel>& channel) {
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    if (!linuxhid::IsVirtualPath(device.base)) {
        return linuxhid::OpenHidrawChannel(device.base, kAccess, device.node->Descriptor(), channel) == ERROR_SUCCESS;
    }
    linuxhid::OpenedDevice opened;
    if (linuxhid::OpenVirtual(device.base, kAccess, opened) != ERROR_SUCCESS ||
        opened.descriptor != device.node->Descriptor()) {
        return false;
    }
    channel = std::move(opened.channel);
    return channel != nullptr;
}

void Destroy(Device* device) {
    Disconnect(*device);
    delete device;
}

// A feature or input request of `type` on its own channel: the request
// (byte 0 a report ID of the type, `length` at least the collection's
// length) into `report`; false when the path, the buffer or the length
// cannot carry one.
bool OpenRequest(const std::string& path, HIDP_REPORT_TYPE type, const unsigned char* buffer, DWORD length,
                 OpenedPath& opened, std::vector<std::uint8_t>& report) {
    if (buffer == nullptr || !OpenPath(path, GENERIC_READ | GENERIC_WRITE, opened) || !opened.channel) {
        return false;
    }
    const linuxhid::CollectionLayout& layout = opened.node->Layout(opened.collection);
    const bool feature = type == HidP_Feature;
    const DWORD size = feature ? layout.caps.FeatureReportByteLength : layout.caps.InputReportByteLength;
    if (size == 0 || length < size || size > kMaxRequestLength ||
        !Contains(feature ? layout.featureIds : layout.inputIds, buffer[0])) {
        return false;
    }
    report.assign(buffer, buffer + size);
    return true;
}

// A get request: the answer into `buffer`, zero-filled past a shorter one.
bool GetOnRequest(const std::string& path, HIDP_REPORT_TYPE type, unsigned char* buffer, DWORD length) {
    OpenedPath opened;
    std::vector<std::uint8_t> report;
    if (!OpenRequest(path, type, buffer, length, opened, report)) {
        return false;
    }
    const std::size_t size = report.size();
    const IoStatus status =
        type == HidP_Feature ? opened.channel->GetFeature(report) : opened.channel->GetInputReport(report);
    if (status.state != IoStatus::Done) {
        return false;
    }
    const std::size_t copied = std::min(report.size(), size);
    std::memcpy(buffer, report.data(), copied);
    std::memset(buffer + copied, 0, size - copied);
    return true;
}

}  // namespace

bool ListInterfaces(std::vector<std::string>& paths) {
    std::vector<std::string> found;
    linuxhid::ListHidrawPaths(found);
    linuxhid::ListVirtualPaths(found);
    // A fault a test asked for: the list ends at its index, or its index
    // fails and is skipped.
    const linuxhid::EnumerationFault fault = linuxhid::CurrentEnumerationFault();
    if (fault.error != ERROR_SUCCESS && fault.index < found.size()) {
        if (fault.error == ERROR_NO_MORE_ITEMS) {
            found.resize(fault.index);
        } else {
            found.erase(found.begin() + fault.index);
        }
    }
    paths.insert(paths.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

namespace {

// Describe on an open path.
bool DescribeOpened(const OpenedPath& opened, Description& description) {
    description.answersAsHid = true;
    description.attributes = opened.description.attributes;
    description.attributes.Size = sizeof(HIDD_ATTRIBUTES);
    description.bus = BusOf(opened.description.bus);
    description.interfaceNumber = opened.description.interfaceNumber;
    if (opened.node->Collections() == 0) {
        return false;  // a descriptor the parser refuses
    }
    description.preparsed = linuxhid::LendPreparsed(opened.node, opened.collection);
    description.caps = opened.node->Layout(opened.collection).caps;
    return true;
}

}  // namespace

bool Describe(const std::string& path, Description& description) {
    description = Description();
    OpenedPath opened;
    return OpenPath(path, 0, opened) && DescribeOpened(opened, description);
}

std::unique_ptr<Device, void (*)(Device*)> Attach(const std::string& path, Description& description) {
    std::unique_ptr<Device, void (*)(Device*)> device(new Device, Destroy);
    description = Description();
    OpenedPath opened;
    if (OpenPath(path, 0, opened) && DescribeOpened(opened, description)) {
        device->node = std::move(opened.node);
        device->collection = opened.collection;
        device->base = linuxhid::SplitCollectionPath(path).base;
    }
    return device;
}

void FreePreparsed(PHIDP_PREPARSED_DATA preparsed) {
    if (preparsed != nullptr && !linuxhid::ReturnPreparsed(preparsed)) {
        hidparse::FreePreparsedData(preparsed);
    }
}

std::string String(const std::string& path, StringKind kind) {
    const std::string base = linuxhid::SplitCollectionPath(path).base;
    if (!linuxhid::IsVirtualPath(base)) {
        const linuxhid::DeviceString which = kind == StringKind::Manufacturer ? linuxhid::DeviceString::Manufacturer
                                             : kind == StringKind::Product    ? linuxhid::DeviceString::Product
                                                                              : linuxhid::DeviceString::SerialNumber;
        return linuxhid::ValidUtf8(linuxhid::ReadHidrawString(base, which));
    }
    linuxhid::OpenedDevice device;
    if (linuxhid::OpenVirtual(base, 0, device) != ERROR_SUCCESS) {
        return {};
    }
    switch (kind) {
        case StringKind::Manufacturer: return linuxhid::ValidUtf8(device.description.manufacturer);
        case StringKind::Product: return linuxhid::ValidUtf8(device.description.product);
        case StringKind::SerialNumber: return linuxhid::ValidUtf8(device.description.serialNumber);
    }
    return {};
}

bool ReportDescriptor(const std::string& path, PHIDP_PREPARSED_DATA, std::vector<unsigned char>& descriptor) {
    const std::string base = linuxhid::SplitCollectionPath(path).base;
    if (!linuxhid::IsVirtualPath(base)) {
        return linuxhid::ReadHidrawDescriptor(base, descriptor) == ERROR_SUCCESS;
    }
    linuxhid::OpenedDevice device;
    if (linuxhid::OpenVirtual(base, 0, device) != ERROR_SUCCESS) {
        return false;
    }
    descriptor = std::move(device.descriptor);
    return true;
}

bool Connect(Device& device, const std::string&) {
    if (device.connected.load()) {
        return true;
    }
    if (!device.node) {
        return false;
    }
    auto wake = std::make_shared<const WakeFd>();
    std::unique_ptr<Channel> channel;
    if (!wake->Valid() || !OpenChannel(device, channel)) {
        return false;
    }
    std::shared_ptr<const WakeFd> writeWake;
    if (channel->CanStall()) {
        writeWake = std::make_shared<const WakeFd>();
        if (!writeWake->Valid()) {
            return false;
        }
    }
    DWORD error = ERROR_SUCCESS;
    auto reader = std::make_unique<ReadSide>();
    reader->wake = wake;
    reader->input = device.node->Subscribe(device.collection, *channel, wake->Fd(), error);
    if (!reader->input) {
        return false;
    }
    const unsigned long wanted = device.queueLength.load();
    if (wanted != 0) {
        reader->input->Resize(wanted);
    }
    auto writer = std::make_unique<WriteSide>();
    writer->node = device.node;
    writer->collection = device.collection;
    writer->channel = std::move(channel);
    writer->wake = writeWake;
    std::atomic_store(&device.wake, std::move(wake));
    std::atomic_store(&device.writeWake, std::move(writeWake));
    device.reader.Fill(reader.release());
    device.writer.Fill(writer.release());
    device.connected = true;
    return true;
}

// A side that a transfer holds is not freed here: the transfer is woken
// through the connection's signal and frees it once it ends. The borrower
// looks at its slot after every wait, so it sees the emptied field or the
// raised signal.
void Disconnect(Device& device) {
    device.connected = false;
    device.reader.Close();
    device.writer.Close();
    for (std::shared_ptr<const WakeFd>* field : {&device.wake, &device.writeWake}) {
        if (const std::shared_ptr<const WakeFd> wake = std::atomic_exchange(field, {})) {
            wake->Raise();
        }
    }
}

namespace {

// The rest of a Read whose first attempt found nothing: waits on the
// queue's fds and the wake signal, trying again after each wake, until a
// report comes, the time runs out or Disconnect empties the slot.
template <bool asSent>
bool AwaitReport(Slot<ReadSide>& slot, ReadSide& side, const InputQueue::Out& out, int timeout, DWORD& transferred) {
    InputQueue& input = *side.input;
    const int wake = side.wake->Fd();
    Deadline deadline(timeout);
    for (;;) {
        pollfd fds[3];
        const std::size_t count = input.Poll(fds);
        fds[count] = {wake, POLLIN, 0};
        const bool ready = Await(fds, count + 1, deadline.Left());
        // Raised while the slot is still lent: another connection joined the
        // node, and the queue's signal is to be polled from now on.
        if ((fds[count].revents & POLLIN) && slot.StillLent()) {
            side.wake->Lower();
            if (!slot.StillLent()) {
                side.wake->Raise();  // Disconnect came meanwhile: its raise stays
            }
        }
        // A report that came as the time ran out or Disconnect came is read.
        const long taken = input.TakeAtOnce<asSent>(out, false);
        const IoStatus status = taken >= 0                      ? IoStatus::Complete(static_cast<DWORD>(taken))
                                : taken == InputQueue::kPending ? IoStatus::Wait()
                                                                : input.Take(out, false);
        if (status.state != IoStatus::Pending || !ready || !slot.StillLent()) {
            transferred = status.bytes;
            return status.state == IoStatus::Done;
        }
    }
}

// The wait of a read as sent, out of line: hidapi's reads (its front's)
// mostly find their report there, and a read whose report is there then
// builds no wait.
[[gnu::noinline]] bool AwaitReportAsSent(Slot<ReadSide>& slot, ReadSide& side, const InputQueue::Out& out,
                                         int timeout, DWORD& transferred) {
    return AwaitReport<true>(slot, side, out, timeout, transferred);
}

// Read, into `out`: its first attempt, then the wait.
template <bool asSent>
bool ReadInto(Device& device, const InputQueue::Out& out, DWORD length, int timeout, DWORD& transferred) {
    ReadSide* const side = device.reader.Borrow();
    if (side == nullptr) {
        return false;
    }
    const GiveBack<ReadSide> giveBack{device.reader, side};
    InputQueue& input = *side->input;
    if (asSent ? length == 0 : input.Length() > length) {
        return false;
    }
    long taken = input.TakeAtOnce<asSent>(out, true);
    if (taken == InputQueue::kAskTake) {
        const IoStatus status = input.Take(out, true);
        taken = status.state == IoStatus::Done      ? status.bytes
                : status.state == IoStatus::Pending ? InputQueue::kPending
                                                    : InputQueue::kAskTake;
    }
    if (taken < 0) {
        if (taken != InputQueue::kPending) {
            return false;
        }
        return asSent ? AwaitReportAsSent(device.reader, *side, out, timeout, transferred)
                      : AwaitReport<false>(device.reader, *side, out, timeout, transferred);
    }
    transferred = static_cast<DWORD>(taken);
    return true;
}

}  // namespace

bool Read(Device& device, unsigned char* buffer, DWORD length, int timeout, DWORD& transferred) {
    return ReadInto<false>(device, {buffer, length, false}, length, timeout, transferred);
}

bool ReadAsSent(Device& device, unsigned char* buffer, DWORD length, int timeout, DWORD& transferred) {
    return ReadInto<true>(device, {buffer, length, true}, length, timeout, transferred);
}

bool Write(Device& device, const unsigned char* report, DWORD length, int timeout, DWORD& transferred) {
    if (report == nullptr || length == 0) {
        return false;
    }
    WriteSide* const side = device.writer.Borrow();
    if (side == nullptr) {
        return false;
    }
    const GiveBack<WriteSide> giveBack{device.writer, side};
    // One whole output report of the collection, byte 0 one of its IDs.
    const linuxhid::CollectionLayout& layout = side->node->Layout(side->collection);
    if (length != layout.caps.OutputReportByteLength || !Contains(layout.outputIds, report[0])) {
        return false;
    }
    Deadline deadline(timeout);
    for (;;) {
        const IoStatus status = side->channel->Write(report, length);
        if (status.state != IoStatus::Pending) {
            transferred = status.bytes;
            return status.state == IoStatus::Done;
        }
        if (!device.writer.StillLent()) {
            return false;
        }
        // poll passes over the fd -1 of a channel without a wake signal.
        pollfd fds[2] = {side->channel->WritePoll(), {side->wake ? side->wake->Fd() : -1, POLLIN, 0}};
        if (!Await(fds, 2, deadline.Left()) || (fds[1].revents & POLLIN)) {
            return false;
        }
    }
}

bool SetInputQueueLength(Device& device, unsigned long reports) {
    if (reports < kMinInputQueue || reports > kMaxInputQueue) {
        return false;
    }
    if (device.connected.load() && !device.reader.With([reports](ReadSide& side) { side.input->Resize(reports); })) {
        return false;  // a Read holds the queue
    }
    device.queueLength = reports;
    return true;
}

unsigned long InputQueueLength(Device& device) {
    const unsigned long wanted = device.queueLength.load();
    return wanted != 0 ? wanted : kDefaultInputQueue;
}

bool GetFeature(const std::string& path, unsigned char* buffer, DWORD length) {
    return GetOnRequest(path, HidP_Feature, buffer, length);
}

bool GetInputReport(const std::string& path, unsigned char* buffer, DWORD length) {
    return GetOnRequest(path, HidP_Input, buffer, length);
}

bool SetFeature(const std::string& path, const unsigned char* buffer, DWORD length) {
    OpenedPath opened;
    std::vector<std::uint8_t> report;
    return OpenRequest(path, HidP_Feature, buffer, length, opened, report) &&
           opened.channel->SetFeature(report).state == IoStatus::Done;
}

}  // namespace hidport::backend
