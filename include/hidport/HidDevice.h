// HidDevice: one HID device interface, named by its path; HidDevice::Report:
// one report buffer of one report type, bound to its device.
//
// Failure: operations answer true/false or a null pointer; the platform's
// reason is not passed on. The library throws nothing of its own; allocation
// failures of the standard containers pass through, after everything the
// operation acquired has been released.
#pragma once

#include <hidport/Export.h>
#include <hidport/PlatformTypes.h>
#include <hidport/Usage.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hidport::detail {
struct DeviceResources;
struct DeviceAccess;
}

class HIDPORT_API HidDevice {
public:
    // An ordered list of descriptors, borrowed from the device.
    typedef std::vector<const Usage*> UsageList;

    class HIDPORT_API Report {
    public:
        ~Report();
        // Reports are made by the device and deleted by their owner; `delete`
        // frees one where the library made it (on Windows, on the library's
        // heap, whatever runtime the caller uses).
        static void operator delete(void* p) noexcept;
        Report& operator=(const Report& other);

        // Field access through the device's HID parser, with link collection
        // 0. Each answers true exactly when the parser answered
        // HIDP_STATUS_SUCCESS; a null descriptor is answered with false. Value
        // operations address the descriptor's page and usage, usage list
        // operations its page only. On failure the outputs stay unchanged and
        // the report's bytes are what the parser left.
        bool GetValue(const Usage* u, unsigned long& value) const;
        // The parser takes 32-bit values: a wider value is refused (false).
        bool SetValue(const Usage* u, unsigned long value);
        // Copies at most `size` bytes of the array into `data`; when the array
        // is shorter, `size` becomes its length. A size of 0 copies nothing
        // and answers as the parser does. Null `data` with a size above 0 is
        // answered with false.
        bool GetValueArray(const Usage* u, void* data, unsigned short& size) const;
        // Writes the array from `size` bytes of `data`: shorter input is padded
        // with zeros (a size of 0 writes all zeros), longer input is cut. Null
        // `data` with a size above 0 is answered with false.
        bool SetValueArray(const Usage* u, void* data, unsigned short size);
        // Appends the usages of the descriptor's page that are on (at most
        // the descriptor's NumUsages).
        bool GetUsages(const Usage* u, std::vector<unsigned short>& numbers) const;
        bool SetUsages(const Usage* u, const std::vector<unsigned short>& numbers);
        bool UnsetUsages(const Usage* u, const std::vector<unsigned short>& numbers);
        // Turns off every usage of the descriptor's page that is on.
        bool ClearUsages(const Usage* u);
        // Appends the device's descriptors of this report's type.
        void GetUsageList(std::vector<const Usage*>& list);

        // A value as the field means it. GetSignedValue: the raw field
        // sign-extended from its BitSize when the field's logical minimum is
        // negative (an axis of -127..127 that reads 0xFF gives -1), the raw
        // field otherwise; true when GetValue would be.
        bool GetSignedValue(const Usage* u, long& value) const;
        // The value in the field's physical range (HidP_GetScaledUsageValue):
        // the logical value itself when the physical limits are both 0 or
        // equal the logical ones, otherwise mapped linearly onto them. False,
        // `value` unchanged, when the field holds a value outside its logical
        // range (its null state, for a field that has one) or its limits make
        // no range.
        bool GetScaledValue(const Usage* u, long& value) const;
        // Writes a physical value, mapped back onto the logical range
        // (HidP_SetScaledUsageValue). A value outside the physical range (the
        // logical one when the field gives none) is refused with false, the
        // report unchanged; so is one of a field whose limits make no range.
        bool SetScaledValue(const Usage* u, long value);

        // The report's bytes: byte 0 is the report ID (0 when the device
        // numbers none), then the fields; valid while the report lives.
        const unsigned char* Bytes() const;
        unsigned int Length() const;
        HIDP_REPORT_TYPE Type() const;
        // Byte 0: the ID of the report these bytes hold, 0 when the device
        // numbers none of this type; 0 for a report of 0 bytes. Fields of
        // another report ID are not in these bytes: the descriptors of this
        // report are those whose ReportId() equals it.
        unsigned int ReportId() const;
        // Overwrites the report's first `size` bytes with `data` (byte 0 the
        // report ID) and zero-fills the rest. False, the report unchanged,
        // when `size` is above Length() or `data` is null with a size above
        // 0. Reports that share bytes through assignment all see them.
        bool SetBytes(const unsigned char* data, unsigned int size);

    private:
        friend class HidDevice;
        // A new report of the device's length for `type`. The bytes are
        // zero-filled unless `zeroed` is false, which only a caller that
        // overwrites all `length` of them before handing the report out may
        // ask for.
        static Report* Create(HidDevice* device, HIDP_REPORT_TYPE type, bool zeroed = true);
        Report(HidDevice* device, HIDP_REPORT_TYPE type, unsigned int length, bool zeroed) noexcept;
        Report(const Report&) = delete;
        unsigned char* OwnBytes() const;

        char* ParserBuffer() const;
        PHIDP_PREPARSED_DATA Preparsed() const;
        template <typename ParserCall>
        bool ChangeUsages(ParserCall call, const Usage* u, const std::vector<unsigned short>& numbers);

        HidDevice* device;
        // Assignment shares the bytes: both reports then read and write the
        // same buffer, which goes with the last of them.
        unsigned char* buffer;
        unsigned int length;
        const UsageList* usages;
        HIDP_REPORT_TYPE type;
    };

    // Reads the device's attributes and capabilities and builds its three
    // usage lists: per report type its buttons (one descriptor per capability
    // entry), then its values (value ranges expanded into one descriptor per
    // usage). The constructor reports nothing: a path that names no openable
    // device gives an object with zero caps and attributes, no preparsed
    // data, empty lists and no open file handle.
    explicit HidDevice(std::string& path);
    // The same, for a path given as a literal or a temporary.
    explicit HidDevice(const std::string& path);
    // A copy refers to the same open device: it shares the preparsed data,
    // the descriptors, the handles, the events and the connection state (a
    // Connect or Disconnect through one copy holds for all). Each is released
    // once, when the last object referring to it goes; assignment lets go of
    // what the target referred to under the same rule.
    HidDevice(const HidDevice& other);
    HidDevice& operator=(const HidDevice& other);
    ~HidDevice();

    std::string Path() const;
    // True when both paths are equal byte for byte (letter case counts).
    bool Equals(const HidDevice& other);

    // A zero-filled output report of OutputReportByteLength bytes, owned by
    // the caller, who deletes it. Must not outlive the device.
    Report* CreateOutputReport();

    // Opens the connection: on Windows an overlapped read handle and an
    // overlapped write handle; on Linux the collection's input queue on the
    // hidraw node and one file descriptor for writes (with the node's own
    // reader, shared by every connection on the node, and a wake signal). True
    // when it is open; true at once when already connected. When only part of
    // it opens, that part is closed again before Connect returns false. A path
    // the platform did not answer for at construction (a plain file, a pipe)
    // never connects. Not to be called beside Disconnect on another thread.
    bool Connect();
    // Closes the connection and wakes a Read or Send waiting in another
    // thread. Safe in any state, any number of times. What a Read or Send in
    // another thread is using is not closed under it: that transfer is woken,
    // ends its I/O (on Windows: cancels it and waits for the cancellation) and
    // closes what it used itself.
    void Disconnect();
    // Waits without time limit for the next input report and hands it to the
    // caller, or null: not connected, the device has no input reports, the
    // read failed or was short, or Disconnect woke it before the read had
    // completed (a read completed in full still yields its report, also when
    // Disconnect came right after). At most one Read at a time on a device
    // and its copies; a second one meanwhile returns null.
    Report* Read();
    // Read that gives up after `timeout` ms (-1: no limit, as Read()) and
    // then answers null. The abandoned read is cancelled, and its
    // cancellation awaited, before it returns: no I/O is left pending, and a
    // report that arrives later waits for the next read. A read that
    // completed just as the time ran out still yields its report.
    Report* Read(int timeout);
    // Writes the whole report, waiting at most `timeout` ms (-1: no limit).
    // The report must come from an object with the same path and hold at
    // least one byte. A write that does not end in time is cancelled before
    // Send returns false; one that completed before the cancellation reached
    // it (or before a Disconnect) answers true, so false always means the
    // device did not get the report. On Linux the kernel's write to a USB
    // device cannot be cancelled: it waits for the device to take the report,
    // up to the USB core's own limit of 5 s, however short `timeout` is (a
    // device that answers at once, and every other bus, is not held up). At most
    // one Send at a time on a device and its copies (a second one meanwhile
    // returns false); Send may run beside Read.
    bool Send(const Report* report, int timeout);

    // ---- Feature reports ------------------------------------------------------
    // They move synchronously on a handle of their own, opened for the one
    // call (read and write access, or on Windows for queries only when the
    // system holds the device, as for keyboards) and closed before it
    // returns. So they need no Connect and may run beside Read and Send on
    // other threads; each blocks until the device answers or the platform
    // gives up on it.

    // A zero-filled feature report of FeatureReportByteLength bytes, byte 0
    // `reportId` (0 for a device without report IDs); owned by the caller,
    // who deletes it. Must not outlive the device. A device without feature
    // reports gives a report of 0 bytes, which the calls below refuse.
    Report* CreateFeatureReport(unsigned char reportId = 0);
    // Fills `report` with the device's current feature report of the ID in
    // its byte 0. False, the report unchanged, when the device does not
    // answer or `report` is refused: null, not a feature report, made by an
    // object with another path, or its byte 0 is no feature report ID of
    // this collection.
    bool GetFeature(Report* report);
    // Sends the whole feature report to the device; false when the device
    // does not take it or `report` is refused as for GetFeature.
    bool SendFeature(const Report* report);

    // ---- Input reports on request -------------------------------------------------
    // The device's current input report, asked for as a feature report is
    // (Windows: HidD_GetInputReport; Linux: hidraw's HIDIOCGINPUT), beside the
    // stream that Read takes, which it neither consumes nor waits for. Not
    // every device answers (many USB devices stall the request).

    // A zero-filled input report of InputReportByteLength bytes, byte 0
    // `reportId` (0 for a device without report IDs), for GetInputReport;
    // owned by the caller, who deletes it. Must not outlive the device.
    Report* CreateInputReport(unsigned char reportId = 0);
    // Fills `report` with the device's current input report of the ID in its
    // byte 0. False, the report unchanged, when the device does not answer
    // or `report` is refused: null, not an input report, made by an object
    // with another path, or its byte 0 is no input report ID of this
    // collection.
    bool GetInputReport(Report* report);

    // ---- Input queue length ----------------------------------------------------------
    // The most input reports the connection keeps for Read before it drops
    // the oldest: 32 unless set, 2 to 512. Set before Connect, the length
    // holds from Connect on; set while connected, at once (a shorter queue
    // keeps its newest reports). Windows: HidD_SetNumInputBuffers and
    // HidD_GetNumInputBuffers on the read handle. Linux: the bound of the
    // handle's own queue, which holds reports where other handles of the
    // process read the same hidraw node (another collection of the device,
    // or another HidDevice on the path); a handle alone on its node reads
    // the node directly, where the kernel keeps 64 reports and drops the
    // newest beyond them. The setter answers false, nothing changed, for a length
    // out of bounds, when the platform refuses, or while a Read on another
    // thread is under way.
    bool SetInputQueueLength(unsigned long reports);
    unsigned long InputQueueLength() const;

    // ---- Device strings ---------------------------------------------------------
    // The device's manufacturer, product and serial number strings as UTF-8,
    // asked of the device at each call on a query handle; empty when the
    // device has none or cannot be asked.
    std::string Manufacturer() const;
    std::string Product() const;
    std::string SerialNumber() const;

    // The report descriptor, asked at each call. On Linux the raw one of the
    // device behind the path; for a "&colNN" path that of the whole device,
    // with all of its top-level collections. On Windows, whose HID stack
    // hands out none, one rebuilt from this collection's preparsed data: a
    // parser makes the same capabilities, link collections and field
    // positions of it, though its items may differ from the device's own
    // (and delimiters' alternative usages are left out). Empty when it
    // cannot be had.
    std::vector<unsigned char> ReportDescriptor() const;

    // Appends the path of every present HID device interface, in the
    // platform's order. True when the enumeration ran to its end. An index
    // the platform fails to enumerate is skipped; false when the device set
    // cannot be had, when an interface's details cannot be had (paths found
    // before stay), or after 64 failed indices in a row.
    static bool DevicePaths(std::vector<std::string>& paths);

    // Read-only views of what construction stored.
    void GetUsageList(HIDP_REPORT_TYPE type, std::vector<const Usage*>& list) const;
    HIDP_CAPS Caps() const;
    unsigned short VendorId() const;
    unsigned short ProductId() const;
    unsigned short Version() const;

    // The bus the device is attached by, as the platform told it at
    // construction. Linux: the kernel's bus of the HID device (a uhid device
    // has the bus its maker gave it; hidport's virtual devices, and uhid's
    // BUS_VIRTUAL, are Virtual). Windows: read from the interface path (a
    // "vid_" hardware ID is USB, the HID and HID-over-GATT service GUIDs
    // Bluetooth); Unknown otherwise, and for a path that names no device.
    enum class Bus { Unknown, Usb, Bluetooth, I2c, Spi, Virtual };
    Bus BusType() const;
    // The USB interface the collection belongs to (Linux: the interface's
    // bInterfaceNumber; Windows: the path's "mi_NN"); -1 off USB or when
    // the platform does not tell it.
    int InterfaceNumber() const;

private:
    // The library's fronts reach the device's platform hold through it.
    friend struct hidport::detail::DeviceAccess;
    const UsageList* ListOf(HIDP_REPORT_TYPE type) const;
    // True when `report` is a report of `type` this device may ask for or
    // send on request (see GetFeature and GetInputReport).
    bool MovesOnRequest(const Report* report, HIDP_REPORT_TYPE type) const;
    void BuildUsageList(HIDP_REPORT_TYPE type, unsigned short buttonCount, unsigned short valueCount, UsageList& list);

    std::string path;
    PHIDP_PREPARSED_DATA preparsedData;  // owned by `resources`
    HIDP_CAPS caps;
    HIDD_ATTRIBUTES attributes;
    UsageList inputUsages;
    UsageList outputUsages;
    UsageList featureUsages;
    // Owns the preparsed data, the descriptors and the device's hold on the
    // platform (its connection), for this object and all its copies.
    std::shared_ptr<hidport::detail::DeviceResources> resources;
};
