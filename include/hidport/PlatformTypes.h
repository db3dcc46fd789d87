// The platform records that hidport's interface uses: on Windows the SDK's own,
// elsewhere hidport's declarations of the same records.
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
#else
#include <hidport/posix/WinHidTypes.h>
#endif
