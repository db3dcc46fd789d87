// Connection and report transfer: two overlapped handles, a read that waits
// without limit until the report arrives or Disconnect wakes it, a write that
// waits at most a given time.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"

#include <memory>

namespace hidport::detail {

HANDLE HandleSlot::Lent() {
    // An address no handle can have: the field's value while a transfer holds
    // the handle.
    static const char marker = 0;
    return const_cast<char*>(&marker);
}

void HandleSlot::Fill(HANDLE handle) {
    const HANDLE old = value.exchange(handle);
    if (IsHandle(old)) {
        CloseHandle(old);
    }
}

HANDLE HandleSlot::Borrow() {
    HANDLE current = value.load();
    while (IsHandle(current)) {
        if (value.compare_exchange_weak(current, Lent())) {
            return current;
        }
    }
    return INVALID_HANDLE_VALUE;
}

void HandleSlot::GiveBack(HANDLE handle) {
    HANDLE expected = Lent();
    if (!value.compare_exchange_strong(expected, handle)) {
        CloseHandle(handle);
    }
}

bool HandleSlot::Close() {
    const HANDLE old = value.exchange(INVALID_HANDLE_VALUE);
    if (IsHandle(old)) {
        CloseHandle(old);
    }
    return old == Lent();
}

// A handle that a transfer still holds is not closed here: its transfer is
// woken through its event and closes the handle once its I/O has ended. The
// second signal is for a transfer that started after the first one (starting
// a transfer clears its event); the borrower checks the slot after starting,
// so one of the two reaches it.
void DeviceResources::Disconnect() {
    connected = false;
    if (readEvent != nullptr) {
        SetEvent(readEvent);
    }
    if (readHandle.Close() && readEvent != nullptr) {
        SetEvent(readEvent);
    }
    if (writeHandle.Close() && writeEvent != nullptr) {
        SetEvent(writeEvent);
    }
}

}  // namespace hidport::detail

namespace {

using hidport::detail::HandleSlot;

// How long one wait for a cancelled transfer's end lasts before its status
// is looked at again.
constexpr DWORD kRecheckMs = 10;

// The transfer's own outcome, once it has ended: true when it completed with
// success, `transferred` then holding its byte count. A transfer still
// running is cancelled. Its event says nothing reliable here (Disconnect
// signals it too, and a system may signal it before the status is written),
// so the status decides, and the wait is repeated until the status is no
// longer pending. Once this returns, the system no longer owns the buffer or
// the OVERLAPPED.
//
// On Linux a transfer that pended has its status (Internal) at pending until
// it ends, and one that ended with success has status 0 and its byte count
// (InternalHigh), both written before its event is set. Only this thread ends
// it meanwhile (no other thread waits on the device's event, and the lent
// handle is not closed under it), so a status of 0 read here is the
// transfer's answer, taken without the result call. Windows writes these
// fields in an order of its own, so there the call decides.
bool AwaitEnd(HANDLE handle, HANDLE event, OVERLAPPED& overlapped, DWORD& transferred) {
    for (bool cancelled = false;;) {
#ifndef _WIN32
        if (overlapped.Internal == ERROR_SUCCESS) {
            transferred = static_cast<DWORD>(overlapped.InternalHigh);
            return true;
        }
#endif
        if (GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
            return true;
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            return false;
        }
        if (!cancelled) {
            CancelIoEx(handle, &overlapped);
            cancelled = true;
        } else {
            WaitForSingleObject(event, kRecheckMs);
        }
    }
}

// One overlapped read or write of `length` bytes on the slot's handle,
// waiting at most `timeout` ms on `event` for it to end; a transfer still
// running then is cancelled. True when the transfer itself completed with
// success (also just as its time ran out, or as Disconnect woke the wait);
// `transferred` then holds its byte count. Whatever way it ends, no I/O is
// left running on `buffer` and the handle is given back. Inlined into Read
// and Send, so that a read that completes at once makes no call of its own
// besides ReadFile.
[[gnu::always_inline]] inline bool Transfer(HandleSlot& slot, HANDLE event, bool write, unsigned char* buffer,
                                            DWORD length, DWORD timeout, DWORD& transferred) {
    const HANDLE handle = slot.Borrow();
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    struct GiveBack {
        HandleSlot& slot;
        HANDLE handle;
        ~GiveBack() { slot.GiveBack(handle); }
    } giveBack{slot, handle};

    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    transferred = 0;
    const BOOL started = write ? WriteFile(handle, buffer, length, &transferred, &overlapped)
                               : ReadFile(handle, buffer, length, &transferred, &overlapped);
    if (started) {
        // Completed at once: that answer is the transfer's own status and
        // nothing is left running, so neither a wait nor a result call has
        // anything to add. The byte count is the OVERLAPPED's, which the
        // system sets for a transfer that completed; the count ReadFile or
        // WriteFile stores is not to be trusted on an overlapped handle.
        transferred = static_cast<DWORD>(overlapped.InternalHigh);
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // The transfer is now the system's until it ends. When Disconnect emptied
    // the slot before we could wait, its signal may already be spent.
    if (slot.StillLent()) {
        WaitForSingleObject(event, timeout);
    }
    return AwaitEnd(handle, event, overlapped, transferred);
}

}  // namespace

bool HidDevice::Connect() {
    hidport::detail::DeviceResources& r = *resources;
    if (r.connected) {
        return true;
    }
    if (!r.answersAsHid) {
        return false;
    }
    r.readHandle.Fill(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    r.writeHandle.Fill(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (r.readHandle.IsOpen() && r.writeHandle.IsOpen()) {
        r.connected = true;
        return true;
    }
    // Half failed: the handle that did open is closed now, not kept.
    r.connected = false;
    r.readHandle.Close();
    r.writeHandle.Close();
    return false;
}

void HidDevice::Disconnect() { resources->Disconnect(); }

HidDevice::Report* HidDevice::Read() { return Read(-1); }

HidDevice::Report* HidDevice::Read(int timeout) {
    hidport::detail::DeviceResources& r = *resources;
    // A device without input reports has nothing to read (a read of 0 bytes
    // would complete at once, over and over).
    if (!r.connected || caps.InputReportByteLength == 0) {
        return nullptr;
    }
    // Not zero-filled: only a read that filled all of its bytes hands it out.
    std::unique_ptr<Report> report(Report::Create(this, HidP_Input, false));
    DWORD transferred = 0;
    if (!Transfer(r.readHandle, r.readEvent, false, report->buffer, report->length, static_cast<DWORD>(timeout),
                  transferred) ||
        transferred != report->length) {
        return nullptr;
    }
    return report.release();
}

bool HidDevice::Send(const Report* report, int timeout) {
    hidport::detail::DeviceResources& r = *resources;
    if (!r.connected || report == nullptr || report->length == 0 || report->device->path != path) {
        return false;
    }
    DWORD transferred = 0;
    return Transfer(r.writeHandle, r.writeEvent, true, report->buffer, report->length, static_cast<DWORD>(timeout),
                    transferred) &&
           transferred == report->length;
}

bool HidDevice::SetInputBuffers(unsigned long count) {
    hidport::detail::DeviceResources& r = *resources;
    if (!r.connected) {
        return false;
    }
    const HANDLE handle = r.readHandle.Borrow();
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool set = HidD_SetNumInputBuffers(handle, static_cast<ULONG>(count)) != FALSE;
    r.readHandle.GiveBack(handle);
    return set;
}
