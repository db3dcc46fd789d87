// In-process virtual HID devices for tests and the tool's demo. A virtual
// device is made from a report descriptor and attributes; while it lives, the
// enumeration lists it (one path per top-level collection, after the hidraw
// nodes) and the backend opens its paths like a hidraw node, through the same
// node queues. Internal to the library: not part of its interface.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hidport::linuxhid {

struct VirtualDeviceState;

class VirtualDevice {
public:
    // Parses `descriptor`; throws std::invalid_argument when the parser
    // refuses it, naming the offset of the item at fault and why. `name` is the device's product string.
    VirtualDevice(const std::vector<std::uint8_t>& descriptor, USHORT vendorId, USHORT productId, USHORT version,
                  std::string name = "hidport virtual device");
    // Unplugs the device.
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // Removes the device: it leaves the enumeration, opens of its paths fail,
    // pending reads and writes on open handles end with
    // ERROR_DEVICE_NOT_CONNECTED, and a TakeOutput waiting for a report
    // returns false at once (reports written before stay to be taken). Input
    // fed afterwards goes nowhere. Any number of times.
    void Unplug();

    // Paths, one per top-level collection, in descriptor order.
    const std::vector<std::string>& Paths() const;

    // Sends an input report as the device would put it on the wire: report ID
    // first for numbered reports, no ID byte for unnumbered ones. It reaches
    // every handle opened for reading on the collection the report belongs
    // to; until a read moves it there it waits as on a hidraw fd (at most 63
    // reports, the newest beyond them dropped). Reads shape it as hidraw reports are shaped: in a collection with a
    // single input report a short report arrives short; in one with several
    // report IDs every read has the collection's input length, zero-filled,
    // as Windows delivers them. False once the device is unplugged.
    bool FeedInput(const std::vector<std::uint8_t>& wireReport);

    // The next report the library wrote to the device, byte 0 its report ID
    // (0 when unnumbered), as written. False when none arrives within
    // `timeoutMs` milliseconds.
    bool TakeOutput(std::vector<std::uint8_t>& report, int timeoutMs);

    // ---- Feature reports ----------------------------------------------------
    // The feature report the device answers for the report ID in byte 0 (0
    // when unnumbered), as a feature request hands it out. A request for an ID
    // the device holds no report for fails with ERROR_GEN_FAILURE, as a
    // device that stalls the request.
    void SetFeatureReport(const std::vector<std::uint8_t>& report);
    // The input report the device answers an input report request
    // for the report ID in byte 0 with, as for SetFeatureReport; reports
    // read from the stream are FeedInput's.
    void SetInputReport(const std::vector<std::uint8_t>& report);
    // The next feature report the library set, byte 0 its report ID, as sent;
    // false when there is none. A report set also becomes the one the device
    // answers for its ID.
    bool TakeFeatureSet(std::vector<std::uint8_t>& report);

    // ---- Strings (empty: none) ------------------------------------------------
    // Seen by handles opened afterwards.
    void SetManufacturer(const std::string& manufacturer);
    void SetSerialNumber(const std::string& serialNumber);

    // ---- Faults -------------------------------------------------------------
    // Opens with this access (GENERIC_READ, GENERIC_WRITE or 0) fail with
    // `error` until cleared with error 0.
    void FailOpen(DWORD access, DWORD error);
    // While on, writes stay pending for ever (until cancelled or closed).
    void StallWrites(bool on);
    // The next read of the device's input (by a read on any of its handles)
    // fails at once with `error`.
    void FailNextRead(DWORD error);
    // Calls `hook` (with true for a write) each time the device has just
    // handed a read one of its input reports or taken a written output
    // report: on the transferring thread, before the library's call looks
    // at its transfer again, with the device's own lock released (a read's
    // still holds the library's queue lock: the hook may Disconnect, not
    // read). Empty clears it.
    void SetTransferHook(std::function<void(bool write)> hook);

private:
    std::shared_ptr<VirtualDeviceState> state;
};

// Makes the list of interfaces fail at `index` (counting every interface
// it holds) while it is on: with ERROR_NO_MORE_ITEMS the list ends there,
// with any other error that interface is passed over. Error 0 clears it.
void FailEnumerationIndex(DWORD index, DWORD error);

// Makes the enumeration look at another sysfs class directory and device
// directory (a tree made by a test) instead of /sys/class/hidraw and /dev.
// Empty strings restore the defaults.
void SetHidrawRootsForTesting(const std::string& sysClassHidraw, const std::string& devDir);

}  // namespace hidport::linuxhid
