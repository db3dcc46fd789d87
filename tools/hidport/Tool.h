// The hidport command line: Run takes the arguments after the program name.
#pragma once

#include "Errors.h"
#include "Names.h"
#include "Transfer.h"

#include <ostream>
#include <string>
#include <vector>

namespace hidport::tool {

// Runs one command; its output to `out`, its errors and notes to `err`. A
// write to `out` that fails ends the command at once with that write's
// reason and exit status 1.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The devices `hidport list` shows: -1 matches any ID.
struct DeviceFilter {
    int vendorId = -1;
    int productId = -1;
};

// "046d:c52b", "46d:c52b", "046d", "046d:" or ":c52b" (1 to 4 hex digits
// each) -> the IDs; `needProduct` asks for both. UsageError otherwise.
DeviceFilter ParseFilter(const std::string& text, bool needProduct);

// `hidport list`: one line per present device path, or a JSON list; when
// none is shown, a note on `err` says so.
void ListDevices(const DeviceFilter& filter, bool json, Names& names, std::ostream& out, std::ostream& err);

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
