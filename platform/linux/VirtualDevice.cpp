// Virtual devices: in-process devices that enumerate and open like hidraw
// nodes. A node's source of input reports keeps them as hidraw keeps them
// for an open file (at most 63, then the newest is dropped), and each
// handle's channel carries its writes and feature requests; a signal fd per
// source and channel is high while an attempt can make progress, so waits
// poll them exactly as they poll a hidraw fd.
#include "VirtualDevice.h"

#include "Backends.h"
#include "Monitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace hidport::linuxhid {

class VirtualChannel;
class VirtualSource;

// Shared by the VirtualDevice, the registry and the open sources and channels, so it outlives an
// unplugged device until the last handle closes. `mutex` guards what changes after construction;
// `descriptor`, `paths` and `base` are set before the device is registered and stay fixed, which
// is why the paths are read without it.
struct VirtualDeviceState {
    std::mutex mutex;
    std::condition_variable outputArrived;
    std::vector<std::uint8_t> descriptor;
    DeviceDescription description;  // with the strings
    std::vector<std::string> paths;
    std::string base;

    // Set by Unplug and not reset: a device does not come back.
    bool removed = false;
    bool stallWrites = false;
    // One error for the whole device, used up by the first source that reads.
    DWORD failNextRead = ERROR_SUCCESS;
    std::function<void(bool write)> transferHook;
    std::map<DWORD, DWORD> failOpen;  // access bit (0 for query) -> error
    std::deque<std::vector<std::uint8_t>> output;
    std::map<std::uint8_t, std::vector<std::uint8_t>> features;      // by report ID
    std::map<std::uint8_t, std::vector<std::uint8_t>> inputAnswers;  // by report ID
    std::deque<std::vector<std::uint8_t>> featureSets;
    // Raw pointers: each channel and source adds itself in its constructor and takes itself out in
    // its destructor, both under `mutex`, so an entry is alive while the lock is held.
    std::vector<VirtualChannel*> channels;  // of open reading or writing handles
    std::vector<VirtualSource*> sources;    // of nodes open for reading

    // Call with `mutex` held after any change to `removed`, `stallWrites`, `failNextRead` or a
    // source's queue; otherwise a poll could sleep through the change or wake for nothing.
    void UpdateSignalsLocked();
};

namespace {

constexpr char kPathPrefix[] = "virtual:";
// The unread input reports hidraw keeps for an open file (a ring of 64 with
// one slot always free).
constexpr std::size_t kHidrawBuffer = 63;

// Its mutex is released before a device's mutex is taken, so the two are not nested; keep it so,
// or settle one order for both.
struct Registry {
    std::mutex mutex;
    // Counts up and is not reused, so the path of an unplugged device does not come to name a
    // later one.
    unsigned next = 1;
    std::vector<std::shared_ptr<VirtualDeviceState>> devices;  // oldest first
    EnumerationFault fault;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives static destructors
    return *registry;
}

// Why the parser refuses `descriptor`, with the offset of the item at fault.
std::string RefusalOf(const std::vector<std::uint8_t>& descriptor) {
    std::vector<PHIDP_PREPARSED_DATA> parsed;
    hidparse::ParseError error;
    const NTSTATUS status = hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), parsed, &error);
    // Parsing is repeated here just for its error, so the blocks it may have made are freed at
    // once.
    for (PHIDP_PREPARSED_DATA block : parsed) {
        hidparse::FreePreparsedData(block);
    }
    if (status == HIDP_STATUS_SUCCESS || error.reason.empty()) {
        return "the report descriptor has no top-level collection";
    }
    return "the report descriptor is refused at byte " + std::to_string(error.offset) + ": " + error.reason;
}

}  // namespace

// A node's reader of the device's input reports.
class VirtualSource : public InputSource {
public:
    // Registers with the device, then sets the signals, so a source made after the unplugging or
    // with a read failure pending is readable from the start.
    explicit VirtualSource(std::shared_ptr<VirtualDeviceState> device) : state(std::move(device)) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->sources.push_back(this);
        state->UpdateSignalsLocked();
    }
    ~VirtualSource() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto& sources = state->sources;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    }
    bool Valid() const { return readable.Valid(); }

    // Like hidraw, a report longer than `capacity` is cut.
    IoStatus ReadWire(std::uint8_t* buffer, std::size_t capacity) override {
        // The locked part copies the hook out and it runs here, after the unlock: the mutex is not
        // recursive, so a hook that called Unplug or FeedInput under it would deadlock.
        std::function<void(bool)> hook;
        const IoStatus status = ReadWireLocked(buffer, capacity, hook);
        if (hook) {
            hook(false);
        }
        return status;
    }
    IoStatus ReadWireLocked(std::uint8_t* buffer, std::size_t capacity, std::function<void(bool)>& hook) {
        std::lock_guard<std::mutex> lock(state->mutex);
        IoStatus status = IoStatus::Wait();
        // Removal comes first, so reports still unread at the unplugging are not handed out. An
        // injected failure comes before the queue and leaves its reports for the next read.
        if (state->removed) {
            status = IoStatus::Error(ERROR_DEVICE_NOT_CONNECTED);
        } else if (state->failNextRead != ERROR_SUCCESS) {
            status = IoStatus::Error(state->failNextRead);
            state->failNextRead = ERROR_SUCCESS;
        } else if (!input.empty()) {
            const std::vector<std::uint8_t>& report = input.front();
            const std::size_t count = std::min(report.size(), capacity);
            std::copy_n(report.begin(), count, buffer);
            // The whole report goes, even when cut: a 64-byte report read with a capacity of 8
            // gives 8 bytes, and the other 56 are lost.
            input.pop_front();
            status = IoStatus::Complete(static_cast<DWORD>(count));
            hook = state->transferHook;
        }
        // Refreshes all sources, not just this one, because a failure used up here must also lower
        // the signal it raised on the others.
        state->UpdateSignalsLocked();
        return status;
    }
    pollfd ReadPoll() const override { return {readable.Fd(), POLLIN, 0}; }

    // Under the device's lock.
    void Deliver(const std::vector<std::uint8_t>& report) {
        // With 63 reports waiting, the next is dropped without a sign; FeedInput still returns
        // true.
        if (input.size() < kHidrawBuffer) {
            input.push_back(report);
        }
    }
    void UpdateSignalLocked() {
        // Stays high after removal, so a waiting read wakes and collects its error instead of
        // sleeping on.
        readable.Set(state->removed || state->failNextRead != ERROR_SUCCESS || !input.empty());
    }

private:
    const std::shared_ptr<VirtualDeviceState> state;
    std::deque<std::vector<std::uint8_t>> input;
    SignalFd readable;
};

// A handle's writes and feature requests.
class VirtualChannel : public Channel {
public:
    explicit VirtualChannel(std::shared_ptr<VirtualDeviceState> device) : state(std::move(device)) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->channels.push_back(this);
        state->UpdateSignalsLocked();
    }
    ~VirtualChannel() override {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto& channels = state->channels;
        channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    }
    bool Valid() const { return writable.Valid(); }

    IoStatus Write(const std::uint8_t* report, std::size_t length) override {
        std::function<void(bool)> hook;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->removed) {
                return IoStatus::Error(ERROR_DEVICE_NOT_CONNECTED);
            }
            // Nothing is recorded on a stall, so the caller has to offer the report again once
            // WritePoll's signal is high.
            if (state->stallWrites) {
                return IoStatus::Wait();
            }
            state->output.emplace_back(report, report + length);
            state->outputArrived.notify_all();
            // Copied under the lock and called after it, as in ReadWire; by then the report is
            // already in `output`, so the hook can take it.
            hook = state->transferHook;
        }
        if (hook) {
            hook(true);
        }
        return IoStatus::Complete(static_cast<DWORD>(length));
    }

    IoStatus GetFeature(std::vector<std::uint8_t>& report) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->removed) {
            return IoStatus::Error(ERROR_DEVICE_NOT_CONNECTED);
        }
        // The caller passes the wanted report ID in byte 0; at() throws std::out_of_range on an
        // empty vector.
        auto found = state->features.find(report.at(0));
        if (found == state->features.end()) {
            return IoStatus::Error(ERROR_GEN_FAILURE);
        }
        // Replaces the caller's vector, size included, with the stored report, so the count
        // returned is the stored length and not the one asked for.
        report = found->second;
        return IoStatus::Complete(static_cast<DWORD>(report.size()));
    }

    IoStatus GetInputReport(std::vector<std::uint8_t>& report) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->removed) {
            return IoStatus::Error(ERROR_DEVICE_NOT_CONNECTED);
        }
        auto found = state->inputAnswers.find(report.at(0));
        if (found == state->inputAnswers.end()) {
            return IoStatus::Error(ERROR_GEN_FAILURE);
        }
        report = found->second;
        return IoStatus::Complete(static_cast<DWORD>(report.size()));
    }

    IoStatus SetFeature(const std::vector<std::uint8_t>& report) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->removed) {
            return IoStatus::Error(ERROR_DEVICE_NOT_CONNECTED);
        }
        // The report becomes the answer to later GetFeature calls, and is queued as well so that
        // TakeFeatureSet sees each one set, even when two share an ID.
        state->features[report.at(0)] = report;
        state->featureSets.push_back(report);
        return IoStatus::Complete(static_cast<DWORD>(report.size()));
    }

    // POLLIN for writes too: what is polled is the signal's own descriptor, which turns readable
    // when a write can be tried.
    pollfd WritePoll() const override { return {writable.Fd(), POLLIN, 0}; }
    bool CanStall() const override { return true; }  // StallWrites

    // Under the device's lock.
    void UpdateSignalLocked() { writable.Set(state->removed || !state->stallWrites); }

private:
    const std::shared_ptr<VirtualDeviceState> state;
    SignalFd writable;
};

void VirtualDeviceState::UpdateSignalsLocked() {
    for (VirtualChannel* channel : channels) {
        channel->UpdateSignalLocked();
    }
    for (VirtualSource* source : sources) {
        source->UpdateSignalLocked();
    }
}

VirtualDevice::VirtualDevice(const std::vector<std::uint8_t>& descriptor, USHORT vendorId, USHORT productId,
                             USHORT version, std::string name)
    : state(std::make_shared<VirtualDeviceState>()) {
    // Checked before anything is registered, so a refused descriptor throws without leaving a
    // device in the list.
    const std::size_t collections = CountCollections(descriptor);
    if (collections == 0) {
        throw std::invalid_argument("virtual device: " + RefusalOf(descriptor));
    }
    state->descriptor = descriptor;
    state->description.attributes = {sizeof(HIDD_ATTRIBUTES), vendorId, productId, version};
    state->description.product = std::move(name);
    state->description.bus = Bus::Virtual;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The first device gets the base "virtual:1", the next "virtual:2".
        state->base = kPathPrefix + std::to_string(registry.next++);
        state->paths = CollectionPaths(state->base, collections);
        registry.devices.push_back(state);
    }
    // Announced after registration and outside the registry's lock, so that whoever reacts by
    // opening a path finds the device and can take the lock.
    AnnounceVirtualInterfaces(true, state->paths);
}

VirtualDevice::~VirtualDevice() { Unplug(); }

void VirtualDevice::Unplug() {
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto& devices = registry.devices;
        // Out of the registry first, so no new open finds it. An open that already holds the state
        // may still succeed, but its reads and writes then meet `removed`.
        devices.erase(std::remove(devices.begin(), devices.end(), state), devices.end());
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->removed = true;
        state->UpdateSignalsLocked();
        // Wakes a TakeOutput that would otherwise wait out its timeout.
        state->outputArrived.notify_all();
    }
    AnnounceVirtualInterfaces(false, state->paths);
}

// The reference points into the shared state and holds while this object lives; the paths do not
// change after the constructor, so no lock is needed.
const std::vector<std::string>& VirtualDevice::Paths() const { return state->paths; }

bool VirtualDevice::FeedInput(const std::vector<std::uint8_t>& wireReport) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->removed) {
        return false;
    }
    // Each open source gets its own copy, so one reader does not take reports from another. With
    // no source open the report is gone, and the result is still true.
    for (VirtualSource* source : state->sources) {
        source->Deliver(wireReport);
    }
    state->UpdateSignalsLocked();
    return true;
}

bool VirtualDevice::TakeOutput(std::vector<std::uint8_t>& report, int timeoutMs) {
    std::unique_lock<std::mutex> lock(state->mutex);
    // A negative timeout counts as 0 and just looks. The predicate also holds on removal, so
    // emptiness is tested again: reports written before the unplugging are still handed out, and
    // then false comes at once.
    if (!state->outputArrived.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                       [this] { return state->removed || !state->output.empty(); }) ||
        state->output.empty()) {
        return false;
    }
    report = std::move(state->output.front());
    state->output.pop_front();
    return true;
}

void VirtualDevice::SetFeatureReport(const std::vector<std::uint8_t>& report) {
    if (report.empty()) {
        throw std::invalid_argument("virtual device: a feature report needs its report ID byte");
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    // Changes the device's answer without queuing in `featureSets`, which records what came
    // through a channel's SetFeature.
    state->features[report[0]] = report;
}

void VirtualDevice::SetInputReport(const std::vector<std::uint8_t>& report) {
    if (report.empty()) {
        throw std::invalid_argument("virtual device: an input report needs its report ID byte");
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->inputAnswers[report[0]] = report;
}

bool VirtualDevice::TakeFeatureSet(std::vector<std::uint8_t>& report) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Does not wait, unlike TakeOutput.
    if (state->featureSets.empty()) {
        return false;
    }
    report = std::move(state->featureSets.front());
    state->featureSets.pop_front();
    return true;
}

void VirtualDevice::SetManufacturer(const std::string& manufacturer) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->description.manufacturer = manufacturer;
}

void VirtualDevice::SetSerialNumber(const std::string& serialNumber) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->description.serialNumber = serialNumber;
}

void VirtualDevice::FailOpen(DWORD access, DWORD error) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // A combined access sets an entry per bit: GENERIC_READ | GENERIC_WRITE stores the error under
    // both and leaves the entry for 0 alone, while access 0 matches just that one.
    for (DWORD bit : {DWORD(0), GENERIC_READ, GENERIC_WRITE}) {
        if (access == bit || (bit != 0 && (access & bit))) {
            if (error == ERROR_SUCCESS) {
                state->failOpen.erase(bit);
            } else {
                state->failOpen[bit] = error;
            }
        }
    }
}

void VirtualDevice::StallWrites(bool on) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stallWrites = on;
    // Turning the stall off raises the channels' signals, which is what wakes the pending writes.
    state->UpdateSignalsLocked();
}

void VirtualDevice::FailNextRead(DWORD error) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // A second call before a read replaces the first error, and ERROR_SUCCESS withdraws it.
    state->failNextRead = error;
    state->UpdateSignalsLocked();
}

void VirtualDevice::SetTransferHook(std::function<void(bool write)> hook) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->transferHook = std::move(hook);
}

void FailEnumerationIndex(DWORD index, DWORD error) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.fault = {index, error};
}

EnumerationFault CurrentEnumerationFault() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.fault;
}

// sizeof counts the terminating zero, hence the - 1. A path shorter than the prefix compares
// unequal, so it needs no length check.
bool IsVirtualPath(const std::string& path) { return path.compare(0, sizeof kPathPrefix - 1, kPathPrefix) == 0; }

// `base` is the device's base, without the part that tells its collections apart. Returns
// ERROR_SUCCESS or the reason for the failure.
DWORD OpenVirtual(const std::string& base, DWORD access, OpenedDevice& opened) {
    std::shared_ptr<VirtualDeviceState> device;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto& each : registry.devices) {
            if (each->base == base) {
                // Copying the pointer keeps the state alive once the registry is unlocked, even if
                // the device is unplugged meanwhile.
                device = each;
            }
        }
    }
    if (!device) {
        return ERROR_FILE_NOT_FOUND;
    }
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        // Matches as FailOpen stores: a query open (access 0) fails by the entry for 0 alone. The
        // map is ordered by bit, so when both access bits have errors, the lower bit's is returned
        // for a combined open.
        for (const auto& [bit, error] : device->failOpen) {
            if (access == bit || (bit != 0 && (access & bit))) {
                return error;
            }
        }
        // Copies, so strings set later do not reach a handle that is already open.
        opened.description = device->description;
        opened.descriptor = device->descriptor;
    }
    // Runs when the caller wants input, not here: reports fed before that call are not queued for
    // the new source. The captured pointer keeps the device's state alive until then.
    opened.openSource = [device](std::unique_ptr<InputSource>& source) {
        auto made = std::make_unique<VirtualSource>(device);
        // The source is already registered at this point; returning destroys it, and its
        // destructor takes it out of the device's list again.
        if (!made->Valid()) {
            return ERROR_TOO_MANY_OPEN_FILES;
        }
        source = std::move(made);
        return ERROR_SUCCESS;
    };
    // A query open gets no channel, so `opened.channel` is left as it was.
    if (access != 0) {
        auto channel = std::make_unique<VirtualChannel>(device);
        if (!channel->Valid()) {
            return ERROR_TOO_MANY_OPEN_FILES;
        }
        opened.channel = std::move(channel);
    }
    return ERROR_SUCCESS;
}

void ListVirtualPaths(std::vector<std::string>& paths) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& device : registry.devices) {
        // Appends, keeping what the caller has already listed, with the oldest device first. The
        // registry's lock is enough, as a registered device's paths are fixed.
        paths.insert(paths.end(), device->paths.begin(), device->paths.end());
    }
}

}  // namespace hidport::linuxhid
