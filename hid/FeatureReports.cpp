// Feature reports: made zero-filled, read from and sent to the device on a
// synchronous handle opened for each call.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"

#include <algorithm>
#include <vector>

namespace {

using hidport::detail::ScopedHandle;

// Read and write access where the platform grants it; otherwise (Windows
// keeps keyboards and mice to itself) a query handle, on which Windows still
// answers feature requests for many devices.
HANDLE OpenFeatureHandle(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    return handle != INVALID_HANDLE_VALUE ? handle : hidport::detail::OpenQueryHandle(path);
}

}  // namespace

HidDevice::Report* HidDevice::CreateFeatureReport(unsigned char reportId) {
    Report* report = Report::Create(this, HidP_Feature);
    if (report->length > 0) {
        report->buffer[0] = reportId;
    }
    return report;
}

bool HidDevice::MovesFeature(const Report* report) const {
    if (report == nullptr || report->type != HidP_Feature || report->device->path != path || report->length == 0 ||
        report->length != caps.FeatureReportByteLength) {
        return false;
    }
    const unsigned char id = report->buffer[0];
    return std::any_of(featureUsages.begin(), featureUsages.end(),
                       [id](const Usage* u) { return u->ReportId() == id; });
}

bool HidDevice::GetFeature(Report* report) {
    if (!MovesFeature(report)) {
        return false;
    }
    const ScopedHandle handle(OpenFeatureHandle(path));
    if (!handle.IsOpen()) {
        return false;
    }
    // The answer goes to a copy first, so that a failed request leaves the
    // report as it was.
    std::vector<unsigned char> answer(report->buffer, report->buffer + report->length);
    if (!HidD_GetFeature(handle.Get(), answer.data(), report->length)) {
        return false;
    }
    std::copy(answer.begin(), answer.end(), report->buffer);
    return true;
}

bool HidDevice::SendFeature(const Report* report) {
    if (!MovesFeature(report)) {
        return false;
    }
    const ScopedHandle handle(OpenFeatureHandle(path));
    return handle.IsOpen() && HidD_SetFeature(handle.Get(), report->buffer, report->length);
}
