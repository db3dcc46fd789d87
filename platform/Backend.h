// The platform backend: every call the device model (hid/) makes of the
// platform, about ten entries. One implementation per platform is linked in
// (platform/windows/Backend.cpp: the Windows HID stack's calls; on Linux the
// same calls over platform/linux's hidraw layer); hid/ includes this header
// alone and has no platform conditional.
//
// Each entry says what it does, whether it blocks, which thread may call it
// and what it answers on failure. "Any thread" means any thread, also beside
// another entry on the same device, unless the entry says otherwise. No entry
// throws but for allocation failures of the standard containers; none starts
// a thread.
#pragma once

#include "InterfaceMonitor.h"
#include "WinTypes.h"

#include "Parser.h"

#include <memory>
#include <string>
#include <vector>

namespace hidport::backend {

// The bus a device is on, where the platform tells it.
enum class BusType { Unknown, Usb, Bluetooth, I2c, Spi, Virtual };

// What the platform tells of an interface once, when a HidDevice is made.
struct Description {
    // The HID class library answered for the path; a path it does not
    // answer for (a plain file, a pipe) never connects.
    bool answersAsHid = false;
    HIDD_ATTRIBUTES attributes{};  // zero unless answersAsHid
    HIDP_CAPS caps{};              // the parser's answer for `preparsed`; zero without
    // The collection's preparsed data, the caller's until FreePreparsed;
    // null when it cannot be had.
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    BusType bus = BusType::Unknown;
    int interfaceNumber = -1;  // the USB interface; -1 when unknown or not USB
};

// One HidDevice's hold on the platform, shared by its copies: made by
// Attach, it holds the connection while there is one. Defined by each
// backend.
struct Device;

// The most input reports a collection handle's queue may be set to hold, and
// the least; 32 when the handle opens (as Windows' HID class driver).
constexpr unsigned long kMinInputQueue = 2;
constexpr unsigned long kMaxInputQueue = 512;
constexpr unsigned long kDefaultInputQueue = 32;

// ---- 1. List --------------------------------------------------------------
// Appends the path of every present HID interface (one per top-level
// collection) in the platform's order. Blocks only for the platform's device
// lists (no device I/O). Any thread. True when the list ran to its end; false
// when it cannot be had at all, when an interface's details cannot be had
// (the paths found before stay), or after 64 failed indices in a row (an
// index that fails alone is skipped).
bool ListInterfaces(std::vector<std::string>& paths);

// ---- 2. Open for query --------------------------------------------------------
// Describes the interface from a handle opened for queries only (no read or
// write access, so it works on devices the system keeps to itself), closed
// before it returns. A path that names no interface gives a Description of
// zeros. True when the interface answered for its attributes, preparsed
// data and capabilities. Blocks for the platform's queries (Linux: sysfs;
// Windows: the HID class driver). Any thread.
bool Describe(const std::string& path, Description& description);
// Makes the device's hold for `path` (Windows: its two events; Linux: the
// parse of the path's node, which holds no file descriptor), then Describe.
// Never null. Blocks and may be called as Describe.
std::unique_ptr<Device, void (*)(Device*)> Attach(const std::string& path, Description& description);
// Frees preparsed data Attach handed out; null is ignored. Any thread.
void FreePreparsed(PHIDP_PREPARSED_DATA preparsed);

// The device's strings, asked afresh on a query handle, UTF-8; empty when
// the device has none or cannot be asked. Blocks until the device answers
// (Windows asks the device; Linux reads the sysfs files that hold the one
// string, and checks no collection suffix: the device model asks only for
// paths that answered as HID). Any thread.
enum class StringKind { Manufacturer, Product, SerialNumber };
std::string String(const std::string& path, StringKind kind);

// The report descriptor behind `path`: on Linux the whole device's, read
// from the kernel; on Windows, whose HID stack hands out none, the
// collection's, rebuilt from `preparsed`. False when it cannot be had.
// Blocks as String. Any thread.
bool ReportDescriptor(const std::string& path, PHIDP_PREPARSED_DATA preparsed, std::vector<unsigned char>& descriptor);

// ---- 3. Connect -------------------------------------------------------------
// Opens the device's connection: its way to read input reports and to write
// output reports (Windows: an overlapped read handle and an overlapped write
// handle), to the interface Attach described (Linux: the node alone is
// opened, no query again; false when it no longer presents the descriptor
// Attach parsed, another device having its number). True when it is open,
// also when it already was. When only part of
// it opens, that part is closed again before the answer false. Does not
// block on the device. Not beside another Connect or a Disconnect of the
// same device (the device model serialises them); beside Read and Write.
bool Connect(Device& device, const std::string& path);

// ---- 4. Wake and disconnect -------------------------------------------------
// Closes the connection and wakes a Read or Write blocked on it in another
// thread at once; that call then ends (with false unless its transfer had
// already completed) and lets go of what it used. Never blocks. Any thread,
// any number of times, in any state.
void Disconnect(Device& device);

// ---- 5. Read ------------------------------------------------------------------
// One input report into `buffer` (`length` bytes, the collection's input
// length; byte 0 the report ID, 0 when unnumbered), waiting at most
// `timeout` ms for it (-1: no limit). True, with its byte count in
// `transferred`, when a report was read, also one that completed just as
// the time ran out or Disconnect came. False when not connected, when the
// time ran out, when Disconnect woke it, or when the platform failed the
// read; an abandoned read is cancelled before it returns, so no report is
// lost to it and no I/O is left on `buffer`. At most one Read at a time per
// device (another meanwhile answers false at once); beside Write.
bool Read(Device& device, unsigned char* buffer, DWORD length, int timeout, DWORD& transferred);

// ---- 6. Write -----------------------------------------------------------------
// Writes one output report (byte 0 the report ID, 0 when unnumbered),
// waiting at most `timeout` ms (-1: no limit); a write not done in time is
// cancelled before the answer false, so false means the device did not get
// it. Linux: the kernel's write to a USB device cannot be cancelled, and
// waits for the device up to the USB core's own limit of 5 s, however short
// `timeout` is; other buses and virtual devices take the report at once.
// At most one Write at a time per device (another meanwhile answers false);
// beside Read.
bool Write(Device& device, const unsigned char* report, DWORD length, int timeout, DWORD& transferred);

// ---- 7. Input queue length ------------------------------------------------------
// The most input reports the connection's queue holds before it drops the
// oldest, kMinInputQueue to kMaxInputQueue (Windows: HidD_SetNumInputBuffers
// and HidD_GetNumInputBuffers on the read handle). Set while not connected,
// the length applies from the next Connect. False (nothing changed) for a
// length out of bounds, when the platform refuses, or while a Read on
// another thread holds the connection. Never blocks on the device. Any
// thread.
bool SetInputQueueLength(Device& device, unsigned long reports);
unsigned long InputQueueLength(Device& device);

// ---- 8. Feature and input reports on request ---------------------------------------
// Synchronous report requests on a handle of their own, opened for the one
// call with read and write access (or, where the system holds the device, as
// Windows does keyboards and mice, for queries only) and closed before they
// return; so they need no connection and may run beside Read and Write on
// any thread. `buffer` is `length` bytes, byte 0 the report ID (0 when
// unnumbered); a get fills it with the device's answer, zero-filled past a
// shorter one. Each blocks until the device answers or the platform gives
// up on it (Linux: the USB core's 5 s). False when the device does not
// answer or refuses, or the platform cannot carry the length (Linux: 16,383
// bytes at most, hidraw's ioctl size field).
bool GetFeature(const std::string& path, unsigned char* buffer, DWORD length);
bool SetFeature(const std::string& path, const unsigned char* buffer, DWORD length);
bool GetInputReport(const std::string& path, unsigned char* buffer, DWORD length);

// ---- 9. Interface monitor -------------------------------------------------------
// OpenInterfaceMonitor (InterfaceMonitor.h): the platform's notifications of
// interface arrivals and removals for HidWatcher.
using platform::InterfaceChange;
using platform::InterfaceMonitor;
using platform::OpenInterfaceMonitor;

}  // namespace hidport::backend
