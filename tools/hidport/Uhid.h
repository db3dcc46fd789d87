// A HID device made in the kernel through /dev/uhid (Linux): what `hidport
// replay` plays a recording through, and the device of the guest tests. It
// lives while the object lives: the uhid fd stays open, and a thread answers
// the kernel's events (open, start, report requests) and keeps the newest
// output and feature reports that reach the device (kKeptReports of each;
// older ones are dropped, so a device whose reports no one takes, as a
// replayed keyboard's LED reports, holds a bounded memory).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hidport::tool {

// Who the device says it is.
struct UhidIdentity {
    std::string name;
    std::string phys;          // its physical path, as the kernel shows it
    std::string uniq;          // its unique ID: the serial number of a HID device
    std::uint16_t bus = 0x03;  // BUS_USB
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t version = 1;
};

class UhidDevice {
public:
    static constexpr std::size_t kKeptReports = 64;

    // Creates the device (UHID_CREATE2). Null, with the reason in `error`,
    // when /dev/uhid cannot be opened or refuses the device; `openErrno`,
    // when given, then becomes the open's errno (0 when the open succeeded).
    static std::unique_ptr<UhidDevice> Create(const std::vector<std::uint8_t>& descriptor, const UhidIdentity& identity,
                                              std::string& error, int* openErrno = nullptr);
    // Creates the device (UHID_CREATE2) with `name` and the unique ID `uniq`
    // (the serial number of a HID device). Null, with the reason in `error`,
    // when /dev/uhid cannot be opened or refuses the device.
    static std::unique_ptr<UhidDevice> Create(const std::vector<std::uint8_t>& descriptor, std::uint16_t vendorId,
                                              std::uint16_t productId, const std::string& name, std::string& error,
                                              const std::string& uniq = "");
    // Destroys the device if Destroy has not, then closes the uhid fd.
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Sends an input report as it comes off the wire (UHID_INPUT2): report ID
    // first for numbered reports, none for unnumbered ones.
    bool Input(const std::vector<std::uint8_t>& wireReport);

    // Removes the device from the kernel (UHID_DESTROY); its hidraw nodes go.
    bool Destroy();

    // The oldest kept output report that reached the device (UHID_OUTPUT),
    // as the kernel passed it on. False when none arrives within `timeoutMs`.
    bool TakeOutput(std::vector<std::uint8_t>& report, int timeoutMs);

    // The answer to the kernel's requests for the feature report whose ID is
    // byte 0 of `report` (0 when unnumbered), sent as it is given, report ID
    // first. Requests for other IDs or other report types are refused (EIO).
    void SetFeature(const std::vector<std::uint8_t>& report);

    // The next feature report the kernel set (UHID_SET_REPORT), as it passed
    // it on; it also becomes the answer for its ID. False when none arrives
    // within `timeoutMs`.
    bool TakeFeatureSet(std::vector<std::uint8_t>& report, int timeoutMs);

    // True once the kernel has started the device (UHID_START) within
    // `timeoutMs`.
    bool WaitStarted(int timeoutMs);

    // True once the device is open (`open`: a program has opened a hidraw
    // node of it, or an input handler is bound, and not closed it; UHID_OPEN)
    // or closed by all (UHID_CLOSE), within `timeoutMs`.
    bool WaitOpen(bool open, int timeoutMs);

private:
    explicit UhidDevice(int fd);
    bool Write(const void* event, std::size_t size);
    void RunEvents();

    int fd;
    int stopFd;             // eventfd that ends the event thread
    bool destroyed = true;  // until UHID_CREATE2 succeeds
    std::thread events;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int opens = 0;  // UHID_OPEN less UHID_CLOSE
    std::deque<std::vector<std::uint8_t>> outputs;
    std::map<std::uint8_t, std::vector<std::uint8_t>> features;  // by report ID
    std::deque<std::vector<std::uint8_t>> featureSets;
};

}  // namespace hidport::tool
