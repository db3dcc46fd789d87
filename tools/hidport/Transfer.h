// Reports on the wire: `read` decodes input reports by the device's usage
// list, `send` fills an output report from PAGE:USAGE=VALUE fields.
#pragma once

#include "Names.h"

#include <hidport/HidDevice.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hidport::tool {

// Bad arguments: reported with the usage text and exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReadOptions {
    unsigned long count = 0;                  // reports to read; 0: until stopped
    bool json = false;                        // one JSON object per line
    int timeLimitMs = -1;                     // stop reading after this long; -1: no limit
    const std::atomic<bool>* stop = nullptr;  // set (by a signal handler) to stop
    // Runs before each read once connected, with the number of reports read so
    // far (the demo feeds its virtual device here).
    std::function<void(unsigned long)> beforeRead;
};

// Connects, prints each input report decoded until `count` reports, the
// time limit or `stop`, and disconnects. A stop wakes a waiting read through
// Disconnect from a watcher thread. Returns the number of reports printed;
// throws Failure when connecting fails or the device stops answering.
unsigned long ReadReports(HidDevice& device, const ReadOptions& options, Names& names,
                          std::ostream& out);

// A zero-filled output report with every field of `fields` set, each
// "PAGE:USAGE=VALUE": PAGE and USAGE numbers (decimal or 0x hex) or names of
// the usage tables; VALUE a number for a value (0 or 1 for a button), bytes
// "1,2,0x3f" for a value array. Throws Failure for a field the device's
// output reports lack, UsageError for a field that does not parse.
std::unique_ptr<HidDevice::Report> BuildOutputReport(HidDevice& device,
                                                     const std::vector<std::string>& fields,
                                                     Names& names);

// Connects, sends `report` waiting at most `timeoutMs`, disconnects. Throws
// Failure when any step fails.
void SendReport(HidDevice& device, const HidDevice::Report& report, int timeoutMs);

// "-12", "300", "0x1f" -> the number; false for anything else or outside
// [min, max].
bool ParseInteger(const std::string& text, long long min, long long max, long long& value);

}  // namespace hidport::tool
