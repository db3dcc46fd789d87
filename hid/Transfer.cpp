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

// Cancels a transfer and waits until it has ended, so that the kernel no
// longer owns its buffer or OVERLAPPED. A wait may end on a foreign signal of
// the event (Disconnect) before the I/O has; it is then repeated. True when
// the transfer had completed with success before the cancel reached it.
bool CancelAndWait(HANDLE handle, OVERLAPPED& overlapped, DWORD& transferred) {
    CancelIoEx(handle, &overlapped);
    for (;;) {
        if (GetOverlappedResult(handle, &overlapped, &transferred, TRUE)) {
            return true;
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            return false;
        }
    }
}

// One overlapped read or write of `length` bytes on the slot's handle,
// waiting at most `timeout` ms on `event` for it to end. True when it ended in
// time with success, or, with `keepLate`, when it completed while its time ran
// out; `transferred` then holds its byte count. Whatever way it ends, no I/O
// is left running on `buffer` and the handle is given back.
bool Transfer(HandleSlot& slot, HANDLE event, bool write, unsigned char* buffer, DWORD length,
              DWORD timeout, bool keepLate, DWORD& transferred) {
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
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // The transfer is now the kernel's until it ends. When Disconnect emptied
    // the slot before we could wait, its signal may already be spent.
    const DWORD waited = slot.StillLent() ? WaitForSingleObject(event, timeout) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0 && GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
        return true;
    }
    const bool completed = CancelAndWait(handle, overlapped, transferred);
    return completed && keepLate && waited == WAIT_TIMEOUT;
}

}  // namespace

bool HidDevice::Connect() {
    hidport::detail::DeviceResources& r = *resources;
    if (r.connected) {
        return true;
    }
    r.readHandle.Fill(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    r.writeHandle.Fill(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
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
    if (!r.connected) {
        return nullptr;
    }
    // Not zero-filled: only a read that filled all of its bytes hands it out.
    std::unique_ptr<Report> report(Report::Create(this, HidP_Input, false));
    DWORD transferred = 0;
    // A report the device delivered as the time ran out is not thrown away.
    if (!Transfer(r.readHandle, r.readEvent, false, report->buffer, report->length,
                  static_cast<DWORD>(timeout), true, transferred) ||
        transferred != report->length) {
        return nullptr;
    }
    return report.release();
}

bool HidDevice::Send(const Report* report, int timeout) {
    hidport::detail::DeviceResources& r = *resources;
    if (!r.connected || report == nullptr || report->device->path != path) {
        return false;
    }
    DWORD transferred = 0;
    return Transfer(r.writeHandle, r.writeEvent, true, report->buffer, report->length,
                    static_cast<DWORD>(timeout), false, transferred) &&
           transferred == report->length;
}
