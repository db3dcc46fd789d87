// What the tool's test programs share: running a command in-process, and the
// descriptors of the virtual devices they make.
#pragma once

#include "Internals.h"
#include "RecordReplay.h"
#include "RecordingFormat.h"
#include "Tool.h"
#include "Transfer.h"

#include "linux/VirtualDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {

using hidport::tool::Bytes;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a command through hidport::tool::Run, its output collected.
inline Outcome RunHere(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = hidport::tool::Run(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// The recording in `file`, read whole by the library's reader.
inline hidport::recording::Recording ReadRecording(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return hidport::recording::Parse(text.str(), file);
}

// `decode` of a recording's text into `out`.
inline void DecodeText(const std::string& text, const hidport::tool::PlayOptions& options, bool json,
                       std::ostream& out) {
    hidport::tool::Names names;
    hidport::tool::DecodeRecording(*hidport::tool::RecordingSource::FromText(text, "recording"), options, json, names,
                                   out);
}

// What `read` prints for `inputs.size()` reports of the first collection of
// `device`, read through a fresh object, each input fed just before its read.
inline std::string ReadOutput(hidport::linuxhid::VirtualDevice& device, const std::vector<Bytes>& inputs, bool json) {
    std::string path = device.Paths().at(0);
    HidDevice hid(path);
    hidport::tool::ReadOptions options;
    options.count = inputs.size();
    options.json = json;
    options.timeLimitMs = 10000;  // bounds a fault only
    options.beforeRead = [&](unsigned long index) { device.FeedInput(inputs.at(index)); };
    std::ostringstream out;
    hidport::tool::Names names;
    EXPECT_EQ(hidport::tool::ReadReports(hid, options, names, out), inputs.size());
    return out.str();
}

// Two top-level collections on one node: a vendor value (report ID 1) and
// a mouse's eight buttons (report ID 2).
inline const Bytes kTwoCollections = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x10, 0x15,
                                      0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0x05,
                                      0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x02, 0x05, 0x09, 0x19, 0x01, 0x29,
                                      0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

// A boot keyboard, unnumbered: modifiers as buttons, a reserved byte, six
// keys as an array.
inline const Bytes kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                                0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01,
                                0x75, 0x08, 0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
                                0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

}  // namespace tooltest
