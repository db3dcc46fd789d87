// The field calls the report printer of `read` uses, over either a report
// read through the library (HidDevice::Report: read, feature get) or a
// report's bytes decoded by the library's own parser with no device
// (decode, Internals.h's ParsedDescriptor). Both answer as HidDevice::Report.
#pragma once

#include <hidport/HidDevice.h>

#include <vector>

namespace hidport::tool {

class ReportFields {
public:
    virtual ~ReportFields() = default;
    // The report's ID (its byte 0; 0 when unnumbered): only the descriptors
    // of this ID are the report's fields.
    virtual unsigned ReportId() const = 0;
    // The usage list of the report's type, in descriptor order where it is
    // known (FieldLayout), else as HidDevice lists it.
    virtual void GetUsageList(std::vector<const Usage*>& list) const = 0;
    virtual bool GetValue(const Usage* u, unsigned long& value) const = 0;
    virtual bool GetSignedValue(const Usage* u, long& value) const = 0;
    virtual bool GetScaledValue(const Usage* u, long& value) const = 0;
    virtual bool GetValueArray(const Usage* u, void* data, unsigned short& size) const = 0;
    virtual bool GetUsages(const Usage* u, std::vector<unsigned short>& numbers) const = 0;
};

// A report read through the library; `ordered`, when given, is the usage
// list of its type in descriptor order (FieldLayout::Ordered).
class LibraryReportFields : public ReportFields {
public:
    explicit LibraryReportFields(HidDevice::Report& libraryReport, const std::vector<const Usage*>* ordered = nullptr)
        : report(libraryReport), orderedList(ordered) {}
    unsigned ReportId() const override { return report.ReportId(); }
    void GetUsageList(std::vector<const Usage*>& list) const override {
        if (orderedList != nullptr)
            list.insert(list.end(), orderedList->begin(), orderedList->end());
        else
            report.GetUsageList(list);
    }
    bool GetValue(const Usage* u, unsigned long& value) const override { return report.GetValue(u, value); }
    bool GetSignedValue(const Usage* u, long& value) const override { return report.GetSignedValue(u, value); }
    bool GetScaledValue(const Usage* u, long& value) const override { return report.GetScaledValue(u, value); }
    bool GetValueArray(const Usage* u, void* data, unsigned short& size) const override {
        return report.GetValueArray(u, data, size);
    }
    bool GetUsages(const Usage* u, std::vector<unsigned short>& numbers) const override {
        return report.GetUsages(u, numbers);
    }

private:
    HidDevice::Report& report;  // GetUsageList is not const on it
    const std::vector<const Usage*>* orderedList;
};

}  // namespace hidport::tool
