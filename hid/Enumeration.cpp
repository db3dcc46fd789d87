// Device enumeration: the interface paths of the present HID devices, in the
// platform's order.
#include <hidport/HidDevice.h>

#include "Backend.h"

bool HidDevice::DevicePaths(std::vector<std::string>& paths) { return hidport::backend::ListInterfaces(paths); }
