#include "ToolPlatform.h"

#include "Errors.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include <hidport/testing/VirtualDevice.h>

#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace hidport::tool {

#ifdef _WIN32

const char* const kNoDeviceDescriptors =
    "a device's report descriptor can be had in the Linux build only (the Windows HID stack does not hand it out)";
const char* const kNoUhid =
    "replay makes a device through /dev/uhid, which needs the Linux build; `hidport replay --virtual` plays it "
    "into an in-process device instead";

bool DeviceDescriptorsAvailable() { return false; }
bool VirtualDevicesAvailable() { return false; }

long WriteToFd(int fd, const char* data, std::size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
void IgnoreBrokenPipes() {}
void BinaryStdin() { ::_setmode(::_fileno(stdin), _O_BINARY); }

std::string ShellQuoted(const std::string& text) {
    // cmd and PowerShell take a path with '&' in double quotes.
    if (text.find_first_of("& ") == std::string::npos) return text;
    return "\"" + text + "\"";
}

struct VirtualSource::State {
    std::vector<std::string> paths;
};

VirtualSource::VirtualSource(const Bytes&, std::uint16_t, std::uint16_t, std::uint16_t, const std::string&) {
    throw Failure("virtual devices need the Linux build of hidport");
}
const std::vector<std::string>& VirtualSource::Paths() const { return state->paths; }
void VirtualSource::Feed(const Bytes&) {}
bool VirtualSource::TakeOutput(Bytes&, int) { return false; }

#else

const char* const kNoDeviceDescriptors = "";
const char* const kNoUhid = "";

bool DeviceDescriptorsAvailable() { return true; }
bool VirtualDevicesAvailable() { return true; }

long WriteToFd(int fd, const char* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }
void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
void BinaryStdin() {}

std::string ShellQuoted(const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("/._-+:,@%", c) != nullptr);
    });
    if (plain && !text.empty()) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct VirtualSource::State {
    State(const Bytes& descriptor, std::uint16_t vendorId, std::uint16_t productId, std::uint16_t version,
          const std::string& name)
        : device(descriptor, vendorId, productId, version, name) {}
    testing::VirtualDevice device;
};

VirtualSource::VirtualSource(const Bytes& descriptor, std::uint16_t vendorId, std::uint16_t productId,
                             std::uint16_t version, const std::string& name) {
    try {
        state = std::make_unique<State>(descriptor, vendorId, productId, version, name);
    } catch (const std::invalid_argument& e) {
        throw Failure(std::string("cannot make a virtual device: ") + e.what());
    }
}
const std::vector<std::string>& VirtualSource::Paths() const { return state->device.Paths(); }
void VirtualSource::Feed(const Bytes& wireReport) { state->device.FeedInput(wireReport); }
bool VirtualSource::TakeOutput(Bytes& report, int timeoutMs) { return state->device.TakeOutput(report, timeoutMs); }

#endif

VirtualSource::~VirtualSource() = default;

}  // namespace hidport::tool
