// What the tool can do on the platform it was built for, in one place: the
// Linux build hands out report descriptors, makes in-process virtual
// devices and kernel devices through /dev/uhid; the Windows build's HID
// stack does none of these. Commands ask here instead of testing the
// platform themselves.
#pragma once

#include "Internals.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hidport::tool {

// A device's own report descriptor (record, describe --items of a device).
bool DeviceDescriptorsAvailable();
extern const char* const kNoDeviceDescriptors;  // why not, for a Failure
// In-process virtual devices (describe --descriptor, demo).
bool VirtualDevicesAvailable();
// Kernel devices through /dev/uhid (replay).
extern const char* const kNoUhid;

// write() on a file descriptor: the bytes written, or -1 with errno.
long WriteToFd(int fd, const char* data, std::size_t size);
// Makes the process take a write to a closed pipe as a failed write (EPIPE)
// instead of dying of SIGPIPE; nothing where there is no such signal.
void IgnoreBrokenPipes();

// Makes stdin read byte for byte: Windows opens it in text mode, which
// drops the CR of CR LF and ends at a ^Z byte; nothing elsewhere.
void BinaryStdin();

// `text` quoted for the platform's shell when it holds characters the shell
// would act on ('&' of a collection path): '/dev/hidraw0&col01' for a POSIX
// shell; on Windows in double quotes when it holds '&' or a space, as cmd
// and PowerShell take it.
std::string ShellQuoted(const std::string& text);

// An in-process device made from a report descriptor, on the library's
// public hidport::testing::VirtualDevice; its paths open like a device node
// while the object lives. Throws Failure where virtual devices are not
// available or the parser refuses the descriptor.
class VirtualSource {
public:
    VirtualSource(const Bytes& descriptor, std::uint16_t vendorId, std::uint16_t productId, std::uint16_t version,
                  const std::string& name);
    ~VirtualSource();
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    // One path per top-level collection, in descriptor order.
    const std::vector<std::string>& Paths() const;
    // An input report as the device sends it (report ID first when numbered).
    void Feed(const Bytes& wireReport);
    // The next report written to the device (byte 0 its report ID), or false
    // when none arrives within `timeoutMs`.
    bool TakeOutput(Bytes& report, int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace hidport::tool
