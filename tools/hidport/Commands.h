// What the command handlers share: their parsed arguments and their
// surroundings. The command table (Tool.cpp) names each command with its
// usage, its options and its handler; the handlers live in files by family:
// DeviceCommands.cpp (list, describe, udev-rule, demo), ReportCommands.cpp
// (read, send, feature), RecordingCommands.cpp (record, decode, replay).
#pragma once

#include "Errors.h"
#include "Names.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace hidport::tool {

// One command's arguments: its positional ones, and the options given
// (`--name` or `--name VALUE` / `--name=VALUE`), each at most once.
struct Arguments {
    std::string command;  // as the messages name it: "read", "feature set"
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    bool Has(const std::string& name) const;
    std::string ValueOf(const std::string& name) const;
    // UsageError `what` unless there are `min` to `max` positional arguments.
    void ExpectPositional(std::size_t min, std::size_t max, const std::string& what) const;
};

struct Context {
    Names& names;
    std::ostream& out;
    std::ostream& err;  // notes and warnings
};

// Ctrl-C sets `Interrupted()` while this object lives.
class InterruptHandler {
public:
    InterruptHandler();
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;
};
const std::atomic<bool>* Interrupted();

// --timeout: 0 to 600000 ms, or `fallback` when not given.
int TimeoutOption(const Arguments& a, int fallback);
// --count: a positive number, or 0 (no limit) when not given.
unsigned long CountOption(const Arguments& a);

// The report descriptor `file` names (describe --descriptor, decode
// --descriptor): a device's (a node or a path of the library, read from the
// device), a recording's (its first device's), or the file's own bytes or
// hex text (LoadDescriptor); "-": stdin, a recording or a descriptor file.
// Throws Failure with the reason it cannot be had.
std::vector<std::uint8_t> DescriptorOfFile(const std::string& file, Context& c);

// The handlers of the command table.
int ListCommand(const Arguments& a, Context& c);
int DescribeCommand(const Arguments& a, Context& c);
int UdevRuleCommand(const Arguments& a, Context& c);
int DemoCommand(const Arguments& a, Context& c);
int ReadCommand(const Arguments& a, Context& c);
int SendCommand(const Arguments& a, Context& c);
int FeatureCommand(const Arguments& a, Context& c);
int RecordCommand(const Arguments& a, Context& c);
int DecodeCommand(const Arguments& a, Context& c);
int ReplayCommand(const Arguments& a, Context& c);

}  // namespace hidport::tool
