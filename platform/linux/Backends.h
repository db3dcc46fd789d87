// The two kinds of device behind paths: hidraw nodes and virtual devices.
// Each lists its paths for the enumeration and opens a device by the base of
// a path (without its collection suffix).
#pragma once

#include "Node.h"

#include <memory>
#include <string>
#include <vector>

namespace hidport::linuxhid {

// What opening a path finds of its device.
struct OpenedDevice {
    DeviceDescription description;
    std::vector<std::uint8_t> descriptor;
    SourceOpener openSource;           // of the node's input reports
    std::unique_ptr<Channel> channel;  // when the access asks to read or write
};

// Returns ERROR_SUCCESS or the error. A hidraw node's description has no
// strings (see ReadHidrawString); a virtual device's has them.
DWORD OpenHidraw(const std::string& base, DWORD access, OpenedDevice& device);
// Opens the node of `base` with `access` (not 0) for a device described
// before: ERROR_FILE_NOT_FOUND, nothing opened, when the node no longer
// presents `descriptor`.
DWORD OpenHidrawChannel(const std::string& base, DWORD access, const std::vector<std::uint8_t>& descriptor,
                        std::unique_ptr<Channel>& channel);
// The node's report descriptor alone.
DWORD ReadHidrawDescriptor(const std::string& base, std::vector<std::uint8_t>& descriptor);
// One of the node's strings, read from the files that hold it; empty when
// it has none or they cannot be read.
enum class DeviceString { Manufacturer, Product, SerialNumber };
std::string ReadHidrawString(const std::string& base, DeviceString kind);
DWORD OpenVirtual(const std::string& base, DWORD access, OpenedDevice& device);
bool IsVirtualPath(const std::string& path);

// Appends the paths of every readable hidraw node, by node number.
void ListHidrawPaths(std::vector<std::string>& paths);
// Appends the paths of the live virtual devices, oldest first.
void ListVirtualPaths(std::vector<std::string>& paths);

// The enumeration fault in force (error 0: none).
struct EnumerationFault {
    DWORD index = 0;
    DWORD error = ERROR_SUCCESS;
};
EnumerationFault CurrentEnumerationFault();

}  // namespace hidport::linuxhid
