// What a connection moves reports with: the outcome of one attempt, and the
// channel to a device for writes and requests (a hidraw fd or a virtual
// device). Input comes through the node's queues, see Node.h.
#pragma once

#include "Device.h"
#include "Kernel.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hidport::linuxhid {

class Node;
class InputQueue;
class InputSource;

// The outcome of one attempt at a transfer.
struct IoStatus {
    enum State { Done, Pending, Failed } state = Done;
    DWORD error = ERROR_SUCCESS;  // when Failed
    DWORD bytes = 0;              // when Done

    static IoStatus Complete(DWORD count) { return {Done, ERROR_SUCCESS, count}; }
    static IoStatus Wait() { return {Pending, ERROR_SUCCESS, 0}; }
    static IoStatus Error(DWORD code) { return {Failed, code, 0}; }
};

// How a connection moves reports to its device: a hidraw fd or a virtual
// device. One write at a time (the connection's write side is borrowed for
// it); requests, which block until the device answers, come on channels of
// their own. Fds stay open as long as the channel.
class Channel {
public:
    virtual ~Channel() = default;
    // One output report of `length` bytes, byte 0 its report ID (0 when
    // unnumbered); Done with the count of bytes written.
    virtual IoStatus Write(const std::uint8_t* report, std::size_t length) = 0;
    // A feature report, byte 0 its report ID (0 when unnumbered). In: the
    // request, sized to the collection's feature length; out: the device's
    // answer, report ID first, maybe shorter. Done or Failed, never Pending.
    virtual IoStatus GetFeature(std::vector<std::uint8_t>& report) = 0;
    virtual IoStatus SetFeature(const std::vector<std::uint8_t>& report) = 0;
    // An input report on request, as GetFeature.
    virtual IoStatus GetInputReport(std::vector<std::uint8_t>& report) = 0;
    // What to poll for the next write attempt to make progress.
    virtual pollfd WritePoll() const = 0;
    // The node's input on this channel's own fd, which the source then
    // shares (it stays open while either holds it); null when the channel
    // has none to share and the node opens its source itself.
    virtual std::unique_ptr<InputSource> ShareAsInputSource() { return nullptr; }
    // A write may stay pending (Write answers Pending), so that a wait for
    // it needs a wake of its own.
    virtual bool CanStall() const { return false; }
};

}  // namespace hidport::linuxhid
