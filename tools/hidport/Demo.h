// The demo's virtual gamepad: its report descriptor and reports, shared with
// the tests.
#pragma once

#include "Internals.h"

#include <vector>

namespace hidport::tool::demo {

// Input report 1: 16 buttons, a hat switch (0..7, null state), X, Y, Z and Rz
// (0..255). Output report 2: two rumble motors (vendor page 0xFF00, usages 1
// and 2, 0..255) and one LED (LED page, Generic Indicator).
const Bytes& GamepadDescriptor();

// The input reports the demo feeds, as the device sends them.
const std::vector<Bytes>& GamepadInputs();

// The output fields the demo sends, as `hidport send` takes them.
const std::vector<std::string>& GamepadOutputFields();

constexpr std::uint16_t kVendorId = 0x1209;   // pid.codes, for open projects
constexpr std::uint16_t kProductId = 0x0001;  // its test product ID
constexpr std::uint16_t kVersion = 0x0100;

}  // namespace hidport::tool::demo
