// Opening devices for the commands, with one clear line when it fails.
#pragma once

#include <hidport/HidDevice.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace hidport::tool {

// A failure the tool reports as one line on stderr and exit status 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A device object for `path`, or a Failure that says why it cannot be opened
// (no such device, permission denied with the fix, ...).
std::unique_ptr<HidDevice> OpenDevice(const std::string& path);

// True when construction could read the device: every device has at least
// one link collection node, an object for an unopenable path has none.
bool IsReadable(const HidDevice& device);

// Connects, or throws a Failure that says why not.
void ConnectDevice(HidDevice& device);

}  // namespace hidport::tool
