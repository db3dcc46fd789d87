// list, describe, udev-rule and demo: what devices there are and what they
// offer.
#include "Commands.h"
#include "Describe.h"
#include "DescriptorFile.h"
#include "Device.h"
#include "Items.h"
#include "Output.h"
#include "RecordReplay.h"
#include "Tool.h"
#include "ToolPlatform.h"
#include "Watch.h"

#include <hidport/HidDevice.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace hidport::tool {
namespace {

// Describes each path, in JSON as one object or, for several, a list.
void DescribePaths(const std::vector<std::string>& paths, bool identity, bool json, Names& names, std::ostream& out) {
    JsonWriter writer(out);
    if (json && paths.size() != 1) writer.BeginArray();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto device = OpenDevice(paths[i]);
        if (json) {
            DescribeJson(*device, identity, writer);
        } else {
            if (i) out << '\n';
            if (!identity && paths.size() != 1)
                out << "top-level collection " << i + 1 << " of " << paths.size() << '\n';
            DescribeText(*device, identity, names, out);
        }
    }
    if (json && paths.size() != 1) writer.EndArray();
    if (json) out << '\n';
}

// The report descriptor of the device behind `path` (a node or one of its
// collections), as the kernel hands it out.
Bytes DeviceDescriptor(const std::string& path) {
    const std::vector<std::string> paths = CollectionPathsOf(path);
    return RecordingHeaderOf(paths.front(), *OpenDevice(paths.front())).descriptor;
}

// True when `path` names a device: a device node, or a path HidDevice lists.
bool IsDevicePath(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_character_file(path, error)) return true;
    std::vector<std::string> all;
    HidDevice::DevicePaths(all);
    return std::any_of(all.begin(), all.end(),
                       [&path](const std::string& each) { return each == path || each == path + "&col01"; });
}

}  // namespace

// The descriptor of `file`: a device node's, a recording's (its first
// device's), or the file's own (LoadDescriptor).
Bytes DescriptorOfFile(const std::string& file, Context& c) {
    auto warn = [&c](const std::string& warning) { c.err << "hidport: " << warning << '\n'; };
    if (file == "-") {
        // Read once: a recording's header, or a descriptor file's bytes
        // (which are far shorter than the limit; more is refused).
        constexpr std::size_t kLimit = (1u << 20) + 1;
        const std::string content = ReadStdin(kLimit);
        if (IsRecordingText(std::string_view(content).substr(0, 64 * 1024))) {
            auto source = RecordingSource::FromText(content, "stdin", warn);
            for (const RecordingHeader& device : source->Reader().Header())
                if (!device.descriptor.empty()) return device.descriptor;
        }
        return DescriptorOfContent("stdin", content);
    }
    if (IsDevicePath(file)) return DeviceDescriptor(file);
    std::ifstream in(file, std::ios::binary);
    char start[64 * 1024];
    in.read(start, sizeof start);
    if (IsRecordingText(std::string_view(start, static_cast<std::size_t>(in.gcount())))) {
        RecordingSource source(file, warn);
        for (const RecordingHeader& device : source.Reader().Header())
            if (!device.descriptor.empty()) return device.descriptor;
    }
    return LoadDescriptor(file);  // and its reasons when the file cannot be read
}

DeviceFilter ParseFilter(const std::string& text, bool needProduct) {
    // 1 to 4 hex digits; -1 for none (empty), -2 for anything else.
    auto id = [](const std::string& part) -> long {
        if (part.empty()) return -1;
        if (part.size() > 4) return -2;
        for (char c : part)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return -2;
        return std::strtol(part.c_str(), nullptr, 16);
    };
    const std::size_t colon = text.find(':');
    const long vendor = id(text.substr(0, colon));
    const long product = colon == std::string::npos ? -1 : id(text.substr(colon + 1));
    const bool shapeOk = vendor != -2 && product != -2 && (vendor >= 0 || product >= 0) &&
                         (!needProduct || (vendor >= 0 && product >= 0));
    if (!shapeOk)
        throw UsageError("'" + text + "' is not " + (needProduct ? "VID:PID" : "VID, VID:PID or :PID") +
                         " (up to 4 hex digits each, as `hidport list` shows them)");
    return {static_cast<int>(vendor), static_cast<int>(product)};
}

void ListDevices(const DeviceFilter& filter, bool json, Names& names, std::ostream& out, std::ostream& err) {
    std::vector<std::string> paths;
    const bool complete = HidDevice::DevicePaths(paths);
    JsonWriter writer(out);
    if (json) writer.BeginArray();
    std::size_t shown = 0;
    const bool filtered = filter.vendorId >= 0 || filter.productId >= 0;
    for (const std::string& path : paths) {
        try {
            auto device = OpenDevice(path);
            if ((filter.vendorId >= 0 && device->VendorId() != filter.vendorId) ||
                (filter.productId >= 0 && device->ProductId() != filter.productId))
                continue;
            ++shown;
            if (json)
                ListJson(*device, writer);
            else
                ListLine(*device, names, out);
        } catch (const Failure& failure) {
            if (filtered) continue;  // its IDs are unknown
            ++shown;
            if (json)
                writer.BeginObject().Field("path", path).Field("error", failure.what()).EndObject();
            else
                out << failure.what() << '\n';  // the path, and why it cannot be opened
        }
        CheckOutput(out);
    }
    if (json) {
        writer.EndArray();
        out << '\n';
    }
    if (shown == 0)
        err << (paths.empty() ? "hidport: no HID device present\n" : "hidport: no HID device with those IDs\n");
    if (!complete) throw Failure("the enumeration of devices stopped early");
}

int ListCommand(const Arguments& a, Context& c) {
    a.ExpectPositional(0, 1, "list takes at most one VID[:PID]");
    const DeviceFilter filter = a.positional.empty() ? DeviceFilter{} : ParseFilter(a.positional[0], false);
    if (a.Has("--watch")) {
        WatchOptions options;
        options.filter = filter;
        options.json = a.Has("--json");
        InterruptHandler handler;
        options.stop = Interrupted();
        WatchDevices(options, c.names, c.out, c.err);
        return kExitOk;
    }
    ListDevices(filter, a.Has("--json"), c.names, c.out, c.err);
    return kExitOk;
}

int DescribeCommand(const Arguments& a, Context& c) {
    const bool json = a.Has("--json");
    if (json && a.Has("--items")) throw UsageError("--items prints text; give --json or --items");
    if (!a.Has("--descriptor")) {
        a.ExpectPositional(1, 1, "describe takes one PATH or --descriptor FILE");
        if (a.Has("--items")) {
            PrintItems(DeviceDescriptor(a.positional[0]), c.names, c.out);
            return kExitOk;
        }
        DescribePaths(CollectionPathsOf(a.positional[0]), true, json, c.names, c.out);
        return kExitOk;
    }
    a.ExpectPositional(0, 0, "describe takes one PATH or --descriptor FILE, not both");
    const std::string file = a.ValueOf("--descriptor");
    const Bytes descriptor = DescriptorOfFile(file, c);
    if (a.Has("--items")) {
        PrintItems(descriptor, c.names, c.out);  // also a descriptor the parser refuses
        return kExitOk;
    }
    std::size_t collections = 0;
    DescriptorProblem problem;
    if (!CheckDescriptor(descriptor, collections, problem))
        throw Failure(file + ": malformed report descriptor at byte " + std::to_string(problem.offset) + ": " +
                      problem.reason + " (status " + Hex(problem.status, 8) + ")");
    if (!VirtualDevicesAvailable())
        throw Failure(file + ": a well-formed descriptor with " + std::to_string(collections) +
                      " top-level collection(s); listing its usages needs the Linux build");
    VirtualSource source(descriptor, 0, 0, 0, "hidport describe");
    DescribePaths(source.Paths(), false, json, c.names, c.out);
    return kExitOk;
}

// The udev rule for one device: its hid parent's kernel name is
// BUS:VVVV:PPPP.NNNN (upper-case hex) on every bus (USB, Bluetooth, uhid).
int UdevRuleCommand(const Arguments& a, Context& c) {
    a.ExpectPositional(1, 1, "udev-rule takes one VID:PID");
    const DeviceFilter filter = ParseFilter(a.positional[0], true);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", filter.vendorId, filter.productId);
    std::string access = "TAG+=\"uaccess\"";
    if (a.Has("--group")) {
        const std::string group = a.ValueOf("--group");
        // Only a plain group name goes into the rule, so no argument can add
        // rule keys of its own.
        const bool plain = !group.empty() && group.size() <= 32 &&
                           !std::isdigit(static_cast<unsigned char>(group[0])) &&
                           std::all_of(group.begin(), group.end(), [](char ch) {
                               return std::islower(static_cast<unsigned char>(ch)) ||
                                      std::isdigit(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-';
                           });
        if (!plain) throw UsageError("--group takes a group name (lower-case letters, digits, _ and -)");
        access = "MODE=\"0660\", GROUP=\"" + group + "\"";
    }
    c.out << "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:" << ids << ".*\", " << access << '\n';
    return kExitOk;
}

int DemoCommand(const Arguments& a, Context& c) {
    a.ExpectPositional(0, 0, "demo takes no arguments");
    RunDemo(c.names, c.out);
    return kExitOk;
}

}  // namespace hidport::tool
