// `record`, `decode` and `replay`: a device's input reports into a recording
// (Recording.h), and a recording back into reports, decoded by the library's
// parser without a device or played as kernel devices through /dev/uhid.
#pragma once

#include "Internals.h"
#include "Names.h"
#include "Recording.h"

#include <hidport/HidDevice.h>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace hidport::tool {

// The header of a recording of the device node behind `path` (a collection
// path stands for its node): its name, bus, IDs and physical path as the
// kernel gives them, and its whole report descriptor. `device` is an open
// collection of it. Throws Failure where the platform does not hand
// descriptors out, and when the descriptor cannot be had.
RecordingHeader RecordingHeaderOf(const std::string& path, const HidDevice& device);

// Turns input reports read through the library into E: lines, each after a
// # line with the report decoded (as hid-recorder writes them): the report
// as the device sent it (no ID byte for an unnumbered report; a report cut
// to its own length where the library gives it in the collection's longest
// length), timed since the first.
class EventWriter {
public:
    EventWriter(const RecordingHeader& header, Names& names, std::ostream& out);
    void Write(const HidDevice::Report& report);
    unsigned long Written() const { return written; }

private:
    std::ostream& out;
    Names& names;
    recording::InputReports inputs;
    ParsedDescriptor parsed;
    std::map<std::uint8_t, std::size_t> lengths;
    bool started = false;
    unsigned long written = 0;
    std::chrono::steady_clock::time_point first;
};

struct PlayOptions {
    bool timed = true;                        // wait each event's time; false: at once (decode)
    double speed = 1.0;                       // 2: twice as fast
    bool loop = false;                        // start over after the last event, until stopped
    bool detail = false;                      // print each event's time and bytes too
    const std::atomic<bool>* stop = nullptr;  // set (by a signal handler) to stop
};

// Decodes each event of `source` by its device's descriptor with the
// library's own parser, as the collection it belongs to reads it from a
// device (an event shorter than its report with the missing bytes zero),
// and prints it as `read` does, in its time when `options.timed`. Events
// are read and printed one at a time; a malformed line ends the decoding
// with its error after the events before it. No device is made; both
// builds.
void DecodeRecording(RecordingSource& source, const PlayOptions& options, bool json, Names& names, std::ostream& out);

// `decode --descriptor`: each report of `reports` (as the device sends it)
// decoded by `descriptor`, all checked first.
void DecodeReports(const Bytes& descriptor, const std::string& descriptorName, const std::vector<Bytes>& reports,
                   const PlayOptions& options, bool json, Names& names, std::ostream& out);

// The line that says why /dev/uhid did not open (errno `error`) and what to do.
std::string UhidOpenProblem(int error);

// Makes a kernel device through /dev/uhid for each device of the
// recording's header, waits for a program to hold one open, plays the
// events and removes the devices. One line on `out` per device says which
// hidraw node it is. Throws Failure with the reason and the remedy when
// /dev/uhid cannot be opened, and where the platform has no uhid.
void ReplayThroughUhid(RecordingSource& source, const PlayOptions& options, std::ostream& out);

}  // namespace hidport::tool
