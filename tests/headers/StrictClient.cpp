// Every public header, in a client built with -Wall -Wextra -Wpedantic -Werror.
#include <hidport/HidDevice.h>
#include <hidport/Recording.h>
#include <hidport/ThreadManager.h>
#include <hidport/Usage.h>
#include <hidport/Version.h>

#include <cstdio>
#include <cstring>

int main() {
    HidDevice device("/nonexistent/hidport-header-check");  // a literal path
    HIDP_VALUE_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.BitSize = 12;
    caps.LogicalMin = -2048;
    const Usage axis(caps);
    std::printf("hidport %s\n", HIDPORT_VERSION_STRING);
    const bool ok = device.Caps().InputReportByteLength == 0 && axis.BitSize() == 12 && HIDPORT_VERSION_MAJOR >= 0 &&
                    HIDPORT_VERSION_MINOR >= 0 && HIDPORT_VERSION_PATCH >= 0;
    return ok ? 0 : 1;
}
