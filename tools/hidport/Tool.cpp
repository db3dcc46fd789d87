#include "Tool.h"

#include "DescriptorFile.h"
#include "Describe.h"
#include "Device.h"
#include "Internals.h"
#include "Transfer.h"
#include "Watch.h"

#include <hidport/HidDevice.h>

#include <atomic>
#include <csignal>

namespace hidport::tool {
namespace {

const char kUsage[] =
    "usage: hidport list [--watch [--json]]\n"
    "       hidport describe PATH [--json]\n"
    "       hidport describe --descriptor FILE [--json]\n"
    "       hidport read PATH [--count N] [--timeout MS] [--json]\n"
    "       hidport send PATH PAGE:USAGE=VALUE... [--timeout MS]\n"
    "       hidport feature get PATH ID [--json]\n"
    "       hidport feature set PATH PAGE:USAGE=VALUE...\n"
    "       hidport demo\n"
    "PAGE and USAGE are numbers (decimal or 0x hex) or names from the HID usage\n"
    "tables; VALUE is a number, 0 or 1 for a button, bytes 1,2,0x3f for an array.\n"
    "See docs/TOOL.md.\n";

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

int List(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--watch", "--json"}, {});
    ExpectPositional(a, 0, 0, "list takes no arguments");
    if (!a.Has("--watch")) {
        if (a.Has("--json")) throw UsageError("--json goes with --watch");
        ListDevices(names, out);
        return kExitOk;
    }
    WatchOptions options;
    options.json = a.Has("--json");
    InterruptHandler handler;
    options.stop = &interrupted;
    WatchDevices(options, names, out);
    return kExitOk;
}

int Describe(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--json"}, {"--descriptor"});
    const bool json = a.Has("--json");
    if (!a.Has("--descriptor")) {
        ExpectPositional(a, 1, 1, "describe takes one PATH or --descriptor FILE");
        auto device = OpenDevice(a.positional[0]);
        if (json) {
            JsonWriter writer(out);
            DescribeJson(*device, true, writer);
            out << '\n';
        } else {
            DescribeText(*device, true, names, out);
        }
        return kExitOk;
    }
    ExpectPositional(a, 0, 0, "describe takes one PATH or --descriptor FILE, not both");
    const std::string file = a.ValueOf("--descriptor");
    const Bytes descriptor = LoadDescriptor(file);
    std::size_t collections = 0;
    DescriptorProblem problem;
    if (!CheckDescriptor(descriptor, collections, problem))
        throw Failure(file + ": malformed report descriptor at byte " + std::to_string(problem.offset) +
                      ": " + problem.reason + " (status " + Hex(problem.status, 8) + ")");
    if (!VirtualDevicesAvailable())
        throw Failure(file + ": a well-formed descriptor with " + std::to_string(collections) +
                      " top-level collection(s); listing its usages needs the Linux build");
    VirtualSource source(descriptor, 0, 0, 0, "hidport describe");
    const auto& paths = source.Paths();
    JsonWriter writer(out);
    if (json && paths.size() != 1) writer.BeginArray();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto device = OpenDevice(paths[i]);
        if (json) {
            DescribeJson(*device, false, writer);
        } else {
            if (paths.size() != 1)
                out << (i ? "\n" : "") << "top-level collection " << i + 1 << " of " << paths.size() << '\n';
            DescribeText(*device, false, names, out);
        }
    }
    if (json && paths.size() != 1) writer.EndArray();
    if (json) out << '\n';
    return kExitOk;
}

// --timeout: 0 to 600000 ms, or `fallback` when not given.
int TimeoutOption(const Arguments& a, int fallback) {
    long long timeout = fallback;
    if (a.Has("--timeout") && !ParseInteger(a.ValueOf("--timeout"), 0, 600000, timeout))
        throw UsageError("--timeout takes milliseconds, 0 to 600000");
    return static_cast<int>(timeout);
}

int Read(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {"--json"}, {"--count", "--timeout"});
    ExpectPositional(a, 1, 1, "read takes one PATH");
    ReadOptions options;
    options.json = a.Has("--json");
    if (a.Has("--count")) {
        long long count = 0;
        if (!ParseInteger(a.ValueOf("--count"), 1, 1LL << 31, count))
            throw UsageError("--count takes a positive number");
        options.count = static_cast<unsigned long>(count);
    }
    options.waitMs = TimeoutOption(a, -1);
    auto device = OpenDevice(a.positional[0]);
    InterruptHandler handler;
    options.stop = &interrupted;
    ReadReports(*device, options, names, out);
    return kExitOk;
}

int Send(const std::vector<std::string>& args, Names& names, std::ostream& out) {
    const Arguments a = Parse(args, {}, {"--timeout"});
    if (a.positional.size() < 2) throw UsageError("send takes a PATH and at least one PAGE:USAGE=VALUE");
    const int timeout = TimeoutOption(a, 1000);
    auto device = OpenDevice(a.positional[0]);
    const std::vector<std::string> fields(a.positional.begin() + 1, a.positional.end());
    auto report = BuildReport(*device, HidP_Output, fields, names);
    SendReport(*device, *report, timeout);
    out << "sent " << device->Caps().OutputReportByteLength << " bytes to " << device->Path() << '\n';
    return kExitOk;
}

// `feature get PATH ID` and `feature set PATH PAGE:USAGE=VALUE...`.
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
        auto device = OpenDevice(a.positional[0]);
        PrintFeatureReport(*device, static_cast<unsigned>(id), a.Has("--json"), names, out);
        return kExitOk;
    }
    if (action == "set") {
        const Arguments a = Parse(command, {}, {});
        if (a.positional.size() < 2) throw UsageError("feature set takes a PATH and at least one PAGE:USAGE=VALUE");
        auto device = OpenDevice(a.positional[0]);
        const std::vector<std::string> fields(a.positional.begin() + 1, a.positional.end());
        auto report = BuildReport(*device, HidP_Feature, fields, names);
        SendFeatureReport(*device, *report);
        out << "set " << device->Caps().FeatureReportByteLength << " bytes of a feature report on "
            << device->Path() << '\n';
        return kExitOk;
    }
    throw UsageError("feature takes get or set");
}

}  // namespace

void ListDevices(Names& names, std::ostream& out) {
    std::vector<std::string> paths;
    const bool complete = HidDevice::DevicePaths(paths);
    for (const std::string& path : paths) {
        try {
            auto device = OpenDevice(path);
            ListLine(*device, names, out);
        } catch (const Failure& failure) {
            out << failure.what() << '\n';  // the path, and why it cannot be opened
        }
    }
    if (paths.empty()) out << "no HID device present\n";
    if (!complete) throw Failure("the enumeration of devices stopped early");
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Names names;
    try {
        if (args.empty()) throw UsageError("no command given");
        const std::string& command = args[0];
        if (command == "help" || command == "--help" || command == "-h") {
            out << kUsage;
            return kExitOk;
        }
        if (command == "list") return List(args, names, out);
        if (command == "demo") {
            ExpectPositional(Parse(args, {}, {}), 0, 0, "demo takes no arguments");
            RunDemo(names, out);
            return kExitOk;
        }
        if (command == "describe") return Describe(args, names, out);
        if (command == "read") return Read(args, names, out);
        if (command == "send") return Send(args, names, out);
        if (command == "feature") return Feature(args, names, out);
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& e) {
        err << "hidport: " << e.what() << '\n' << kUsage;
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "hidport: " << e.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace hidport::tool
