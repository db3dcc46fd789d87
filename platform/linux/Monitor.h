// The Linux interface monitor (Monitor.cpp): the kernel's uevents for hidraw
// nodes, and the virtual devices of this process.
#pragma once

#include "InterfaceMonitor.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hidport::linuxhid {

// Tells every open monitor that these virtual interface paths arrived or
// went. Called by the virtual devices as they are made and removed.
void AnnounceVirtualInterfaces(bool arrived, const std::vector<std::string>& paths);

// The receive buffer monitors opened from now on ask for, in bytes (0: the
// default), so that a test can make the kernel's queue overflow.
void SetUeventBufferForTesting(int bytes);

// Where a monitor's uevents come from: the kernel's netlink socket (what
// platform::OpenInterfaceMonitor uses), or a test's own.
class UeventSource {
public:
    enum class Received {
        Message,   // one from the kernel, in the buffer
        Rejected,  // one from anyone else, passed over
        None,      // none waits
        Dropped    // messages were lost (the queue was full)
    };
    virtual ~UeventSource() = default;
    // What the monitor's poll set watches: readable while a message waits.
    virtual int Fd() const = 0;
    // The next message, without waiting; `length` its bytes in `buffer`.
    virtual Received Receive(char* buffer, std::size_t capacity, std::size_t& length) = 0;
};

// A monitor of the uevents `source` gives; null when it cannot be opened.
std::unique_ptr<platform::InterfaceMonitor> OpenInterfaceMonitor(std::unique_ptr<UeventSource> source);

}  // namespace hidport::linuxhid
