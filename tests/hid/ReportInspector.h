// The tests' view of a report's private fields (a friend of the report).
#pragma once

#include <hidport/HidDevice.h>

#include <vector>

struct ReportInspector {
    // A zeroed report of the device's length for `type` (the device makes
    // output and feature reports itself, input reports only as they arrive).
    static HidDevice::Report* Create(HidDevice& device, HIDP_REPORT_TYPE type) {
        return HidDevice::Report::Create(&device, type);
    }
    static std::vector<unsigned char> Bytes(const HidDevice::Report& report) {
        return std::vector<unsigned char>(report.buffer, report.buffer + report.length);
    }
    static void SetBytes(HidDevice::Report& report, const std::vector<unsigned char>& bytes) {
        for (unsigned int i = 0; i < report.length && i < bytes.size(); ++i) {
            report.buffer[i] = bytes[i];
        }
    }
    static unsigned int Length(const HidDevice::Report& report) { return report.length; }
    static const unsigned char* Buffer(const HidDevice::Report& report) { return report.buffer; }
    static HIDP_REPORT_TYPE Type(const HidDevice::Report& report) { return report.type; }
};
