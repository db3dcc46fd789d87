/*
 * Loads hidparse.sys from the system directory into the process and calls its parse and free
 * routines through looked-up addresses. Load must succeed before Parse or Free, which call the
 * pointers unchecked. PlatformCollections pairs one Parse with one Free, so the handles it gives
 * out last only as long as it does, and it must not outlive its parser, whose destructor unloads
 * the module.
 */
#include "PlatformParser.h"

namespace hidport::winbench {

namespace {
constexpr int kNonPagedPool = 0;
}

PlatformParser::~PlatformParser() {
    if (module_) FreeLibrary(module_);
}

bool PlatformParser::Load(std::string& error) {
    char dir[MAX_PATH];
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, with the path not stored.
    if (n == 0 || n >= MAX_PATH) {
        error = "no system directory";
        return false;
    }
    const std::string path = std::string(dir) + "\\drivers\\hidparse.sys";
    module_ = LoadLibraryA(path.c_str());
    if (!module_) {
        error = "cannot load " + path;
        return false;
    }
    parse_ =
        reinterpret_cast<ParseFn>(reinterpret_cast<void*>(GetProcAddress(module_, "HidP_GetCollectionDescription")));
    free_ =
        reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(module_, "HidP_FreeCollectionDescription")));
    if (!parse_ || !free_) {
        error = path + " lacks HidP_GetCollectionDescription or HidP_FreeCollectionDescription";
        return false;
    }
    return true;
}

NTSTATUS PlatformParser::Parse(const std::vector<UCHAR>& descriptor, DeviceDesc& out) const {
    out = DeviceDesc{};
    return parse_(descriptor.data(), static_cast<ULONG>(descriptor.size()), kNonPagedPool, &out);
}

void PlatformParser::Free(DeviceDesc& desc) const {
    free_(&desc);
    desc = DeviceDesc{};
}

// desc_ is declared before status_, so it is initialized before Parse fills it.
PlatformCollections::PlatformCollections(const PlatformParser& parser, const std::vector<UCHAR>& descriptor)
    : parser_(parser), status_(parser.Parse(descriptor, desc_)) {}

PlatformCollections::~PlatformCollections() {
    if (status_ == HIDP_STATUS_SUCCESS) parser_.Free(desc_);
}

std::vector<PHIDP_PREPARSED_DATA> PlatformCollections::preparsed() const {
    std::vector<PHIDP_PREPARSED_DATA> out;
    if (status_ != HIDP_STATUS_SUCCESS) return out;
    for (ULONG i = 0; i < desc_.CollectionsLength; ++i) out.push_back(desc_.Collections[i].PreparsedData);
    return out;
}

}  // namespace hidport::winbench
