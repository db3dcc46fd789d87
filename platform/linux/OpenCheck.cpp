// CreateFileA and CloseHandle in the Windows shape, for the tool's open
// diagnosis and the report descriptor seam: the path opened as the backend
// opens it, the answer the error Windows would give. A handle holds the
// path's node while it is open; it moves no reports.
#include "Backends.h"

#include <memory>

namespace hidport::linuxhid {
namespace {

// What a handle names: the node of the path it opened.
struct OpenPath {
    std::shared_ptr<Node> node;
};

}  // namespace

BOOL GetReportDescriptor(HANDLE handle, std::vector<std::uint8_t>& descriptor) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    descriptor = static_cast<OpenPath*>(handle)->node->Descriptor();
    return TRUE;
}

}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                          DWORD, HANDLE) {
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING ||
        (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const CollectionPath path = SplitCollectionPath(fileName);
    OpenedDevice device;
    DWORD error = IsVirtualPath(path.base) ? OpenVirtual(path.base, desiredAccess, device)
                                           : OpenHidraw(path.base, desiredAccess, device);
    auto opened = std::make_unique<OpenPath>();
    if (error == ERROR_SUCCESS) {
        opened->node = FindNode(path.base, std::move(device.descriptor), std::move(device.openSource));
        if (!PathFitsCollections(path, opened->node->Collections())) {
            error = ERROR_FILE_NOT_FOUND;
        }
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return opened.release();
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<OpenPath*>(handle);
    return TRUE;
}
