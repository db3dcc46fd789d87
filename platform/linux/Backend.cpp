// The backend on hidraw nodes and the process's virtual devices, directly:
// file descriptors, poll and an eventfd that Disconnect raises. A
// connection is its collection's input queue on the node (Node.h), its
// channel to the device for writes, and the wake signal; the device holds
// it by a shared pointer, so that Disconnect can let go of it while a Read
// or Write on another thread still uses it (the last holder closes it).
#include "Backend.h"

#include "Backends.h"
#include "Node.h"
#include "Text.h"
#include "VirtualDevice.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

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
    explicit Deadline(int timeout)
        : unlimited(timeout < 0), end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout)) {}
    int Left() const {
        if (unlimited) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

private:
    bool unlimited;
    std::chrono::steady_clock::time_point end;
};

// Polls `fds` for at most `milliseconds`; false when the time ran out or
// the poll failed.
bool Await(pollfd* fds, nfds_t count, int milliseconds) {
    int ready;
    while ((ready = poll(fds, count, milliseconds)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

}  // namespace

// One open connection, alive while the device or a transfer holds it.
struct Connection {
    std::shared_ptr<Node> node;
    std::size_t collection = 0;
    std::unique_ptr<InputQueue> input;
    std::unique_ptr<Channel> channel;
    // Raised, never lowered, by Disconnect: a transfer polls it beside its own
    // fds and ends.
    linuxhid::SignalFd woken;
    std::atomic<bool> closed{false};
    std::atomic<bool> reading{false};
    std::atomic<bool> writing{false};

    const linuxhid::CollectionLayout& Layout() const { return node->Layout(collection); }
};

struct Device {
    // Guards `connection`, the pointer alone: a transfer takes its own
    // reference under it and uses the connection without it.
    std::mutex mutex;
    std::shared_ptr<Connection> connection;
    // The input queue length asked for; 0 when none was.
    std::atomic<unsigned long> queueLength{0};

    std::shared_ptr<Connection> Current() {
        std::lock_guard<std::mutex> lock(mutex);
        return connection;
    }
};

namespace {

void Destroy(Device* device) {
    Disconnect(*device);
    delete device;
}

// Clears a transfer's mark on every way out.
struct Mark {
    std::atomic<bool>& flag;
    ~Mark() { flag.store(false, std::memory_order_release); }
};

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

bool Describe(const std::string& path, Description& description) {
    description = Description();
    OpenedPath opened;
    if (!OpenPath(path, 0, opened)) {
        return false;
    }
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

std::unique_ptr<Device, void (*)(Device*)> Attach(const std::string& path, Description& description) {
    std::unique_ptr<Device, void (*)(Device*)> device(new Device, Destroy);
    Describe(path, description);
    return device;
}

void FreePreparsed(PHIDP_PREPARSED_DATA preparsed) {
    if (preparsed != nullptr && !linuxhid::ReturnPreparsed(preparsed)) {
        hidparse::FreePreparsedData(preparsed);
    }
}

std::string String(const std::string& path, StringKind kind) {
    OpenedPath opened;
    if (!OpenPath(path, 0, opened)) {
        return {};
    }
    switch (kind) {
        case StringKind::Manufacturer: return linuxhid::ValidUtf8(opened.description.manufacturer);
        case StringKind::Product: return linuxhid::ValidUtf8(opened.description.product);
        case StringKind::SerialNumber: return linuxhid::ValidUtf8(opened.description.serialNumber);
    }
    return {};
}

bool ReportDescriptor(const std::string& path, PHIDP_PREPARSED_DATA, std::vector<unsigned char>& descriptor) {
    OpenedPath opened;
    if (!OpenPath(path, 0, opened)) {
        return false;
    }
    descriptor = opened.node->Descriptor();
    return true;
}

bool Connect(Device& device, const std::string& path) {
    if (device.Current()) {
        return true;
    }
    auto connection = std::make_shared<Connection>();
    OpenedPath opened;
    if (!connection->woken.Valid() || !OpenPath(path, GENERIC_READ | GENERIC_WRITE, opened) || !opened.channel) {
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    connection->input = opened.node->Subscribe(opened.collection, error);
    if (!connection->input) {
        return false;
    }
    connection->node = std::move(opened.node);
    connection->collection = opened.collection;
    connection->channel = std::move(opened.channel);
    const unsigned long wanted = device.queueLength.load();
    if (wanted != 0) {
        connection->input->Resize(wanted);
    }
    std::lock_guard<std::mutex> lock(device.mutex);
    device.connection = std::move(connection);
    return true;
}

// The raised signal reaches a transfer that polls; one about to poll sees
// `closed` first, or the signal when it polls.
void Disconnect(Device& device) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        connection.swap(device.connection);
    }
    if (connection) {
        connection->closed.store(true);
        connection->woken.Set(true);
    }
}

bool Read(Device& device, unsigned char* buffer, DWORD length, int timeout, DWORD& transferred) {
    const std::shared_ptr<Connection> connection = device.Current();
    if (!connection || connection->Layout().caps.InputReportByteLength > length ||
        connection->reading.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    const Mark done{connection->reading};
    InputQueue& input = *connection->input;
    IoStatus status = input.Take(buffer, true);
    if (status.state == IoStatus::Done) {
        transferred = status.bytes;
        linuxhid::RunCompletionHook(false);
        return true;
    }
    const Deadline deadline(timeout);
    pollfd fds[3];
    while (status.state == IoStatus::Pending && !connection->closed.load()) {
        const std::size_t count = input.Poll(fds);
        fds[count] = {connection->woken.Fd(), POLLIN, 0};
        const bool ready = Await(fds, count + 1, deadline.Left());
        // A report that came as the time ran out or Disconnect came is read.
        status = input.Take(buffer, false);
        if (!ready) {
            break;
        }
    }
    transferred = status.bytes;
    return status.state == IoStatus::Done;
}

bool Write(Device& device, const unsigned char* report, DWORD length, int timeout, DWORD& transferred) {
    const std::shared_ptr<Connection> connection = device.Current();
    if (!connection || report == nullptr) {
        return false;
    }
    // One whole output report of the collection, byte 0 one of its IDs.
    const linuxhid::CollectionLayout& layout = connection->Layout();
    if (length == 0 || length != layout.caps.OutputReportByteLength || !Contains(layout.outputIds, report[0]) ||
        connection->writing.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    const Mark done{connection->writing};
    const Deadline deadline(timeout);
    for (bool first = true;; first = false) {
        const IoStatus status = connection->channel->Write(report, length);
        if (status.state != IoStatus::Pending) {
            transferred = status.bytes;
            if (first && status.state == IoStatus::Done) {
                linuxhid::RunCompletionHook(true);
            }
            return status.state == IoStatus::Done;
        }
        if (connection->closed.load()) {
            return false;
        }
        pollfd fds[2] = {connection->channel->WritePoll(), {connection->woken.Fd(), POLLIN, 0}};
        if (!Await(fds, 2, deadline.Left()) || (fds[1].revents & POLLIN)) {
            return false;
        }
    }
}

bool SetInputQueueLength(Device& device, unsigned long reports) {
    if (reports < kMinInputQueue || reports > kMaxInputQueue) {
        return false;
    }
    device.queueLength = reports;
    if (const std::shared_ptr<Connection> connection = device.Current()) {
        connection->input->Resize(reports);
    }
    return true;
}

unsigned long InputQueueLength(Device& device) {
    if (const std::shared_ptr<Connection> connection = device.Current()) {
        return connection->input->Capacity();
    }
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
