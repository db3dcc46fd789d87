// The HID parser's calls (HidP_), the same on every platform: the HID class
// library's on Windows (through <hidpi.h>), platform/hidparse's elsewhere.
#pragma once

#include "WinTypes.h"

#ifndef _WIN32
#include "hidparse/HidParse.h"

using hidport::hidparse::HidP_GetButtonCaps;
using hidport::hidparse::HidP_GetCaps;
using hidport::hidparse::HidP_GetLinkCollectionNodes;
using hidport::hidparse::HidP_GetScaledUsageValue;
using hidport::hidparse::HidP_GetSpecificButtonCaps;
using hidport::hidparse::HidP_GetSpecificValueCaps;
using hidport::hidparse::HidP_GetUsages;
using hidport::hidparse::HidP_GetUsageValue;
using hidport::hidparse::HidP_GetUsageValueArray;
using hidport::hidparse::HidP_GetValueCaps;
using hidport::hidparse::HidP_InitializeReportForID;
using hidport::hidparse::HidP_MaxUsageListLength;
using hidport::hidparse::HidP_SetScaledUsageValue;
using hidport::hidparse::HidP_SetUsages;
using hidport::hidparse::HidP_SetUsageValue;
using hidport::hidparse::HidP_SetUsageValueArray;
using hidport::hidparse::HidP_UnsetUsages;
#endif  // !_WIN32
