// The public headers beside Xlib's and Xmd's, in either order (X11 first
// when HIDPORT_X11_FIRST is defined); both keep their own meanings.
#ifdef HIDPORT_X11_FIRST
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#endif

#include <hidport/HidDevice.h>
#include <hidport/ThreadManager.h>
#include <hidport/Usage.h>
#include <hidport/Version.h>

#ifndef HIDPORT_X11_FIRST
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#endif

#include <cstring>

int main() {
    BOOL xmdFlag = 1;  // Xmd's BOOL, one byte
    Bool xlibFlag = True;
    static_assert(sizeof(BOOL) == 1, "BOOL is Xmd's");
    HIDP_BUTTON_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.IsRange = 1;
    caps.Range.UsageMin = 1;
    caps.Range.UsageMax = 3;
    const Usage buttons(caps, nullptr);
    std::string path = "/nonexistent/hidport-header-check";
    HidDevice device(path);
    return xmdFlag && xlibFlag && buttons.IsRange() && device.Caps().InputReportByteLength == 0 ? 0 : 1;
}
