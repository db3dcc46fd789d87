// Feature reports, and input reports on request: made zero-filled, read from
// and sent to the device synchronously, on a handle the backend opens for
// each call.
#include <hidport/HidDevice.h>

#include "DeviceResources.h"
#include "FieldRules.h"
#include "ReportBlock.h"

#include <algorithm>
#include <vector>

HidDevice::Report* HidDevice::CreateFeatureReport(unsigned char reportId) {
    Report* report = Report::Create(this, HidP_Feature);
    if (report->length > 0) {
        report->buffer[0] = reportId;
    }
    return report;
}

HidDevice::Report* HidDevice::CreateInputReport(unsigned char reportId) {
    Report* report = Report::Create(this, HidP_Input);
    if (report->length > 0) {
        report->buffer[0] = reportId;
    }
    return report;
}

bool HidDevice::MovesOnRequest(const Report* report, HIDP_REPORT_TYPE type) const {
    const UsageList* usages = ListOf(type);
    if (report == nullptr || usages == nullptr || report->type != type || report->device->path != path ||
        report->length == 0 || report->length != hidport::detail::ReportByteLength(caps, type)) {
        return false;
    }
    const unsigned char id = report->buffer[0];
    return std::any_of(usages->begin(), usages->end(), [id](const Usage* u) { return u->ReportId() == id; });
}

// The answer goes to a copy first, so that a failed request leaves the
// report as it was.
template <typename Request>
static bool AskInto(unsigned char* buffer, unsigned int length, Request request) {
    std::vector<unsigned char> answer(buffer, buffer + length);
    if (!request(answer.data(), length)) {
        return false;
    }
    std::copy(answer.begin(), answer.end(), buffer);
    return true;
}

bool HidDevice::GetFeature(Report* report) {
    return MovesOnRequest(report, HidP_Feature) &&
           AskInto(report->buffer, report->length, [this](unsigned char* answer, unsigned int length) {
               return hidport::backend::GetFeature(path, answer, length);
           });
}

bool HidDevice::GetInputReport(Report* report) {
    return MovesOnRequest(report, HidP_Input) &&
           AskInto(report->buffer, report->length, [this](unsigned char* answer, unsigned int length) {
               return hidport::backend::GetInputReport(path, answer, length);
           });
}

bool HidDevice::SendFeature(const Report* report) {
    return MovesOnRequest(report, HidP_Feature) && hidport::backend::SetFeature(path, report->buffer, report->length);
}
