// The uhid device of the guest tests is the tool's own (tools/hidport/Uhid.h),
// which `hidport replay` plays recordings through.
#pragma once

#include "Uhid.h"

namespace hidport::kerneltest {
using hidport::tool::UhidDevice;
}  // namespace hidport::kerneltest
