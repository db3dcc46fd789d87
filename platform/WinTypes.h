// The platform records and constants the library uses beyond those of its
// interface: on Windows the SDK's, elsewhere our declarations of them (names,
// field order, widths and values as the platform documents them). Internal:
// not installed.
#pragma once

#include <hidport/PlatformTypes.h>

#ifndef _WIN32

#include <cstddef>
#include <cstdint>

// The library's own sources use the platform's names unqualified, as on
// Windows.
using namespace hidport::win;

// The calling convention of platform calls; the default one here.
#define WINAPI

typedef unsigned char BYTE;
typedef char CHAR;
typedef unsigned short WORD;
typedef short SHORT;
typedef int BOOL;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef void* PVOID;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef char* PCHAR;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef DWORD* LPDWORD;
typedef LONG NTSTATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *LPGUID;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      // status of the transfer while it runs
    ULONG_PTR InternalHigh;  // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// ---- HID class library ----------------------------------------------------

typedef struct _HIDP_LINK_COLLECTION_NODE {
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    USHORT Parent;
    USHORT NumberOfChildren;
    USHORT NextSibling;
    USHORT FirstChild;
    ULONG CollectionType : 8;
    ULONG IsAlias : 1;
    ULONG Reserved : 23;
    PVOID UserContext;
} HIDP_LINK_COLLECTION_NODE, *PHIDP_LINK_COLLECTION_NODE;

// Status codes of the HidP_ routines. Only HIDP_STATUS_SUCCESS is success.
#define HIDP_STATUS_CODE(value) (static_cast<NTSTATUS>(static_cast<ULONG>(value)))
#define HIDP_STATUS_SUCCESS HIDP_STATUS_CODE(0x00110000u)
#define HIDP_STATUS_NULL HIDP_STATUS_CODE(0x80110001u)
#define HIDP_STATUS_INVALID_PREPARSED_DATA HIDP_STATUS_CODE(0xC0110001u)
#define HIDP_STATUS_INVALID_REPORT_TYPE HIDP_STATUS_CODE(0xC0110002u)
#define HIDP_STATUS_INVALID_REPORT_LENGTH HIDP_STATUS_CODE(0xC0110003u)
#define HIDP_STATUS_USAGE_NOT_FOUND HIDP_STATUS_CODE(0xC0110004u)
#define HIDP_STATUS_VALUE_OUT_OF_RANGE HIDP_STATUS_CODE(0xC0110005u)
#define HIDP_STATUS_BAD_LOG_PHY_VALUES HIDP_STATUS_CODE(0xC0110006u)
#define HIDP_STATUS_BUFFER_TOO_SMALL HIDP_STATUS_CODE(0xC0110007u)
#define HIDP_STATUS_INTERNAL_ERROR HIDP_STATUS_CODE(0xC0110008u)
#define HIDP_STATUS_I8042_TRANS_UNKNOWN HIDP_STATUS_CODE(0xC0110009u)
#define HIDP_STATUS_I8242_TRANS_UNKNOWN HIDP_STATUS_I8042_TRANS_UNKNOWN
#define HIDP_STATUS_INCOMPATIBLE_REPORT_ID HIDP_STATUS_CODE(0xC011000Au)
#define HIDP_STATUS_NOT_VALUE_ARRAY HIDP_STATUS_CODE(0xC011000Bu)
#define HIDP_STATUS_IS_VALUE_ARRAY HIDP_STATUS_CODE(0xC011000Cu)
#define HIDP_STATUS_DATA_INDEX_NOT_FOUND HIDP_STATUS_CODE(0xC011000Du)
#define HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE HIDP_STATUS_CODE(0xC011000Eu)
#define HIDP_STATUS_BUTTON_NOT_PRESSED HIDP_STATUS_CODE(0xC011000Fu)
#define HIDP_STATUS_REPORT_DOES_NOT_EXIST HIDP_STATUS_CODE(0xC0110010u)
#define HIDP_STATUS_NOT_IMPLEMENTED HIDP_STATUS_CODE(0xC0110020u)

#endif  // !_WIN32
