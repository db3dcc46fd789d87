// The hidport command line: Run takes the arguments after the program name.
#pragma once

#include "Names.h"
#include "Transfer.h"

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

// Reads the collections `paths` of one node at once, one reader thread each
// (`options.beforeRead` runs in each); they share the output and the count.
// `options.stop`, or the last report asked for, stops them all.
void ReadCollections(const std::vector<std::string>& paths, const ReadOptions& options, Names& names,
                     std::ostream& out);

// `hidport record` of the collections `paths` of one node (one path, or all
// of the node's) into `out`: the recording's header, then an E: line for each
// report read as `options` says (count, waitMs, stop, beforeRead). Returns
// the number of reports written.
unsigned long RecordDevice(const std::vector<std::string>& paths, ReadOptions options, Names& names, std::ostream& out);

// `hidport demo`.
void RunDemo(Names& names, std::ostream& out);

}  // namespace hidport::tool
