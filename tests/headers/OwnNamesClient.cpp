// A client with its own general Windows names: off Windows the public headers
// declare none of them globally (they are in namespace hidport::win) and use
// no such macro, so the client's own, of other types, stand beside them.
#define WINAPI this_client_s_own_calling_convention_marker
typedef long long DWORD;
typedef double LONG;
typedef unsigned long long ULONG;
typedef int USHORT;
typedef signed char UCHAR;
typedef bool BOOLEAN;
typedef const char* LPVOID;
typedef int USAGE;

#include <hidport/HidDevice.h>
#include <hidport/HidWatcher.h>
#include <hidport/ThreadManager.h>
#include <hidport/Usage.h>
#include <hidport/UsageNames.h>
#include <hidport/testing/VirtualDevice.h>

#include <cstring>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<DWORD, long long> && std::is_same_v<USHORT, int>, "the client's own names");
static_assert(sizeof(hidport::win::DWORD) == 4 && sizeof(hidport::win::ULONG) == 4, "the platform's widths");

int main() {
    HidDevice device("/nonexistent/hidport-header-check");
    std::vector<const Usage*> list;
    device.GetUsageList(HidP_Input, list);  // the HID class library's names stay global
    HIDP_VALUE_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.BitSize = 12;
    caps.UnitsExp = 0xE;
    const Usage axis(caps);
    const USHORT mine = 3;  // the client's int
    hidport::win::DWORD (*entry)(hidport::win::LPVOID) = &StartThread;
    const bool ok = list.empty() && device.Caps().InputReportByteLength == 0 && axis.UnitsExponentValue() == -2 &&
                    mine == 3 && entry != nullptr;
    return ok ? 0 : 1;
}
