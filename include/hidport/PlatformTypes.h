// The platform records that hidport's interface uses: on Windows the SDK's own,
// elsewhere hidport's declarations of the same records. On both, the general
// Windows types the interface's signatures use are named in namespace
// hidport::win (hidport::win::DWORD, ...), and HIDPORT_WINAPI is the
// platform's calling convention, so that the public headers declare no such
// name globally off Windows.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
extern "C" {
// hidsdi.h declares the types hidpi.h uses, so it comes first.
#include <hidsdi.h>

#include <hidpi.h>
}
namespace hidport::win {
using ::BOOLEAN;
using ::DWORD;
using ::LONG;
using ::LPVOID;
using ::UCHAR;
using ::ULONG;
using ::USAGE;
using ::USHORT;
}  // namespace hidport::win
#define HIDPORT_WINAPI WINAPI
#else
#include <hidport/posix/WinHidTypes.h>
#define HIDPORT_WINAPI
#endif
