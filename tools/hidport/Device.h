// Opening devices for the commands, with one clear line when it fails.
#pragma once

#include "Errors.h"

#include <hidport/HidDevice.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hidport::tool {

// A device object for `path`, or a Failure that says why it cannot be opened
// (no such device, permission denied with the fix, ...).
std::unique_ptr<HidDevice> OpenDevice(const std::string& path);

// The device paths `path` stands for: itself when it names a device path,
// or, for a node of several top-level collections ("/dev/hidraw0"), the
// paths of its collections ("/dev/hidraw0&col01", ...) in order. A path
// that names neither is returned as it is, for OpenDevice to explain.
std::vector<std::string> CollectionPathsOf(const std::string& path);

// "col02" for "/dev/hidraw0&col02"; "" for a path without that suffix.
std::string CollectionName(const std::string& path);

// True when construction could read the device: every device has at least
// one link collection node, an object for an unopenable path has none.
bool IsReadable(const HidDevice& device);

// Connects, or throws a Failure that says why not.
void ConnectDevice(HidDevice& device);

}  // namespace hidport::tool
