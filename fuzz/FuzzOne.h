// The fuzz cases: FuzzOne parses the bytes as a report descriptor and runs
// every HidP_ routine on each collection with reports of the right length
// and wrong ones; the others take the device model, the recording reader and
// the uevent readers. Shared by the libFuzzer targets and the regression
// test that replays the committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hidport::fuzz {

// Empty when every property held; otherwise what broke. Memory errors are
// left to the sanitizers.
std::string FuzzOne(const std::uint8_t* data, std::size_t size);

// The device model's case (Linux): the bytes are a descriptor's length (2
// bytes, little-endian), the descriptor, then a report. Makes a virtual
// device of the descriptor, a HidDevice of each collection, and runs every
// report routine on every usage of every list, on an input report read
// from the device (the report bytes as it sends them), a feature report it
// answers with them, and an output report. Checks that no usage list is
// longer than its NumUsages. (A cleared array slot holds 0, which may name
// a usage, so ClearUsages need not leave none on.)
std::string FuzzDevice(const std::uint8_t* data, std::size_t size);

// The recording reader's case (RecordingFuzzOne.cpp): the bytes as the text
// of a recording.
std::string FuzzRecording(const std::uint8_t* data, std::size_t size);

// The uevent readers' case (UeventFuzzOne.cpp, Linux): the bytes as a
// netlink message, as a HID device's uevent file, and as the name, physical
// path and unique ID of one (split at the first two zeros), which must read
// back as written.
std::string FuzzUevent(const std::uint8_t* data, std::size_t size);

}  // namespace hidport::fuzz
