// The hidport command line: Run takes the arguments after the program name.
#pragma once

#include "Names.h"

#include <ostream>
#include <string>
#include <vector>

namespace hidport::tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command failed; one line on stderr says why
constexpr int kExitUsage = 2;    // bad arguments; one line on stderr says which

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The devices `hidport list` shows: -1 matches any ID.
struct DeviceFilter {
    int vendorId = -1;
    int productId = -1;
};

// `hidport list`: one line per present device path, or a JSON list.
void ListDevices(const DeviceFilter& filter, bool json, Names& names, std::ostream& out);

// `hidport demo`.
void RunDemo(Names& names, std::ostream& out);

}  // namespace hidport::tool
