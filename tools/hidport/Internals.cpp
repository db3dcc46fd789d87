// The one source of the tool that reaches past the public interface: the
// parser for its verdict on a descriptor, the platform's open call for the
// reason a device cannot be opened, and (on Linux) virtual devices.
#include "Internals.h"

#include "Platform.h"
#include "hidparse/HidParse.h"
#ifndef _WIN32
#include "linux/VirtualDevice.h"
#endif

#include <stdexcept>

namespace hidport::tool {

bool CheckDescriptor(const Bytes& descriptor, std::size_t& collections, DescriptorProblem& problem) {
    std::vector<PHIDP_PREPARSED_DATA> parsed;
    hidparse::ParseError error;
    const NTSTATUS status =
        hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), parsed, &error);
    collections = parsed.size();
    for (PHIDP_PREPARSED_DATA data : parsed) hidparse::FreePreparsedData(data);
    if (status == HIDP_STATUS_SUCCESS) return true;
    problem.status = static_cast<std::uint32_t>(status);
    problem.offset = error.offset;
    problem.reason = error.reason.empty() ? "refused by the parser" : error.reason;
    return false;
}

OpenDiagnosis DiagnoseOpen(const std::string& path, bool read, bool write) {
    const DWORD access = (read ? GENERIC_READ : 0u) | (write ? GENERIC_WRITE : 0u);
    SetLastError(ERROR_SUCCESS);
    HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
    }
    constexpr DWORD kPathNotFound = 3;     // ERROR_PATH_NOT_FOUND
    constexpr DWORD kBadName = 123;        // ERROR_INVALID_NAME
    const DWORD error = GetLastError();
    OpenDiagnosis result;
    result.error = error;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case kPathNotFound:
    case kBadName:
    case ERROR_DEVICE_NOT_CONNECTED:
        result.problem = OpenProblem::NotFound;
        break;
    case ERROR_ACCESS_DENIED:
        result.problem = OpenProblem::AccessDenied;
        break;
    case ERROR_SHARING_VIOLATION:
        result.problem = OpenProblem::Busy;
        break;
    default:
        result.problem = OpenProblem::Other;
    }
    return result;
}

#ifdef _WIN32

bool VirtualDevicesAvailable() { return false; }

struct VirtualSource::State {
    std::vector<std::string> paths;
};

VirtualSource::VirtualSource(const Bytes&, std::uint16_t, std::uint16_t, std::uint16_t,
                             const std::string&) {
    throw std::runtime_error("virtual devices need the Linux build of hidport");
}
VirtualSource::~VirtualSource() = default;
const std::vector<std::string>& VirtualSource::Paths() const { return state->paths; }
void VirtualSource::Feed(const Bytes&) {}
bool VirtualSource::TakeOutput(Bytes&, int) { return false; }

#else

bool VirtualDevicesAvailable() { return true; }

struct VirtualSource::State {
    explicit State(const Bytes& descriptor, USHORT vendorId, USHORT productId, USHORT version,
                   const std::string& name)
        : device(descriptor, vendorId, productId, version, name) {}
    linuxhid::VirtualDevice device;
};

VirtualSource::VirtualSource(const Bytes& descriptor, std::uint16_t vendorId,
                             std::uint16_t productId, std::uint16_t version,
                             const std::string& name) {
    try {
        state = std::make_unique<State>(descriptor, vendorId, productId, version, name);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("cannot make a virtual device: ") + e.what());
    }
}
VirtualSource::~VirtualSource() = default;
const std::vector<std::string>& VirtualSource::Paths() const { return state->device.Paths(); }
void VirtualSource::Feed(const Bytes& wireReport) { state->device.FeedInput(wireReport); }
bool VirtualSource::TakeOutput(Bytes& report, int timeoutMs) {
    return state->device.TakeOutput(report, timeoutMs);
}

#endif

}  // namespace hidport::tool
