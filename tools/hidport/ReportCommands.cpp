// read, send and feature: reports to and from a device.
#include "Commands.h"
#include "Describe.h"
#include "DescriptorFile.h"
#include "Device.h"
#include "Tool.h"
#include "ToolPlatform.h"
#include "Transfer.h"

#include <chrono>
#include <exception>
#include <future>

namespace hidport::tool {
namespace {

// The one collection a report goes to: a node of several collections is
// refused with their paths, since each has reports of its own.
std::unique_ptr<HidDevice> OpenForReport(const std::string& path) {
    const std::vector<std::string> paths = CollectionPathsOf(path);
    if (paths.size() != 1)
        throw Failure(path + " has " + std::to_string(paths.size()) + " collections; give one of them, " +
                      ShellQuoted(paths.front()) + " to " + ShellQuoted(paths.back()));
    return OpenDevice(path);
}

// --raw HEX: the report's bytes, byte 0 its report ID.
Bytes RawBytes(const Arguments& a) {
    const std::string text = a.ValueOf("--raw");
    std::optional<Bytes> bytes = ParseHexText(text);
    if (!bytes || bytes->empty())
        throw UsageError("--raw takes the report's bytes in hex (report ID first), as 01ff00 or '01 ff 00'");
    return *bytes;
}

// A report of `device` of type `type` holding `bytes` (the rest zero).
std::unique_ptr<HidDevice::Report> RawReport(HidDevice& device, HIDP_REPORT_TYPE type, const Bytes& bytes) {
    std::unique_ptr<HidDevice::Report> report(type == HidP_Output ? device.CreateOutputReport()
                                                                  : device.CreateFeatureReport(bytes[0]));
    const std::string kind = type == HidP_Output ? "output" : "feature";
    if (!report || report->Length() == 0) throw Failure(device.Path() + ": the device has no " + kind + " report");
    if (!report->SetBytes(bytes.data(), static_cast<unsigned>(bytes.size())))
        throw Failure(device.Path() + ": " + std::to_string(bytes.size()) + " bytes, longer than the " + kind +
                      " report (" + std::to_string(report->Length()) + " bytes with its ID)");
    return report;
}

}  // namespace

void ReadCollections(const std::vector<std::string>& paths, const ReadOptions& options, Names& names,
                     std::ostream& out) {
    std::vector<std::unique_ptr<HidDevice>> devices;
    for (const std::string& path : paths) devices.push_back(OpenDevice(path));
    ReadShare share;
    share.count = options.count;
    std::vector<std::future<void>> readers;
    std::exception_ptr failure;
    for (auto& device : devices) {
        ReadOptions each = options;
        each.count = 0;
        each.stop = &share.done;
        each.share = &share;
        each.collection = CollectionName(device->Path());
        HidDevice* reading = device.get();
        readers.push_back(
            std::async(std::launch::async, [each, reading, &names, &out] { ReadReports(*reading, each, names, out); }));
    }
    for (auto& reader : readers) {
        while (reader.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (options.stop != nullptr && options.stop->load()) share.done = true;
        try {
            reader.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
            share.done = true;  // one failed reader ends the reading
        }
    }
    if (failure) std::rethrow_exception(failure);
    const bool stopped = options.stop != nullptr && options.stop->load();
    if (options.count != 0 && share.printed < options.count && !stopped)
        throw Failure(paths.front().substr(0, paths.front().rfind('&')) + ": no report within " +
                      std::to_string(options.waitMs) + " ms after " + std::to_string(share.printed) + " reports");
}

int ReadCommand(const Arguments& a, Context& c) {
    a.ExpectPositional(1, 1, "read takes one PATH");
    ReadOptions options;
    options.json = a.Has("--json");
    options.count = CountOption(a);
    options.waitMs = TimeoutOption(a, -1);
    const std::vector<std::string> paths = CollectionPathsOf(a.positional[0]);
    InterruptHandler handler;
    options.stop = Interrupted();
    if (paths.size() != 1) {
        ReadCollections(paths, options, c.names, c.out);
        return kExitOk;
    }
    auto device = OpenDevice(paths[0]);
    ReadReports(*device, options, c.names, c.out);
    return kExitOk;
}

int SendCommand(const Arguments& a, Context& c) {
    const bool raw = a.Has("--raw");
    if (raw ? a.positional.size() != 1 : a.positional.size() < 2)
        throw UsageError("send takes a PATH and at least one FIELD, or a PATH and --raw HEX");
    const int timeout = TimeoutOption(a, 1000);
    const std::vector<std::string> fields(a.positional.begin() + 1, a.positional.end());
    const Bytes bytes = raw ? RawBytes(a) : Bytes();
    if (!raw) ParseFields(fields, c.names);  // bad fields are refused before the device is opened
    auto device = OpenForReport(a.positional[0]);
    auto report = raw ? RawReport(*device, HidP_Output, bytes) : BuildReport(*device, HidP_Output, fields, c.names);
    SendReport(*device, *report, timeout);
    c.out << "sent " << report->Length() << " bytes to " << device->Path() << '\n';
    return kExitOk;
}

// `feature get PATH ID` and `feature set PATH FIELD...` / `--raw HEX`.
int FeatureCommand(const Arguments& a, Context& c) {
    if (a.command == "feature get") {
        if (a.Has("--raw")) throw UsageError("--raw goes with feature set");
        a.ExpectPositional(2, 2, "feature get takes a PATH and a report ID");
        long long id = 0;
        if (!ParseInteger(a.positional[1], 0, 255, id)) throw UsageError("a report ID is a number, 0 to 255");
        auto device = OpenForReport(a.positional[0]);
        PrintFeatureReport(*device, static_cast<unsigned>(id), a.Has("--json"), c.names, c.out);
        return kExitOk;
    }
    if (a.command == "feature set") {
        if (a.Has("--json")) throw UsageError("--json goes with feature get");
        const bool raw = a.Has("--raw");
        if (raw ? a.positional.size() != 1 : a.positional.size() < 2)
            throw UsageError("feature set takes a PATH and at least one FIELD, or a PATH and --raw HEX");
        const std::vector<std::string> fields(a.positional.begin() + 1, a.positional.end());
        const Bytes bytes = raw ? RawBytes(a) : Bytes();
        if (!raw) ParseFields(fields, c.names);
        auto device = OpenForReport(a.positional[0]);
        auto report =
            raw ? RawReport(*device, HidP_Feature, bytes) : BuildReport(*device, HidP_Feature, fields, c.names);
        SendFeatureReport(*device, *report);
        c.out << "set " << report->Length() << " bytes of a feature report on " << device->Path() << '\n';
        return kExitOk;
    }
    throw UsageError("feature takes get or set");
}

}  // namespace hidport::tool
