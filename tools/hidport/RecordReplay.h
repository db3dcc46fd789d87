// `record`, `decode` and `replay`: a device's input reports into a recording
// (Recording.h), and a recording back into reports, decoded by the library's
// parser without a device or played as a kernel device through /dev/uhid.
#pragma once

#include "Names.h"
#include "Recording.h"

#include <hidport/HidDevice.h>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <string>

namespace hidport::tool {

// The header of a recording of the device node behind `path` (a collection
// path stands for its node): its name, bus, IDs and physical path as the
// kernel gives them, and its whole report descriptor. `device` is an open
// collection of it. Throws Failure on Windows, whose HID stack does not hand
// descriptors out, and when the descriptor cannot be had.
Recording RecordingHeaderOf(const std::string& path, const HidDevice& device);

// Turns input reports read through the library into E: lines: the report as
// the device sent it (no ID byte for an unnumbered report; a report cut to
// its own length where the library gives it in the collection's longest
// length), timed since the first.
class EventWriter {
public:
    EventWriter(const Bytes& descriptor, std::ostream& out);
    void Write(const HidDevice::Report& report);
    unsigned long Written() const { return written; }

private:
    std::ostream& out;
    bool numbered;
    std::map<std::uint8_t, std::size_t> lengths;
    bool started = false;
    unsigned long written = 0;
    std::chrono::steady_clock::time_point first;
};

struct PlayOptions {
    bool timed = true;                        // wait each event's time; false: at once (decode)
    double speed = 1.0;                       // 2: twice as fast
    bool loop = false;                        // start over after the last event, until stopped
    const std::atomic<bool>* stop = nullptr;  // set (by a signal handler) to stop
};

// Decodes each event of `recording` (checked with CheckRecording) by its
// descriptor with the library's own parser, as the collection it belongs to
// reads it from a device (an event shorter than its report with the missing
// bytes zero), and prints it as `read` does, in its time when
// `options.timed`. No device is made; both builds.
void DecodeRecording(const Recording& recording, const Locator& where, const PlayOptions& options, bool json,
                     Names& names, std::ostream& out);

// Makes a kernel device of `recording` (checked with CheckRecording) through
// /dev/uhid, waits for a program to open it, plays the events and removes
// the device. One line on `out` says which hidraw node it is. Throws Failure
// with the reason and the remedy when /dev/uhid cannot be opened, and on
// Windows.
// The line that says why /dev/uhid did not open (errno `error`) and what to do.
std::string UhidOpenProblem(int error);

void ReplayThroughUhid(const Recording& recording, const Locator& where, const PlayOptions& options, std::ostream& out);

}  // namespace hidport::tool
