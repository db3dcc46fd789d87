/*
 * Lists a device's hidraw nodes by matching its IDs against the target name of each sysfs entry's
 * `device` link.
 */
#include "HidrawNodes.h"

#include <cstdio>
#include <filesystem>

namespace hidport::kerneltest {

std::vector<std::string> HidrawNodes(std::uint16_t vendorId, std::uint16_t productId) {
    // A HID device's sysfs name is BUS:VENDOR:PRODUCT.INSTANCE, in hex.
    char ids[16];
    // IDs 0x1209 and 0x3F00 give ":1209:3F00."; the closing dot ends the match at the product ID.
    std::snprintf(ids, sizeof ids, ":%04X:%04X.", vendorId, productId);
    std::vector<std::string> nodes;
    std::error_code error;
    // If the folder can't be opened, the loop runs zero times and the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
        auto device = std::filesystem::read_symlink(entry.path() / "device", error);
        if (!error && device.filename().string().find(ids) != std::string::npos) {
            nodes.push_back(entry.path().filename().string());
        }
    }
    return nodes;
}

}  // namespace hidport::kerneltest
