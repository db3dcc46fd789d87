#include "Tool.h"

#include "Describe.h"
#include "DescriptorFile.h"
#include "Device.h"
#include "Internals.h"
#include "Items.h"
#include "RecordReplay.h"
#include "Recording.h"
#include "Transfer.h"
#include "Watch.h"

#include <hidport/HidDevice.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

namespace hidport::tool {
namespace {

// Each command's usage, as `hidport CMD --help` prints it; together they
// are the usage text of `hidport --help`.
struct CommandHelp {
    const char* name;
    const char* usage;
};
const CommandHelp kCommands[] = {
    {"list",
     "hidport list [VID[:PID]] [--json] [--watch]\n"
     "  one line per device path: path, vendor:product, product string (or the\n"
     "  usb.ids names), usage. A path with a collection suffix is shown quoted,\n"
     "  '/dev/hidraw0&col01', as the shell needs it. VID[:PID] (hex) keeps the\n"
     "  devices with those IDs. --watch: then one line per arrival or removal,\n"
     "  until Ctrl-C (with --json, one object per line).\n"},
    {"describe",
     "hidport describe PATH [--json | --items]\n"
     "hidport describe --descriptor FILE [--json | --items]\n"
     "  strings, caps and the input, output and feature usage lists of a device\n"
     "  path (a node with several collections: each of them), or of a report\n"
     "  descriptor in a file (hex text, raw bytes, or a recording). --items: the\n"
     "  descriptor item by item, with the report bits each main item takes.\n"},
    {"read",
     "hidport read PATH [--count N] [--timeout MS] [--json]\n"
     "  input reports, decoded, until N reports, no report for MS, or Ctrl-C. A\n"
     "  node with several collections: the reports of all of them, each line\n"
     "  naming its collection (col01, ...).\n"},
    {"send",
     "hidport send PATH FIELD... [--timeout MS]\n"
     "  one output report with the FIELDs set, the rest zero.\n"},
    {"feature",
     "hidport feature get PATH ID [--json]\n"
     "hidport feature set PATH FIELD...\n"
     "  gets a feature report and prints it decoded, or sets one.\n"},
    {"record",
     "hidport record PATH [--output FILE] [--count N] [--timeout MS]\n"
     "  a recording of the device's input reports in the hid-tools recorder's\n"
     "  format: name, IDs and report descriptor, then one E: line per report as\n"
     "  the device sent it, timed since the first; until N reports, no report\n"
     "  for MS, or Ctrl-C. A node with several collections: all of their\n"
     "  reports. Linux only.\n"},
    {"decode",
     "hidport decode FILE [--json]\n"
     "hidport decode --descriptor FILE HEX... [--json]\n"
     "  the reports of a recording, or each HEX report (as the device sends it:\n"
     "  report ID first when numbered) by a descriptor, decoded as `read` prints\n"
     "  them, with no device.\n"},
    {"replay",
     "hidport replay FILE [--speed X] [--loop]\n"
     "hidport replay --virtual FILE [--speed X] [--loop] [--json]\n"
     "  plays a recording as a device through /dev/uhid, which every program\n"
     "  sees (a keyboard's recording types into whatever has focus), once a\n"
     "  program holds it open, its times divided by X. --virtual: each report\n"
     "  printed decoded instead, as `decode` does, in its time; needs no rights.\n"},
    {"udev-rule",
     "hidport udev-rule VID:PID [--group GROUP]\n"
     "  the udev rule line that gives the user at the seat (or, with --group,\n"
     "  the members of GROUP) access to the hidraw nodes of one device; see\n"
     "  " HIDPORT_UDEV_RULES ".\n"},
    {"demo",
     "hidport demo\n"
     "  the whole road on a built-in virtual gamepad.\n"},
};
const char kFieldHelp[] =
    "FIELD is PAGE:USAGE=VALUE or USAGE=VALUE. PAGE and USAGE are numbers (decimal\n"
    "or 0x hex) or names of the HID Usage Tables (X, Wheel, Generic Desktop:X,\n"
    "LED:Num Lock, Keyboard LeftShift, Button 3); VALUE is a number, 0 or 1 for a\n"
    "button, bytes 1,2,0x3f for an array. See docs/TOOL.md or man hidport.\n";

std::string UsageText() {
    std::string text = "usage: hidport COMMAND [ARGUMENTS]   (hidport COMMAND --help, hidport --version)\n";
    for (const CommandHelp& command : kCommands) text += command.usage;
    return text + kFieldHelp;
}

const CommandHelp* FindCommand(const std::string& name) {
    for (const CommandHelp& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int) { interrupted.store(true); }

// Ctrl-C sets the flag while this object lives; the reader's watcher thread
// sees it and disconnects.
class InterruptHandler {
public:
    InterruptHandler() {
        interrupted.store(false);
        previous = std::signal(SIGINT, OnInterrupt);
    }
    ~InterruptHandler() { std::signal(SIGINT, previous); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    void (*previous)(int) = nullptr;
};

// The arguments of one command: positional ones, and the options it allows
// (each a flag, or one that takes a value).
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    bool Has(const std::string& name) const {
        for (const auto& option : options)
            if (option.first == name) return true;
        return false;
    }
    std::string ValueOf(const std::string& name) const {
        for (const auto& option : options)
            if (option.first == name) return option.second;
        return "";
    }
};

Arguments Parse(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                const std::vector<std::string>& valued) {
    Arguments parsed;
    auto in = [](const std::vector<std::string>& list, const std::string& name) {
        for (const auto& entry : list)
            if (entry == name) return true;
        return false;
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (parsed.Has(arg)) throw UsageError(arg + " given twice");
            if (in(flags, arg)) {
                parsed.options.emplace_back(arg, "");
            } else if (in(valued, arg)) {
                if (i + 1 == args.size()) throw UsageError(arg + " needs a value");
                parsed.options.emplace_back(arg, args[++i]);
            } else {
                throw UsageError("unknown option " + arg + " for " + args[0]);
            }
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

void ExpectPositional(const Arguments& a, std::size_t min, std::size_t max, const std::string& what) {
    if (a.positional.size() < min || a.positional.size() > max) throw UsageError(what);
}

// A device's own report descriptor: the Windows HID stack does not hand it out.
void RequireDeviceDescriptors(const std::string& what) {
#ifdef _WIN32
    throw Failure(what + " needs the Linux build (the Windows HID stack does not hand out report descriptors)");
#else
    (void)what;
#endif
}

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

// The descriptor in `file`: a recording's, or the file's own (LoadDescriptor).
Bytes DescriptorOfFile(const std::string& file) {
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
        const std::string text = ReadFileContent(file);
        if (IsRecordingText(text)) return ParseRecording(text, file).descriptor;
    }
    return LoadDescriptor(file);  // and its reasons when the file cannot be read
}

int Describe(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--json", "--items"}, {"--descriptor"});
    const bool json = a.Has("--json");
    if (json && a.Has("--items")) throw UsageError("--items prints text; give --json or --items");
    if (!a.Has("--descriptor")) {
        ExpectPositional(a, 1, 1, "describe takes one PATH or --descriptor FILE");
        if (a.Has("--items")) {
            RequireDeviceDescriptors("describe --items of a device");
            const std::vector<std::string> paths = CollectionPathsOf(a.positional[0]);
            PrintItems(RecordingHeaderOf(paths.front(), *OpenDevice(paths.front())).descriptor, names, out);
            return kExitOk;
        }
        DescribePaths(CollectionPathsOf(a.positional[0]), true, json, names, out);
        return kExitOk;
    }
    ExpectPositional(a, 0, 0, "describe takes one PATH or --descriptor FILE, not both");
    const std::string file = a.ValueOf("--descriptor");
    const Bytes descriptor = DescriptorOfFile(file);
    if (a.Has("--items")) {
        PrintItems(descriptor, names, out);  // also a descriptor the parser refuses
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
    DescribePaths(source.Paths(), false, json, names, out);
    return kExitOk;
}

// --timeout: 0 to 600000 ms, or `fallback` when not given.
int TimeoutOption(const Arguments& a, int fallback) {
    long long timeout = fallback;
    if (a.Has("--timeout") && !ParseInteger(a.ValueOf("--timeout"), 0, 600000, timeout))
        throw UsageError("--timeout takes milliseconds, 0 to 600000");
    return static_cast<int>(timeout);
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

unsigned long RecordDevice(const std::vector<std::string>& paths, ReadOptions options, Names& names,
                           std::ostream& out) {
    const Recording header = RecordingHeaderOf(paths.front(), *OpenDevice(paths.front()));
    WriteRecordingHeader(header, out);
    out.flush();
    EventWriter events(header.descriptor, out);
    options.onReport = [&events](const HidDevice::Report& report, unsigned long) { events.Write(report); };
    if (paths.size() != 1) {
        ReadCollections(paths, options, names, out);
    } else {
        auto device = OpenDevice(paths[0]);
        ReadReports(*device, options, names, out);
    }
    return events.Written();
}

namespace {

// --count: a positive number, or 0 (no limit) when not given.
unsigned long CountOption(const Arguments& a) {
    long long count = 0;
    if (a.Has("--count") && !ParseInteger(a.ValueOf("--count"), 1, 1LL << 31, count))
        throw UsageError("--count takes a positive number");
    return static_cast<unsigned long>(count);
}

int Read(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--json"}, {"--count", "--timeout"});
    ExpectPositional(a, 1, 1, "read takes one PATH");
    ReadOptions options;
    options.json = a.Has("--json");
    options.count = CountOption(a);
    options.waitMs = TimeoutOption(a, -1);
    const std::vector<std::string> paths = CollectionPathsOf(a.positional[0]);
    InterruptHandler handler;
    options.stop = &interrupted;
    if (paths.size() != 1) {
        ReadCollections(paths, options, names, out);
        return kExitOk;
    }
    auto device = OpenDevice(paths[0]);
    ReadReports(*device, options, names, out);
    return kExitOk;
}

int Record(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {}, {"--output", "--count", "--timeout"});
    ExpectPositional(a, 1, 1, "record takes one PATH");
    RequireDeviceDescriptors("record");
    ReadOptions options;
    options.count = CountOption(a);
    options.waitMs = TimeoutOption(a, -1);
    const std::vector<std::string> paths = CollectionPathsOf(a.positional[0]);
    std::ofstream file;
    const std::string output = a.ValueOf("--output");
    if (a.Has("--output")) {
        file.open(output, std::ios::binary | std::ios::trunc);
        if (!file) throw Failure(output + ": cannot write the file: " + std::strerror(errno));
    }
    std::ostream& sink = a.Has("--output") ? file : out;
    InterruptHandler handler;
    options.stop = &interrupted;
    const unsigned long written = RecordDevice(paths, options, names, sink);
    if (a.Has("--output")) {
        file.close();
        if (!file) throw Failure(output + ": cannot write the file: " + std::strerror(errno));
        out << "recorded " << written << " reports to " << output << '\n';
    }
    return kExitOk;
}

int Decode(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--json"}, {"--descriptor"});
    PlayOptions options;
    options.timed = false;
    if (!a.Has("--descriptor")) {
        ExpectPositional(a, 1, 1, "decode takes one recording FILE, or --descriptor FILE and HEX reports");
        const std::string file = a.positional[0];
        DecodeRecording(LoadRecording(file), LinesOf(file), options, a.Has("--json"), names, out);
        return kExitOk;
    }
    if (a.positional.empty()) throw UsageError("decode --descriptor FILE takes at least one HEX report");
    Recording reports;
    for (std::size_t i = 0; i < a.positional.size(); ++i) {
        std::optional<Bytes> bytes = ParseHexText(a.positional[i]);
        if (!bytes || bytes->empty())
            throw UsageError("'" + a.positional[i] + "' is not a report in hex (bytes as '01 ff 00' or 01ff00)");
        RecordedEvent event;
        event.report = *bytes;
        event.line = i + 1;
        reports.events.push_back(event);
    }
    reports.descriptor = DescriptorOfFile(a.ValueOf("--descriptor"));
    // The descriptor is named by its file, a report by its place.
    const std::string file = a.ValueOf("--descriptor");
    const Locator where = [&file](std::size_t n) { return n == 0 ? file : "HEX report " + std::to_string(n); };
    DecodeRecording(reports, where, options, a.Has("--json"), names, out);
    return kExitOk;
}

int Replay(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--virtual", "--loop", "--json"}, {"--speed"});
    ExpectPositional(a, 1, 1, "replay takes one recording FILE");
    PlayOptions options;
    options.loop = a.Has("--loop");
    if (a.Has("--speed")) {
        const std::string text = a.ValueOf("--speed");
        char* end = nullptr;
        options.speed = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(options.speed >= 0.01 && options.speed <= 1000))
            throw UsageError("--speed takes a factor, 0.01 to 1000 (2: twice as fast)");
    }
    if (a.Has("--json") && !a.Has("--virtual")) throw UsageError("--json goes with --virtual");
    const std::string file = a.positional[0];
    const Recording recording = LoadRecording(file);
    InterruptHandler handler;
    options.stop = &interrupted;
    if (a.Has("--virtual"))
        DecodeRecording(recording, LinesOf(file), options, a.Has("--json"), names, out);
    else
        ReplayThroughUhid(recording, LinesOf(file), options, out);
    return kExitOk;
}

// The one collection a report goes to: a node of several collections is
// refused with their paths, since each has reports of its own.
std::unique_ptr<HidDevice> OpenForReport(const std::string& path) {
    const std::vector<std::string> paths = CollectionPathsOf(path);
    if (paths.size() != 1)
        throw Failure(path + " has " + std::to_string(paths.size()) + " collections; give one of them, " +
                      ShellQuoted(paths.front()) + " to " + ShellQuoted(paths.back()));
    return OpenDevice(path);
}

int Send(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {}, {"--timeout"});
    if (a.positional.size() < 2) throw UsageError("send takes a PATH and at least one FIELD");
    const int timeout = TimeoutOption(a, 1000);
    const std::vector<std::string> fields(a.positional.begin() + 1, a.positional.end());
    ParseFields(fields, names);  // bad fields are refused before the device is opened
    auto device = OpenForReport(a.positional[0]);
    auto report = BuildReport(*device, HidP_Output, fields, names);
    SendReport(*device, *report, timeout);
    out << "sent " << device->Caps().OutputReportByteLength << " bytes to " << device->Path() << '\n';
    return kExitOk;
}

// `feature get PATH ID` and `feature set PATH FIELD...`.
int Feature(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    if (args.size() < 2) throw UsageError("feature takes get or set");
    const std::string action = args[1];
    // The arguments after the action, named "feature get" or "feature set".
    std::vector<std::string> command(args.begin() + 1, args.end());
    command[0] = "feature " + action;
    if (action == "get") {
        const Arguments a = Parse(command, {"--json"}, {});
        ExpectPositional(a, 2, 2, "feature get takes a PATH and a report ID");
        long long id = 0;
        if (!ParseInteger(a.positional[1], 0, 255, id)) throw UsageError("a report ID is a number, 0 to 255");
        auto device = OpenForReport(a.positional[0]);
        PrintFeatureReport(*device, static_cast<unsigned>(id), a.Has("--json"), names, out);
        return kExitOk;
    }
    if (action == "set") {
        const Arguments a = Parse(command, {}, {});
        if (a.positional.size() < 2) throw UsageError("feature set takes a PATH and at least one FIELD");
        const std::vector<std::string> fields(a.positional.begin() + 1, a.positional.end());
        ParseFields(fields, names);
        auto device = OpenForReport(a.positional[0]);
        auto report = BuildReport(*device, HidP_Feature, fields, names);
        SendFeatureReport(*device, *report);
        out << "set " << device->Caps().FeatureReportByteLength << " bytes of a feature report on " << device->Path()
            << '\n';
        return kExitOk;
    }
    throw UsageError("feature takes get or set");
}

// "046d:c52b" or "046d" -> the IDs; UsageError for anything else.
DeviceFilter ParseFilter(const std::string& text, bool needProduct) {
    auto hex4 = [&text](std::size_t at) {
        if (text.size() < at + 4) return -1L;
        for (std::size_t i = at; i < at + 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return -1L;
        return std::strtol(text.substr(at, 4).c_str(), nullptr, 16);
    };
    DeviceFilter filter;
    const long vendor = hex4(0);
    const long product = text.size() == 9 && text[4] == ':' ? hex4(5) : -1L;
    const bool shapeOk = vendor >= 0 && (text.size() == 4 ? !needProduct : product >= 0);
    if (!shapeOk)
        throw UsageError("'" + text + "' is not " + (needProduct ? "VID:PID" : "VID or VID:PID") +
                         " (4 hex digits each, as `hidport list` shows them)");
    filter.vendorId = static_cast<int>(vendor);
    filter.productId = static_cast<int>(product);
    return filter;
}

// The udev rule for one device: its hid parent's kernel name is
// BUS:VVVV:PPPP.NNNN (upper-case hex) on every bus (USB, Bluetooth, uhid).
int UdevRule(const std::vector<std::string>& args, std::ostream& out) {
    const Arguments a = Parse(args, {}, {"--group"});
    ExpectPositional(a, 1, 1, "udev-rule takes one VID:PID");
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
                           std::all_of(group.begin(), group.end(), [](char c) {
                               return std::islower(static_cast<unsigned char>(c)) ||
                                      std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                           });
        if (!plain) throw UsageError("--group takes a group name (lower-case letters, digits, _ and -)");
        access = "MODE=\"0660\", GROUP=\"" + group + "\"";
    }
    out << "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:" << ids << ".*\", " << access << '\n';
    return kExitOk;
}

}  // namespace

void ListDevices(const DeviceFilter& filter, bool json, Names& names, std::ostream& out) {
    std::vector<std::string> paths;
    const bool complete = HidDevice::DevicePaths(paths);
    JsonWriter writer(out);
    if (json) writer.BeginArray();
    std::size_t shown = 0;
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
            if (filter.vendorId >= 0) continue;  // its IDs are unknown
            ++shown;
            if (json)
                writer.BeginObject().Field("path", path).Field("error", failure.what()).EndObject();
            else
                out << failure.what() << '\n';  // the path, and why it cannot be opened
        }
    }
    if (json) {
        writer.EndArray();
        out << '\n';
    } else if (shown == 0) {
        out << (paths.empty() ? "no HID device present\n" : "no HID device with those IDs\n");
    }
    if (!complete) throw Failure("the enumeration of devices stopped early");
}

namespace {

int Dispatch(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    if (args.empty()) throw UsageError("no command given");
    const std::string& command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        out << UsageText();
        return kExitOk;
    }
    if (command == "--version") {
        out << "hidport " << HIDPORT_VERSION << '\n';
        return kExitOk;
    }
    const CommandHelp* help = FindCommand(command);
    if (help == nullptr) throw UsageError("unknown command '" + command + "'");
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") {
            out << "usage: " << help->usage;
            if (command == "send" || command == "feature") out << kFieldHelp;
            return kExitOk;
        }
    if (command == "list") {
        const Arguments a = Parse(args, {"--json", "--watch"}, {});
        ExpectPositional(a, 0, 1, "list takes at most one VID[:PID]");
        const DeviceFilter filter = a.positional.empty() ? DeviceFilter{} : ParseFilter(a.positional[0], false);
        if (a.Has("--watch")) {
            WatchOptions options;
            options.filter = filter;
            options.json = a.Has("--json");
            InterruptHandler handler;
            options.stop = &interrupted;
            WatchDevices(options, names, out);
            return kExitOk;
        }
        ListDevices(filter, a.Has("--json"), names, out);
        return kExitOk;
    }
    if (command == "demo") {
        ExpectPositional(Parse(args, {}, {}), 0, 0, "demo takes no arguments");
        RunDemo(names, out);
        return kExitOk;
    }
    if (command == "describe") return Describe(args, names, out);
    if (command == "read") return Read(args, names, out);
    if (command == "record") return Record(args, names, out);
    if (command == "decode") return Decode(args, names, out);
    if (command == "replay") return Replay(args, names, out);
    if (command == "send") return Send(args, names, out);
    if (command == "feature") return Feature(args, names, out);
    return UdevRule(args, out);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Names names;
    try {
        const int status = Dispatch(args, names, out);
        // Output that could not be written is a failure (a full disk, a
        // closed pipe), not a silent success.
        if (!out.flush()) throw Failure(std::string("cannot write the output: ") + std::strerror(errno));
        return status;
    } catch (const UsageError& e) {
        const bool known = !args.empty() && FindCommand(args[0]) != nullptr;
        err << "hidport: " << e.what() << " (see `hidport " << (known ? args[0] + " " : "") << "--help`)\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "hidport: " << e.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace hidport::tool
