// Connection and report transfer through the platform backend: a read that
// waits at most a given time (or without limit) until the report arrives or
// Disconnect wakes it, a write that waits at most a given time.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"
#include "ReportBlock.h"

#include <memory>

bool HidDevice::Connect() {
    hidport::detail::DeviceResources& r = *resources;
    return r.answersAsHid && hidport::backend::Connect(*r.device, path);
}

void HidDevice::Disconnect() { hidport::backend::Disconnect(*resources->device); }

HidDevice::Report* HidDevice::Read() { return Read(-1); }

HidDevice::Report* HidDevice::Read(int timeout) {
    // A device without input reports has nothing to read (a read of 0 bytes
    // would complete at once, over and over).
    const unsigned int length = caps.InputReportByteLength;
    if (length == 0) {
        return nullptr;
    }
    // Not zero-filled: only a read that filled all of its bytes hands it out.
    std::unique_ptr<Report> report(Report::Create(this, HidP_Input, false));
    DWORD transferred = 0;
    if (!hidport::backend::Read(*resources->device, report->buffer, length, timeout, transferred) ||
        transferred != length) {
        return nullptr;
    }
    return report.release();
}

bool HidDevice::Send(const Report* report, int timeout) {
    hidport::detail::DeviceResources& r = *resources;
    if (report == nullptr || report->length == 0 || report->device->path != path) {
        return false;
    }
    DWORD transferred = 0;
    return hidport::backend::Write(*r.device, report->buffer, report->length, timeout, transferred) &&
           transferred == report->length;
}

bool HidDevice::SetInputQueueLength(unsigned long reports) {
    return hidport::backend::SetInputQueueLength(*resources->device, reports);
}

unsigned long HidDevice::InputQueueLength() const { return hidport::backend::InputQueueLength(*resources->device); }
