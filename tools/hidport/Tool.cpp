// The command table, the argument parser and Run.
#include "Tool.h"

#include "Commands.h"
#include "Output.h"

#include <csignal>
#include <exception>

namespace hidport::tool {
namespace {

const char kFieldHelp[] =
    "FIELD is PAGE:USAGE=VALUE or USAGE=VALUE. PAGE and USAGE are numbers (decimal\n"
    "or 0x hex) or names of the HID Usage Tables (X, Wheel, Generic Desktop:X,\n"
    "LED:Num Lock, Keyboard LeftShift, Button 3, Consumer:Volume Increment);\n"
    "VALUE is a number, 0 or 1 for a button, bytes 1,2,0x3f for an array.\n"
    "See " HIDPORT_GUIDE " or man hidport.\n";

// One command: its name, its usage as `hidport NAME --help` prints it (the
// usages together are `hidport --help`), the options it takes and its
// handler.
struct Command {
    const char* name;
    const char* usage;
    std::vector<std::string> flags;   // options without a value
    std::vector<std::string> valued;  // options with one
    int (*handler)(const Arguments&, Context&);
    bool fields = false;  // its help adds the FIELD syntax
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"list",
         "hidport list [VID[:PID]] [--json] [--watch]\n"
         "  one line per device path: path, vendor:product, product string (or the\n"
         "  usb.ids names), usage; nothing when no device is present (a note on\n"
         "  stderr says so). A path with a collection suffix is shown quoted,\n"
         "  '/dev/hidraw0&col01', as the shell needs it. VID[:PID] (hex, as 046d,\n"
         "  046d:c52b or :c52b) keeps the devices with those IDs. --watch: then one\n"
         "  line per arrival or removal, until Ctrl-C (with --json, one object per line).\n",
         {"--json", "--watch"},
         {},
         ListCommand},
        {"describe",
         "hidport describe PATH [--json | --items]\n"
         "hidport describe --descriptor FILE [--json | --items]\n"
         "  strings, caps and the input, output and feature fields of a device path\n"
         "  (a node with several collections: each of them), or of the report\n"
         "  descriptor of FILE: hex text, raw bytes, a recording, a device node\n"
         "  (/dev/hidraw0, whose descriptor is read), or - for stdin. Fields in descriptor order,\n"
         "  each with its first bit and its main item's report count and size.\n"
         "  --items: the descriptor item by item, with the report bits each main\n"
         "  item takes.\n",
         {"--json", "--items"},
         {"--descriptor"},
         DescribeCommand},
        {"read",
         "hidport read PATH [--count N] [--timeout MS] [--json]\n"
         "  input reports, decoded, until N reports, no report for MS, or Ctrl-C. A\n"
         "  node with several collections: the reports of all of them, each line\n"
         "  naming its collection (col01, ...).\n",
         {"--json"},
         {"--count", "--timeout"},
         ReadCommand},
        {"send",
         "hidport send PATH FIELD... [--timeout MS]\n"
         "hidport send PATH --raw HEX [--timeout MS]\n"
         "  one output report with the FIELDs set, the rest zero; or the report's\n"
         "  bytes as given (report ID first, 0 when unnumbered; the rest zero).\n",
         {},
         {"--timeout", "--raw"},
         SendCommand,
         true},
        {"feature",
         "hidport feature get PATH ID [--json]\n"
         "hidport feature set PATH FIELD...\n"
         "hidport feature set PATH --raw HEX\n"
         "  gets a feature report and prints it decoded, or sets one: its FIELDs,\n"
         "  or its bytes as given (report ID first).\n",
         {"--json"},
         {"--raw"},
         FeatureCommand,
         true},
        {"record",
         "hidport record PATH [--output FILE] [--count N] [--timeout MS]\n"
         "  a recording of the device's input reports in the hid-tools recorder's\n"
         "  format: name, IDs and report descriptor, then one E: line per report as\n"
         "  the device sent it, timed since the first, after a # line with it\n"
         "  decoded; until N reports, no report for MS, or Ctrl-C. A node with\n"
         "  several collections: all of their reports. Linux only.\n",
         {},
         {"--output", "--count", "--timeout"},
         RecordCommand},
        {"decode",
         "hidport decode FILE [--json] [--bytes]\n"
         "hidport decode --descriptor FILE HEX... [--json] [--bytes]\n"
         "  the reports of a recording (FILE - : stdin; several devices: each line\n"
         "  names its device), or each HEX report (as the device sends it: report\n"
         "  ID first when numbered) by a descriptor, decoded as `read` prints them,\n"
         "  with no device. --bytes: each report's time and bytes too.\n",
         {"--json", "--bytes"},
         {"--descriptor"},
         DecodeCommand},
        {"replay",
         "hidport replay FILE [--speed X] [--loop]\n"
         "hidport replay --virtual FILE [--speed X] [--loop] [--json] [--bytes]\n"
         "  plays a recording as its devices through /dev/uhid, which every program\n"
         "  sees (a keyboard's recording types into whatever has focus), once a\n"
         "  program holds one open, its times divided by X. --virtual: each report\n"
         "  printed decoded instead, as `decode` does, in its time; needs no rights.\n",
         {"--virtual", "--loop", "--json", "--bytes"},
         {"--speed"},
         ReplayCommand},
        {"udev-rule",
         "hidport udev-rule VID:PID [--group GROUP]\n"
         "  the udev rule line that gives the user at the seat (or, with --group,\n"
         "  the members of GROUP) access to the hidraw nodes of one device; see\n"
         "  " HIDPORT_UDEV_RULES ".\n",
         {},
         {"--group"},
         UdevRuleCommand},
        {"demo",
         "hidport demo\n"
         "  the whole road on a built-in virtual gamepad.\n",
         {},
         {},
         DemoCommand},
    };
    return commands;
}

std::string UsageText() {
    std::string text = "usage: hidport COMMAND [ARGUMENTS]   (hidport COMMAND --help, hidport --version)\n";
    for (const Command& command : Commands()) text += command.usage;
    return text + kFieldHelp;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& entry : list)
        if (entry == name) return true;
    return false;
}

// Parses args[from...] by the command's options: `--name`, `--name VALUE`,
// `--name=VALUE`; "-" is a positional argument (stdin), "--" ends the
// options; any other word starting with '-' is an unknown option.
Arguments Parse(const std::vector<std::string>& args, std::size_t from, const std::string& name,
                const Command& command) {
    Arguments parsed;
    parsed.command = name;
    bool optionsEnd = false;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string option = arg.substr(0, equals);
        if (option.compare(0, 2, "--") != 0 || option.size() == 2 ||
            (!Contains(command.flags, option) && !Contains(command.valued, option)))
            throw UsageError("unknown option '" + option + "' for " + name);
        if (parsed.Has(option)) throw UsageError(option + " given twice");
        if (Contains(command.flags, option)) {
            if (equals != std::string::npos) throw UsageError(option + " takes no value");
            parsed.options.emplace_back(option, "");
        } else if (equals != std::string::npos) {
            parsed.options.emplace_back(option, arg.substr(equals + 1));
        } else {
            if (i + 1 == args.size()) throw UsageError(option + " needs a value");
            parsed.options.emplace_back(option, args[++i]);
        }
    }
    return parsed;
}

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
void (*previousHandler)(int) = nullptr;

extern "C" void OnInterrupt(int) { interrupted.store(true); }

int Dispatch(const std::vector<std::string>& args, Context& context) {
    if (args.empty()) throw UsageError("no command given");
    const std::string& name = args[0];
    if (name == "help" || name == "--help" || name == "-h") {
        context.out << UsageText();
        return kExitOk;
    }
    if (name == "--version") {
        context.out << "hidport " << HIDPORT_VERSION << '\n';
        return kExitOk;
    }
    const Command* command = FindCommand(name);
    if (command == nullptr) throw UsageError("unknown command '" + name + "'");
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") {
            context.out << "usage: " << command->usage;
            if (command->fields) context.out << kFieldHelp;
            return kExitOk;
        }
    // `feature get` and `feature set` are named so in messages.
    const bool action = name == "feature" && args.size() > 1 && (args[1] == "get" || args[1] == "set");
    const Arguments parsed = Parse(args, action ? 2 : 1, action ? name + " " + args[1] : name, *command);
    return command->handler(parsed, context);
}

}  // namespace

bool Arguments::Has(const std::string& name) const {
    for (const auto& option : options)
        if (option.first == name) return true;
    return false;
}

std::string Arguments::ValueOf(const std::string& name) const {
    for (const auto& option : options)
        if (option.first == name) return option.second;
    return "";
}

void Arguments::ExpectPositional(std::size_t min, std::size_t max, const std::string& what) const {
    if (positional.size() < min || positional.size() > max) throw UsageError(what);
}

InterruptHandler::InterruptHandler() {
    interrupted.store(false);
    previousHandler = std::signal(SIGINT, OnInterrupt);
}

InterruptHandler::~InterruptHandler() { std::signal(SIGINT, previousHandler); }

const std::atomic<bool>* Interrupted() { return &interrupted; }

int TimeoutOption(const Arguments& a, int fallback) {
    long long timeout = fallback;
    if (a.Has("--timeout") && !ParseInteger(a.ValueOf("--timeout"), 0, 600000, timeout))
        throw UsageError("--timeout takes milliseconds, 0 to 600000");
    return static_cast<int>(timeout);
}

unsigned long CountOption(const Arguments& a) {
    long long count = 0;
    if (a.Has("--count") && !ParseInteger(a.ValueOf("--count"), 1, 1LL << 31, count))
        throw UsageError("--count takes a positive number");
    return static_cast<unsigned long>(count);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Names names;
    Context context{names, out, err};
    try {
        const int status = Dispatch(args, context);
        out.flush();
        CheckOutput(out);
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
