// The Windows calls the Windows backend makes (the SDK: the kernel, the HID
// class library, the device installation services), and the few of them
// that exist on Linux too: an open check in the Windows shape for the tool
// (platform/linux/OpenCheck.cpp) and the parser's HidP_ (platform/hidparse).
// The device model calls none of them; it calls platform/Backend.h.
#pragma once

#include "WinTypes.h"

#ifdef _WIN32
#include <setupapi.h>
#else

#include <cstdint>
#include <vector>

// ---- Kernel: opening a path, errors -----------------------------------------

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_NOT_FOUND 1168u
#define ERROR_INVALID_USER_BUFFER 1784u

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                          HANDLE templateFile);
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
BOOL WINAPI CloseHandle(HANDLE handle);

// ---- Beyond the platform's calls ---------------------------------------------

namespace hidport::linuxhid {
// The report descriptor of the whole device an open handle names (every
// top-level collection of it). The Windows HID stack offers no such call.
BOOL GetReportDescriptor(HANDLE device, std::vector<std::uint8_t>& descriptor);

}  // namespace hidport::linuxhid

#endif  // !_WIN32

#include "Parser.h"

// ---- Beyond the platform's calls, on every platform --------------------------

#include "InterfaceMonitor.h"

#include <vector>

namespace hidport::platform {
// The report descriptor behind an open handle, whose collection's preparsed
// data is given: on Linux the whole device's, read from the kernel; on
// Windows, whose HID stack hands out none, the collection's, rebuilt from the
// preparsed data (RebuildReportDescriptor). False when it cannot be had.
bool ReportDescriptor(HANDLE device, PHIDP_PREPARSED_DATA preparsed, std::vector<unsigned char>& descriptor);
// A report descriptor of one top-level collection, made from its preparsed
// data through the HidP_ calls alone, that a parser turns into the same
// capability records, link collections and field positions. Not rebuilt:
// delimiters' alternative usages (alias entries) and the usages of report
// slots past a range's last usage (they become padding); a selector array's
// slot width and logical range, and the fields of a usage that one report
// and collection repeat, are inferred and may differ. False when the
// preparsed data cannot be read or the collections cannot be nested as the
// fields' order needs.
bool RebuildReportDescriptor(PHIDP_PREPARSED_DATA preparsed, std::vector<unsigned char>& descriptor);
}  // namespace hidport::platform
