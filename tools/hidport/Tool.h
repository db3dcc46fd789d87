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
constexpr int kExitUsage = 2;    // bad arguments; the usage text follows the reason

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// `hidport list`: one line per present device path.
void ListDevices(Names& names, std::ostream& out);

// `hidport demo`.
void RunDemo(Names& names, std::ostream& out);

}  // namespace hidport::tool
