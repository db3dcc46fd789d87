// Device files: CreateFileA, overlapped ReadFile/WriteFile, their results and
// cancellation, and the HidD_ calls on an open handle.
#include "Backends.h"
#include "Node.h"
#include "VirtualDevice.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace hidport::linuxhid {
namespace {

bool Contains(const std::vector<UCHAR>& ids, UCHAR id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

File::File(DWORD accessMode, DWORD openFlags, DeviceDescription device, std::shared_ptr<Node> deviceNode,
           std::unique_ptr<InputQueue> queue, std::unique_ptr<Channel> io)
    : KernelObject(Kind::File),
      access(accessMode),
      flags(openFlags),
      description(std::move(device)),
      node(std::move(deviceNode)),
      layout(node->Layout(description.collection)),
      input(std::move(queue)),
      channel(std::move(io)),
      queueSize(Node::kDefaultQueue) {
    spare.reserve(kSpares);  // so that ending a transfer never allocates
}

// Every transfer has ended (CloseHandle ends them before it lets go), so no
// event holds a binding to this file.
File::~File() { assert(pending.empty()); }

BOOL File::Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) {
    if (!(access & GENERIC_READ)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (layout.caps.InputReportByteLength == 0) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    // As on Windows, the buffer must hold the collection's longest report.
    if (buffer == nullptr || length < layout.caps.InputReportByteLength) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    Request request;
    request.kind = Request::Read;
    request.readInto = static_cast<std::uint8_t*>(buffer);
    request.overlapped = overlapped;
    IoStatus first;
    if (!ReadNow(request, first)) {
        return Start(request, transferred);
    }
    if (first.state != IoStatus::Done) {
        return Start(request, transferred, &first);
    }
    if (transferred) {
        *transferred = first.bytes;
    }
    return TRUE;
}

// The read of a connection's stream whose report is there: an overlapped
// handle, the event the file keeps, no transfer of the file pending. All
// that it needs besides the queue (the kept event, the closed mark, whether
// any transfer is pending) is read under the node's lock, which the queue's
// attempt takes anyway, so the file's lock is not taken, and a read that
// completes builds no transfer. Why that is safe:
// - the kept event and its handle change only under both the file's lock
//   and the node's (ReadNowLock), so the event lives while this holds the
//   node's lock, and is set under it (the event's lock, which Set may take,
//   comes after the node's);
// - the closed mark and `anyPending` are written under the file's lock and
//   read here with acquire: a close or a transfer that pends on another
//   thread at this very moment races with this read as it would with a read
//   under the file's lock (which of the two comes first is open on Windows
//   too), and a transfer pending on the file sends the read the general way,
//   which refuses an OVERLAPPED already in use;
// - a read that completes here ends here (nothing of it is left for a wait,
//   a cancel or a close to find), and one that does not goes to Start with
//   this attempt's outcome, where the file's lock decides as for any other
//   transfer; a report that arrives in between is found by the wait, which
//   polls the queue's signal and the source.
bool File::ReadNow(const Request& request, IoStatus& status) {
    OVERLAPPED* const overlapped = request.overlapped;
    if (overlapped == nullptr || !(flags & FILE_FLAG_OVERLAPPED)) {
        return false;
    }
    std::lock_guard<FastLock> lock(input->Lock());
    if (lastEventHandle == nullptr || overlapped->hEvent != lastEventHandle || lastEvent->Closed() || Closed() ||
        anyPending.load(std::memory_order_acquire)) {
        return false;
    }
    status = input->TakeLocked(request.readInto, true);
    if (status.state == IoStatus::Done) {
        overlapped->Internal = ERROR_SUCCESS;
        overlapped->InternalHigh = status.bytes;
        lastEvent->Set();
    }
    return true;
}

std::unique_lock<FastLock> File::ReadNowLock() const {
    return input ? std::unique_lock<FastLock>(input->Lock()) : std::unique_lock<FastLock>();
}

BOOL File::Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) {
    if (!(access & GENERIC_WRITE)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // A write is one whole output report of the collection's report length,
    // byte 0 one of its report IDs (0 when unnumbered).
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (bytes == nullptr || length == 0 || length != layout.caps.OutputReportByteLength ||
        !Contains(layout.outputIds, bytes[0])) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Request request;
    request.kind = Request::Write;
    request.writeFrom = bytes;
    request.writeLength = length;
    request.overlapped = overlapped;
    return Start(request, transferred);
}

bool File::FeatureRequest(HIDP_REPORT_TYPE type, const void* buffer, DWORD length, std::vector<std::uint8_t>& request) {
    // A query handle has no channel to the device.
    if (!channel) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // As on Windows, the buffer holds at least the collection's report
    // length, byte 0 one of its report IDs of the type (0 when unnumbered).
    // hidraw's request carries its length in a field of 14 bits: a longer
    // report would be cut short, so it is refused.
    const bool feature = type == HidP_Feature;
    const DWORD size = feature ? layout.caps.FeatureReportByteLength : layout.caps.InputReportByteLength;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (bytes == nullptr || size == 0 || length < size ||
        !Contains(feature ? layout.featureIds : layout.inputIds, bytes[0])) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (size > kMaxRequestLength) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    {
        std::lock_guard<FastLock> lock(mutex);
        if (closed) {
            return Fail(ERROR_INVALID_HANDLE);
        }
    }
    request.assign(bytes, bytes + size);
    return true;
}

BOOL File::GetOnRequest(HIDP_REPORT_TYPE type, void* buffer, DWORD length) {
    std::vector<std::uint8_t> report;
    if (!FeatureRequest(type, buffer, length, report)) {
        return FALSE;
    }
    const std::size_t size = report.size();
    const IoStatus status = type == HidP_Feature ? channel->GetFeature(report) : channel->GetInputReport(report);
    if (status.state != IoStatus::Done) {
        return Fail(status.error);
    }
    // A shorter answer is followed by zeros, a longer one cut, so that the
    // caller gets the collection's report length as on Windows.
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t copied = std::min(report.size(), size);
    std::memcpy(out, report.data(), copied);
    std::memset(out + copied, 0, size - copied);
    return TRUE;
}

BOOL File::GetFeature(void* buffer, DWORD length) { return GetOnRequest(HidP_Feature, buffer, length); }

BOOL File::SetFeature(const void* buffer, DWORD length) {
    std::vector<std::uint8_t> report;
    if (!FeatureRequest(HidP_Feature, buffer, length, report)) {
        return FALSE;
    }
    const IoStatus status = channel->SetFeature(report);
    return status.state == IoStatus::Done ? TRUE : Fail(status.error);
}

BOOL File::SetInputBuffers(ULONG reports) {
    if (reports < Node::kMinQueue || reports > Node::kMaxQueue) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<FastLock> lock(mutex);
    if (closed) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (input) {
        input->Resize(reports);
    } else {
        queueSize = reports;
    }
    return TRUE;
}

ULONG File::InputBuffers() const {
    std::lock_guard<FastLock> lock(mutex);
    return input ? input->Capacity() : queueSize;
}

// The first attempt works on the caller's buffers; only a transfer that has
// to wait becomes the file's (and copies a write's report). The event is
// reset only for a transfer that did not complete: one that did leaves it
// set, as a reset and a set would, and the file's lock keeps anything else
// of this file from ending the transfer in between.
BOOL File::Start(Request& request, DWORD* transferred, const IoStatus* attempted) {
    // A handle opened without FILE_FLAG_OVERLAPPED transfers synchronously;
    // an overlapped one needs an OVERLAPPED.
    const bool synchronous = !(flags & FILE_FLAG_OVERLAPPED);
    OVERLAPPED local;
    if (request.overlapped == nullptr) {
        if (!synchronous) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        local = OVERLAPPED{};
        request.overlapped = &local;
    }
    OVERLAPPED* overlapped = request.overlapped;
    if (transferred) {
        *transferred = 0;
    }
    // Without an event of the caller's the transfer gets one of its own, so
    // that waits for it concern it alone.
    std::shared_ptr<Event> own;
    if (overlapped->hEvent == nullptr) {
        own = std::make_shared<Event>(false, false);
        if (!own->Valid()) {
            return Fail(ErrorFromErrno(errno));
        }
    }
    std::shared_ptr<Event> replaced;  // released after the lock: it may free its event
    {
        std::lock_guard<FastLock> lock(mutex);
        if (closed) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        Event* const event = own ? own.get() : EventLocked(overlapped->hEvent, replaced);
        if (event == nullptr) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        if (!pending.empty() && FindPendingLocked(overlapped) != pending.end()) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        const IoStatus status = attempted ? *attempted : AttemptLocked(request, true);
        if (status.state == IoStatus::Done) {
            overlapped->Internal = ERROR_SUCCESS;
            overlapped->InternalHigh = status.bytes;
            event->Set();
            if (transferred) {
                *transferred = status.bytes;
            }
            return TRUE;
        }
        event->Reset();
        overlapped->InternalHigh = 0;
        if (status.state == IoStatus::Failed) {
            overlapped->Internal = status.error;
            return Fail(status.error);
        }
        overlapped->Internal = ERROR_IO_PENDING;
        AddPendingLocked(request, own ? own : lastEvent);
    }
    if (!synchronous) {
        return Fail(ERROR_IO_PENDING);
    }
    return Result(overlapped, transferred, true);
}

// Handle values are never reused, so the handle of the last event looked up
// names that event for as long as the event is not closed (EventLocked
// checks both inline); a close between that check and the transfer's end is
// the caller's race, as on Windows. The kept reference changes only under
// the file's lock (and the node's, for ReadNow), so the event returned lives
// at least while the caller holds that lock. The handle table's lock is a
// leaf (nothing is locked under it), so the lookup may run under the file's.
Event* File::LookUpEventLocked(HANDLE handle, std::shared_ptr<Event>& replaced) {
    const Held<Event> found = Lookup<Event>(handle);
    const std::unique_lock<FastLock> readers = ReadNowLock();
    replaced = std::move(lastEvent);
    lastEvent = found ? found.Share() : nullptr;
    lastEventHandle = found ? handle : nullptr;
    return lastEvent.get();
}

void File::AddPendingLocked(const Request& request, const std::shared_ptr<Event>& event) {
    std::unique_ptr<Transfer> transfer;
    if (spare.empty()) {
        transfer = std::make_unique<Transfer>();
    } else {
        transfer = std::move(spare.back());
        spare.pop_back();
    }
    static_cast<Request&>(*transfer) = request;
    if (request.kind == Request::Write) {
        transfer->writeCopy.assign(request.writeFrom, request.writeFrom + request.writeLength);
        transfer->writeFrom = transfer->writeCopy.data();
    }
    // A spare keeps the event of its last transfer: a stream of transfers on
    // one event changes no reference count.
    if (transfer->event != event) {
        transfer->event = event;
    }
    // What can fail (allocate) comes before the binding, so that a failure
    // leaves nothing behind.
    pending.reserve(pending.size() + 1);
    transfer->event->Bind(*this, *transfer);
    pending.push_back(std::move(transfer));
    anyPending.store(true, std::memory_order_release);
}

BOOL File::Result(OVERLAPPED* overlapped, DWORD* transferred, bool wait) {
    for (;;) {
        std::shared_ptr<Event> event;
        {
            std::lock_guard<FastLock> lock(mutex);
            const auto transfer = FindPendingLocked(overlapped);
            if (transfer != pending.end()) {
                // A transfer whose fd is ready completes here too, as the
                // platform would have completed it meanwhile.
                const IoStatus status = AttemptLocked(**transfer, false);
                if (status.state != IoStatus::Pending) {
                    FinishLocked(transfer, status);
                } else if (!wait) {
                    return Fail(ERROR_IO_INCOMPLETE);
                } else {
                    event = (*transfer)->event;
                }
            }
            if (!event) {
                const DWORD error = static_cast<DWORD>(overlapped->Internal);
                if (transferred) {
                    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
                }
                if (error == ERROR_IO_PENDING) {  // pending on another handle
                    return Fail(ERROR_IO_INCOMPLETE);
                }
                return error == ERROR_SUCCESS ? TRUE : Fail(error);
            }
        }
        if (event->Wait(INFINITE) == WAIT_FAILED) {
            return FALSE;
        }
    }
}

BOOL File::Cancel(const OVERLAPPED* overlapped) {
    std::lock_guard<FastLock> lock(mutex);
    bool found = false;
    for (std::size_t i = pending.size(); i-- > 0;) {  // FinishLocked removes pending[i]
        if (overlapped == nullptr || pending[i]->overlapped == overlapped) {
            FinishLocked(pending.begin() + i, IoStatus::Error(ERROR_OPERATION_ABORTED));
            found = true;
        }
    }
    return found ? TRUE : Fail(ERROR_NOT_FOUND);
}

void File::Close() {
    // Released after the lock: the kept event and the spares' events.
    std::shared_ptr<Event> event;
    Transfers ended;
    std::lock_guard<FastLock> lock(mutex);
    closed.store(true, std::memory_order_release);
    while (!pending.empty()) {
        FinishLocked(pending.end() - 1, IoStatus::Error(ERROR_OPERATION_ABORTED));
    }
    ended.swap(spare);
    const std::unique_lock<FastLock> readers = ReadNowLock();
    event = std::move(lastEvent);
    lastEventHandle = nullptr;
}

std::size_t File::PollFor(Transfer::Kind direction, pollfd* fds) const {
    if (direction == Transfer::Read) {
        return input->Poll(fds);
    }
    fds[0] = channel->WritePoll();
    return 1;
}

void File::Progress(const Transfer* transfer, short revents) {
    std::lock_guard<FastLock> lock(mutex);
    auto found =
        std::find_if(pending.begin(), pending.end(), [transfer](const auto& each) { return each.get() == transfer; });
    if (found == pending.end()) {
        return;  // ended meanwhile
    }
    IoStatus status = AttemptLocked(**found, false);
    if (status.state == IoStatus::Pending && (revents & (POLLERR | POLLHUP | POLLNVAL))) {
        status = IoStatus::Error(ERROR_DEVICE_NOT_CONNECTED);
    }
    if (status.state != IoStatus::Pending) {
        FinishLocked(found, status);
    }
}

IoStatus File::AttemptLocked(const Request& request, bool first) {
    if (request.kind == Request::Read) {
        return input->Take(request.readInto, first);
    }
    return channel->Write(request.writeFrom, request.writeLength);
}

// The ended transfer goes to the spares (a few are kept), its event is set
// last.
void File::FinishLocked(Transfers::iterator transfer, const IoStatus& status) {
    OVERLAPPED* overlapped = (*transfer)->overlapped;
    overlapped->Internal = status.state == IoStatus::Done ? ERROR_SUCCESS : status.error;
    overlapped->InternalHigh = status.bytes;
    Event& event = *(*transfer)->event;
    event.Unbind(**transfer);
    // The event lives on in the spare, or here when the transfer goes.
    std::shared_ptr<Event> dropped;
    if (spare.size() < kSpares) {
        spare.push_back(std::move(*transfer));
    } else {
        dropped = std::move((*transfer)->event);
    }
    // The order of the pending transfers is of no account.
    *transfer = std::move(pending.back());
    pending.pop_back();
    anyPending.store(!pending.empty(), std::memory_order_release);
    event.Set();
}

File::Transfers::iterator File::FindPendingLocked(const OVERLAPPED* overlapped) {
    return std::find_if(pending.begin(), pending.end(),
                        [overlapped](const auto& each) { return each->overlapped == overlapped; });
}

}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE) {
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING ||
        (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const CollectionPath path = SplitCollectionPath(fileName);
    OpenedDevice device;
    DWORD error = IsVirtualPath(path.base) ? OpenVirtual(path.base, desiredAccess, device)
                                           : OpenHidraw(path.base, desiredAccess, device);
    std::shared_ptr<Node> node;
    if (error == ERROR_SUCCESS) {
        node = FindNode(path.base, std::move(device.descriptor), std::move(device.openSource));
        if (!PathFitsCollections(path, node->Collections())) {
            error = ERROR_FILE_NOT_FOUND;
        }
    }
    std::unique_ptr<InputQueue> input;
    if (error == ERROR_SUCCESS && (desiredAccess & GENERIC_READ)) {
        input = node->Subscribe(path.index, error);
    }
    if (error != ERROR_SUCCESS) {
        Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    device.description.collection = path.index;
    return InsertHandle(std::make_shared<File>(desiredAccess, flagsAndAttributes, std::move(device.description),
                                               std::move(node), std::move(input), std::move(device.channel)));
}

namespace {

std::atomic<CompletionHook> completionHook{nullptr};

BOOL AfterStart(BOOL completed, bool write) {
    if (completed) {
        hidport::linuxhid::RunCompletionHook(write);
    }
    return completed;
}

}  // namespace

void hidport::linuxhid::RunCompletionHook(bool write) {
    if (const CompletionHook hook = completionHook.load(std::memory_order_acquire)) {
        hook(write);
    }
}

void hidport::linuxhid::SetCompletionHookForTesting(CompletionHook hook) {
    completionHook.store(hook, std::memory_order_release);
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    const std::shared_ptr<File> file = LookupCached<File, CallSite::ReadFile>(handle);
    return file ? AfterStart(file->Read(buffer, bytesToRead, bytesRead, overlapped), false)
                : Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
    const std::shared_ptr<File> file = LookupCached<File, CallSite::WriteFile>(handle);
    return file ? AfterStart(file->Write(buffer, bytesToWrite, bytesWritten, overlapped), true)
                : Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    const std::shared_ptr<File> file = LookupCached<File, CallSite::GetOverlappedResult>(handle);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (overlapped == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return file->Result(overlapped, transferred, wait != FALSE);
}

BOOL WINAPI CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
    auto file = Lookup<File>(handle);
    return file ? file->Cancel(overlapped) : Fail(ERROR_INVALID_HANDLE);
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* preparsedData) {
    auto file = Lookup<File>(handle);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (preparsedData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *preparsedData = LendPreparsed(file->DeviceNode(), file->Description().collection);
    return TRUE;
}

// Blocks this layer lent go back to their node; any other block (the parser's
// own) is freed.
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    if (preparsedData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!ReturnPreparsed(preparsedData)) {
        hidport::hidparse::FreePreparsedData(preparsedData);
    }
    return TRUE;
}

BOOLEAN WINAPI HidD_SetNumInputBuffers(HANDLE handle, ULONG numberBuffers) {
    auto file = Lookup<File>(handle);
    return file ? file->SetInputBuffers(numberBuffers) : Fail(ERROR_INVALID_HANDLE);
}

BOOLEAN WINAPI HidD_GetNumInputBuffers(HANDLE handle, PULONG numberBuffers) {
    auto file = Lookup<File>(handle);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (numberBuffers == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *numberBuffers = file->InputBuffers();
    return TRUE;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE handle, PVOID reportBuffer, ULONG reportBufferLength) {
    auto file = Lookup<File>(handle);
    return file ? file->GetFeature(reportBuffer, reportBufferLength) : Fail(ERROR_INVALID_HANDLE);
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE handle, PVOID reportBuffer, ULONG reportBufferLength) {
    auto file = Lookup<File>(handle);
    return file ? file->SetFeature(reportBuffer, reportBufferLength) : Fail(ERROR_INVALID_HANDLE);
}

BOOL hidport::linuxhid::GetReportDescriptor(HANDLE handle, std::vector<std::uint8_t>& descriptor) {
    auto file = Lookup<File>(handle);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    descriptor = file->DeviceNode()->Descriptor();
    return TRUE;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
    auto file = Lookup<File>(handle);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (attributes == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *attributes = file->Description().attributes;
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    return TRUE;
}
