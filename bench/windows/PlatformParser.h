// The platform's report descriptor parser: the driver side of the Windows HID
// class library (hidparse.sys), loaded at run time because programs have no
// import library for it. It turns a descriptor into preparsed data without a
// device, which the platform's HidP_ routines in hid.dll then accept.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hidport::winbench {

// The driver-side records as Microsoft documents them, in natural alignment:
// their pointers make them wider on 64-bit (checked below for both widths).
struct CollectionDesc {
    USAGE UsagePage;
    USAGE Usage;
    UCHAR CollectionNumber;
    UCHAR Reserved[15];
    USHORT InputLength;
    USHORT OutputLength;
    USHORT FeatureLength;
    USHORT PreparsedDataLength;
    PHIDP_PREPARSED_DATA PreparsedData;
};
struct ReportIdsDesc {
    UCHAR ReportID;
    UCHAR CollectionNumber;
    USHORT InputLength;
    USHORT OutputLength;
    USHORT FeatureLength;
};
struct GetColDescDbg {
    ULONG BreakOffset;
    ULONG ErrorCode;
    ULONG Args[6];
};
struct DeviceDesc {
    CollectionDesc* Collections;
    ULONG CollectionsLength;
    ReportIdsDesc* ReportIds;
    ULONG ReportIdsLength;
    GetColDescDbg Dbg;
};
constexpr bool k64Bit = sizeof(void*) == 8;
static_assert(offsetof(CollectionDesc, InputLength) == 20 && sizeof(ReportIdsDesc) == 8);
static_assert(offsetof(CollectionDesc, PreparsedData) == (k64Bit ? 32 : 28));
static_assert(sizeof(CollectionDesc) == (k64Bit ? 40 : 32));
static_assert(offsetof(DeviceDesc, ReportIds) == (k64Bit ? 16 : 8));
static_assert(offsetof(DeviceDesc, Dbg) == (k64Bit ? 28 : 16));
static_assert(sizeof(DeviceDesc) == (k64Bit ? 64 : 48));

class PlatformParser {
public:
    PlatformParser() = default;
    PlatformParser(const PlatformParser&) = delete;
    PlatformParser& operator=(const PlatformParser&) = delete;
    ~PlatformParser();

    // Loads the system's parser; false, with `error` set, when it has none.
    bool Load(std::string& error);

    // HidP_GetCollectionDescription. On success `out` holds the collections
    // until Free.
    NTSTATUS Parse(const std::vector<UCHAR>& descriptor, DeviceDesc& out) const;
    // HidP_FreeCollectionDescription: releases what a successful Parse filled in.
    void Free(DeviceDesc& desc) const;

private:
    using ParseFn = NTSTATUS(WINAPI*)(const UCHAR*, ULONG, int, DeviceDesc*);
    using FreeFn = void(WINAPI*)(DeviceDesc*);
    HMODULE module_ = nullptr;
    ParseFn parse_ = nullptr;
    FreeFn free_ = nullptr;
};

// The collections of one descriptor as the platform parsed them, freed on
// destruction.
class PlatformCollections {
public:
    PlatformCollections(const PlatformParser& parser, const std::vector<UCHAR>& descriptor);
    PlatformCollections(const PlatformCollections&) = delete;
    PlatformCollections& operator=(const PlatformCollections&) = delete;
    ~PlatformCollections();

    NTSTATUS status() const { return status_; }
    std::vector<PHIDP_PREPARSED_DATA> preparsed() const;

private:
    const PlatformParser& parser_;
    DeviceDesc desc_{};
    NTSTATUS status_;
};

}  // namespace hidport::winbench
