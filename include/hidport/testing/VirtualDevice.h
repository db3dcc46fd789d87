// hidport::testing::VirtualDevice: a HID device that lives in this process,
// for testing code that uses HidDevice without the hardware. Linux only: on
// Windows this header declares nothing.
//
// A virtual device is made from a report descriptor and its IDs. While it is
// plugged in, HidDevice::DevicePaths in this process lists its paths (after
// the hidraw nodes, oldest virtual device first; other processes do not see
// it), and a HidDevice made from one of them works on it as on a hidraw
// node: caps and usage lists from the descriptor, Connect, Read, Send,
// GetFeature, SendFeature, the device strings and ReportDescriptor. The test
// plays the device's side through this class: it feeds input reports, takes
// the output and feature reports the code under test sent, sets the feature
// reports the device answers with, and unplugs it.
//
//   hidport::testing::VirtualDevice pad(descriptor, 0x1209, 0x0001);
//   std::string path = pad.Paths().at(0);
//   HidDevice device(path);
//   device.Connect();
//   pad.FeedInput({0x01, 0x7f, 0x80, 0x05});   // as the device sends it
//   HidDevice::Report* report = device.Read();
//
// Report shapes. Input reports are fed as a device puts them on the wire
// (and as hidraw and the hid-tools recordings show them): the report ID
// first for a device that numbers its reports, no ID byte for one that does
// not. Output and feature reports are handed over as HidDevice sends them:
// byte 0 is the report ID, 0 when the device numbers no reports.
//
// Errors: misuse (a descriptor the parser refuses, a report of no bytes)
// throws std::invalid_argument; a call that finds nothing to do (the device
// unplugged, no report sent) answers false. Nothing else is thrown but
// std::bad_alloc.
//
// Thread-safety: every call may run on any thread, beside any other call on
// the same device (except its destruction) and beside HidDevice calls on its
// paths in other threads, e.g. a Read blocked in one thread that FeedInput
// in another wakes.
//
// Resources: the device itself holds no file descriptor; each HidDevice
// connected to it holds a few, released as usual by Disconnect and its
// destruction.
//
// Recordings. FromRecording makes a device from a recording in the text
// format of the Linux hid-tools recorder (hid-recorder, and `hidport
// record`): its name, IDs and report descriptor, and its input reports with
// their times, which PlayRecording feeds in their timing and FeedRecording
// at once. The library reads no files: the call takes the recording's text.
//
//   std::ifstream file("mouse.hid");
//   std::stringstream text;
//   text << file.rdbuf();
//   auto mouse = hidport::testing::VirtualDevice::FromRecording(text.str(), "mouse.hid");
//   HidDevice device(mouse->Paths().at(0));
//   device.Connect();
//   std::thread player([&] { mouse->PlayRecording(); });  // blocks while it plays
//   ... device.Read() ...
//   mouse->Unplug();  // ends the playing early, if it is not done
//   player.join();
#pragma once

#ifndef _WIN32

#include <hidport/Export.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hidport::testing {

class HIDPORT_API VirtualDevice {
public:
    // Plugs in a device presenting `descriptor`, with these USB IDs
    // (HidDevice::VendorId, ProductId and Version) and `name` as its product
    // string. It has one path per top-level collection of the descriptor.
    // Throws std::invalid_argument when the report descriptor parser refuses
    // `descriptor` (also when it is empty), its message naming the byte
    // offset of the item at fault and why: no device is made then.
    VirtualDevice(const std::vector<unsigned char>& descriptor, unsigned short vendorId, unsigned short productId,
                  unsigned short version = 0, const std::string& name = "hidport virtual device");
    // Plugs in the device `recording` (the text of a hid-tools recording)
    // describes: the report descriptor of its R: line, the vendor and product
    // IDs of its I: line (0 without one), version 0, and its N: name as the
    // product string ("hidport virtual device" without one). Its E: lines
    // are the input reports PlayRecording and FeedRecording feed; lines of
    // other types are skipped. The recording is checked whole first;
    // nothing is plugged in when it is refused. Throws std::invalid_argument
    // "SOURCE:LINE: what is wrong" (SOURCE being `source`) for the first
    // fault: a malformed line (bad hex, a length that does not match its
    // bytes, refused at its first byte past the length it announced, an
    // event before the R: line), a report descriptor the parser refuses (at
    // its R: line, naming the byte offset of the item at fault and why), an
    // event whose report ID is no input report of the descriptor or that is
    // longer than its collection's input reports; "SOURCE: a second device
    // (D: N) ..." for a recording of several devices; "SOURCE: no report
    // descriptor (R: line)" for a recording without one. The reader holds
    // one line's bytes at most besides the events it keeps.
    static std::unique_ptr<VirtualDevice> FromRecording(const std::string& recording,
                                                        const std::string& source = "recording");

    // Unplugs the device (see Unplug). HidDevice objects on its paths may
    // outlive it; they then fail as on an unplugged device.
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // The device's paths, one per top-level collection in descriptor order:
    // "virtual:N" for a single collection, "virtual:N&col01", "&col02", ...
    // for several, as hidraw nodes are named. They stay the same after
    // Unplug, but name no device then. Does not block.
    const std::vector<std::string>& Paths() const;

    // The device sends one input report, `report` in the wire's shape (see
    // above). Every HidDevice connected to the report's collection at this
    // moment gets it in its input queue; one connected later does not, as
    // with a hidraw node. A report whose ID the descriptor declares no input
    // report for reaches no one. One longer than its report is cut. A shorter
    // one arrives short in a collection of a single input report, and
    // HidDevice::Read answers null for it; in a collection of several it is
    // read zero-filled to the collection's input length. Does not block.
    // False, with nothing sent, once the device is unplugged. Throws
    // std::invalid_argument for an empty report.
    bool FeedInput(const std::vector<unsigned char>& report);

    // The oldest output report sent to the device (HidDevice::Send) that is
    // not yet taken, into `report`, byte 0 its report ID. Waits up to
    // `timeoutMs` milliseconds for one (0 or less: does not wait). False, with
    // `report` unchanged, when none came in time. Reports sent before Unplug
    // can still be taken afterwards; then it answers false at once, and
    // Unplug from another thread ends its wait at once.
    bool TakeOutput(std::vector<unsigned char>& report, int timeoutMs);

    // The feature report the device answers HidDevice::GetFeature with for
    // the report ID in byte 0 of `report` (0 when unnumbered), replacing the
    // one it held for that ID. A GetFeature for an ID the device holds no
    // report for fails. Does not block. Throws std::invalid_argument for an
    // empty report.
    void SetFeatureReport(const std::vector<unsigned char>& report);
    // The same for HidDevice::GetInputReport: the input report the device
    // answers a request for the report ID in byte 0 with (reports read by
    // HidDevice::Read are FeedInput's, apart from these).
    void SetInputReport(const std::vector<unsigned char>& report);

    // The oldest feature report sent to the device (HidDevice::SendFeature)
    // that is not yet taken, into `report`, byte 0 its report ID; false, with
    // `report` unchanged, when there is none. SendFeature stores it before it
    // returns, so this does not wait. A report sent also becomes the one the
    // device answers GetFeature with for its ID.
    bool TakeFeatureSet(std::vector<unsigned char>& report);

    // The number of input reports (E: lines) of the recording the device was
    // made from; 0 for a device made from a descriptor. Does not block.
    std::size_t RecordedEvents() const;

    // Feeds the recording's input reports in order, each as FeedInput does,
    // at its recorded time divided by `speed` (2: twice as fast), counted
    // from the call: blocks until the last is fed. Unplug from another thread
    // ends it at once. True when every report was fed (also for a device
    // without a recording), false when the device was or got unplugged
    // first. Throws std::invalid_argument for a `speed` that is not a finite
    // number above 0, with nothing fed. May run beside any other call on the
    // device, but feeds reports of its own between them; two at once
    // interleave their reports.
    bool PlayRecording(double speed = 1.0);

    // Feeds the recording's input reports at once, in order, each as
    // FeedInput does. True when every report was fed, false when the device
    // was or got unplugged first. Does not block.
    bool FeedRecording();

    // Unplugs the device, as when its cable is pulled: its paths leave
    // DevicePaths at once, a HidDevice made on them afterwards has no caps
    // and does not connect, and every Read, Send, GetFeature and SendFeature
    // of a HidDevice on them fails, a Read already blocked in another thread
    // included (it returns null), and PlayRecording ends. Does not block; any
    // number of times.
    void Unplug();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace hidport::testing

#endif  // _WIN32
