// Reports on the wire: `read` decodes input reports by the device's usage
// list, `send` fills an output report from PAGE:USAGE=VALUE fields, `feature`
// gets a feature report decoded the same way or sets one filled the same way.
#pragma once

#include "Errors.h"
#include "Names.h"
#include "ReportFields.h"

#include <hidport/HidDevice.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hidport::tool {

// What the readers of several collections of one device node share: the
// output, the count of reports printed and the end of the reading.
struct ReadShare {
    std::mutex lock;                // held while a reader prints
    unsigned long printed = 0;      // reports printed by all readers
    unsigned long count = 0;        // reports to read in all; 0: until stopped
    std::atomic<bool> done{false};  // the readers' stop flag
};

struct ReadOptions {
    unsigned long count = 0;                  // reports to read; 0: until stopped
    bool json = false;                        // one JSON object per line
    int timeLimitMs = -1;                     // stop reading after this long; -1: no limit
    int waitMs = -1;                          // each read waits at most this long, then the reading ends; -1: no limit
    const std::atomic<bool>* stop = nullptr;  // set (by a signal handler) to stop
    // Runs before each read once connected, with the number of reports read so
    // far (the demo feeds its virtual device here).
    std::function<void(unsigned long)> beforeRead;
    // Set when this reader is one of several: its lines name `collection`
    // ("col02"), reports are numbered and counted across `share` (`count`
    // is then 0) and `stop` is `share->done`.
    ReadShare* share = nullptr;
    std::string collection;
    // When set, each report read goes here, with its number, instead of
    // being printed (under `share->lock` when shared).
    std::function<void(const HidDevice::Report&, unsigned long)> onReport;
};

// Prints one input report decoded, as `read` does: "report NUMBER" (and
// `collection` when not empty) with its fields, or one JSON object a line.
// `report` is one read through the library or one decoded without a device.
// `detail`, when given, adds the report's time and its bytes as on the wire;
// `device`, when not -1, names the device of a recording of several
// ("device 1"; JSON "device").
struct ReportDetail {
    std::uint64_t microseconds = 0;
    const std::vector<std::uint8_t>* wire = nullptr;
};
void PrintInputReport(const ReportFields& report, unsigned long number, const std::string& collection, bool json,
                      Names& names, std::ostream& out, const ReportDetail* detail = nullptr, int device = -1);
// The fields of `report` as one line of text, as `read` prints them after
// the report's number: "id 1  Button [1]  X=5" (for record's # lines).
std::string ReportText(const ReportFields& report, Names& names);

// Connects, prints each input report decoded until `count` reports, the
// time limit, a read that waits longer than `waitMs`, or `stop`, and
// disconnects. A stop wakes a waiting read through Disconnect from a watcher
// thread. Returns the number of reports printed; throws Failure when
// connecting fails, the device stops answering, or a read waits in vain while
// `count` reports are still missing.
unsigned long ReadReports(HidDevice& device, const ReadOptions& options, Names& names, std::ostream& out);

// A zero-filled output or feature report (`type`) with every field of
// `fields` set, each "PAGE:USAGE=VALUE": PAGE and USAGE numbers (decimal or
// 0x hex) or names of the usage tables (see ParseFields); VALUE a number for
// a value (0 or 1 for a button), bytes "1,2,0x3f" for a value array. All
// fields must belong to one report ID, which the report carries. Throws
// Failure for a field the device's reports of that type lack, UsageError for
// a field that does not parse.
std::unique_ptr<HidDevice::Report> BuildReport(HidDevice& device, HIDP_REPORT_TYPE type,
                                               const std::vector<std::string>& fields, Names& names);

// One field argument of `send` and `feature set`, its names resolved.
struct FieldArgument {
    std::string text;  // as given
    // (page, usage): one, or for a name given without its page every usage
    // of that name; the device's list decides.
    std::vector<std::pair<unsigned short, unsigned short>> usages;
    std::string value;  // the text after '='
};

// Checks the shape, the names and the value syntax of every field without a
// device: "PAGE:USAGE=VALUE", or "USAGE=VALUE" with a usage name that says
// its page. Throws UsageError, naming close names for an unknown one.
std::vector<FieldArgument> ParseFields(const std::vector<std::string>& fields, Names& names);

// Connects, sends `report` waiting at most `timeoutMs`, disconnects. Throws
// Failure when any step fails.
void SendReport(HidDevice& device, const HidDevice::Report& report, int timeoutMs);

// Gets the device's feature report `reportId` and prints it decoded, as
// `read` prints a report (JSON: one object, its "feature" the ID). Throws
// Failure when the collection has no such feature report or the device does
// not answer.
void PrintFeatureReport(HidDevice& device, unsigned reportId, bool json, Names& names, std::ostream& out);

// Sends a feature report made by BuildReport; throws Failure when the
// device does not take it.
void SendFeatureReport(HidDevice& device, const HidDevice::Report& report);

// "-12", "300", "0x1f" -> the number; false for anything else or outside
// [min, max].
bool ParseInteger(const std::string& text, long long min, long long max, long long& value);

}  // namespace hidport::tool
