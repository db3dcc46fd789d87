#include "RecordReplay.h"

#include "Device.h"
#include "Internals.h"
#include "Items.h"
#include "Transfer.h"
#ifdef __linux__
#include "Uhid.h"

#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace hidport::tool {
namespace {

using Clock = std::chrono::steady_clock;

// After its last event a replayed device stays until no program holds it
// open, at most this long: its readers get the last reports before it goes.
constexpr int kLingerMs = 1000;
// How long a program must hold a replayed device open before its events
// start.
constexpr int kHeldOpenMs = 250;

// Waits for each event's time, scaled by the speed, counted from the start
// of the pass.
class Pacer {
public:
    explicit Pacer(const PlayOptions& playOptions) : options(playOptions) {}

    void Restart() { start = Clock::now(); }
    bool Stopped() const { return options.stop != nullptr && options.stop->load(); }

    // False when stopped first.
    bool WaitFor(std::uint64_t microseconds) const {
        if (!options.timed) return !Stopped();
        const auto due = start + std::chrono::microseconds(
                                     static_cast<long long>(static_cast<double>(microseconds) / options.speed));
        while (!Stopped()) {
            const auto now = Clock::now();
            if (now >= due) return true;
            // A signal handler cannot notify; the stop flag is polled.
            std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(20)));
        }
        return false;
    }

private:
    const PlayOptions& options;
    Clock::time_point start = Clock::now();
};

// Plays every event through `feed` (the event and its place in the
// recording), pass after pass when looping, until the end or a stop.
template <class Feed>
void Play(const Recording& recording, const PlayOptions& options, Feed feed) {
    Pacer pacer(options);
    do {
        pacer.Restart();
        for (const RecordedEvent& event : recording.events) {
            if (!pacer.WaitFor(event.microseconds)) return;
            feed(event);
        }
    } while (options.loop && !recording.events.empty() && !pacer.Stopped());
}

#ifdef __linux__
// The whole of a uevent file; empty when it cannot be read.
std::string ReadUeventText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The kernel's view of a hidraw node, from its HID device's uevent
// (HID_ID=0003:0000046D:0000C52B, HID_NAME=..., HID_PHYS=...); false for a
// path that is no hidraw node (an in-process virtual device).
bool ReadUevent(const std::string& node, Recording& recording) {
    const std::string name = std::filesystem::path(node).filename().string();
    if (name.compare(0, 6, "hidraw") != 0) return false;
    const KernelUevent uevent = ParseKernelUevent(ReadUeventText("/sys/class/hidraw/" + name + "/device/uevent"));
    if (!uevent.hasIds) return false;
    recording.bus = uevent.bus;
    recording.vendorId = uevent.vendorId;
    recording.productId = uevent.productId;
    recording.name = uevent.name;
    recording.physicalPath = uevent.physicalPath;
    return true;
}

// The hidraw node of the HID device whose physical path is `phys`, or "".
std::string HidrawNodeWithPhys(const std::string& phys) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
        const std::string text = ReadUeventText((entry.path() / "device" / "uevent").string());
        if (ParseKernelUevent(text).physicalPath == phys) return "/dev/" + entry.path().filename().string();
    }
    return "";
}
#endif

}  // namespace

Recording RecordingHeaderOf(const std::string& path, const HidDevice& device) {
#ifdef _WIN32
    (void)device;
    throw Failure(path +
                  ": a device's report descriptor can be had in the Linux build only (the Windows "
                  "HID stack does not hand it out)");
#else
    Recording header;
    const std::string node = path.substr(0, path.rfind("&col"));
    header.descriptor = device.ReportDescriptor();
    if (header.descriptor.empty()) throw Failure(path + ": cannot read the report descriptor");
#ifdef __linux__
    if (ReadUevent(node, header)) return header;
#endif
    // Not a kernel device: what the library knows of it.
    const std::string manufacturer = device.Manufacturer(), product = device.Product();
    header.name = manufacturer.empty() ? product : product.empty() ? manufacturer : manufacturer + " " + product;
    header.vendorId = static_cast<std::uint16_t>(device.VendorId());
    header.productId = static_cast<std::uint16_t>(device.ProductId());
    return header;
#endif
}

EventWriter::EventWriter(const Bytes& descriptor, std::ostream& output)
    : out(output), numbered(NumbersReports(descriptor)), lengths(InputReportLengths(descriptor)) {}

void EventWriter::Write(const HidDevice::Report& report) {
    const auto now = Clock::now();
    if (!started) first = now;
    started = true;
    const unsigned char* bytes = report.Bytes();
    const std::size_t length = report.Length();
    if (length == 0) return;
    // The library's byte 0 is the report ID, 0 for an unnumbered report,
    // which the wire does not carry.
    const std::size_t from = numbered ? 0 : 1;
    const auto own = lengths.find(numbered ? bytes[0] : 0);
    const std::size_t end = own == lengths.end() ? length : std::min(length, from + own->second);
    const Bytes wire(bytes + std::min(from, end), bytes + end);
    WriteRecordedEvent(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - first).count()), wire,
        out);
    ++written;
}

void DecodeRecording(const Recording& recording, const Locator& where, const PlayOptions& options, bool json,
                     Names& names, std::ostream& out) {
    CheckRecording(recording, where);
    const ParsedDescriptor parsed(recording.descriptor);
    std::map<std::uint8_t, std::size_t> owner;  // report ID -> the collection that reads it
    for (std::size_t i = 0; i < parsed.Collections(); ++i)
        for (const Usage* u : parsed.InputUsages(i)) owner.emplace(static_cast<std::uint8_t>(u->ReportId()), i);
    const bool numbered = NumbersReports(recording.descriptor);
    // Every event has a reader before the first is played.
    for (const RecordedEvent& event : recording.events)
        if (owner.count(numbered ? event.report[0] : 0) == 0)
            throw Failure(where(event.line) + ": input report " + std::to_string(numbered ? event.report[0] : 0) +
                          " has no field to decode");
    unsigned long number = 0;
    Play(recording, options, [&](const RecordedEvent& event) {
        const std::size_t reader = owner.at(numbered ? event.report[0] : 0);
        // Collections are named as the paths of a node of several are.
        char name[8] = "";
        if (parsed.Collections() > 1) std::snprintf(name, sizeof name, "col%02zu", reader + 1);
        PrintInputReport(*parsed.InputReport(reader, event.report, numbered), ++number, name, json, names, out);
        out.flush();
    });
}

std::string UhidOpenProblem(int error) {
    const std::string also = "; or use `hidport replay --virtual`, which needs no rights";
    switch (error) {
        case EACCES:
        case EPERM:
            return "cannot open /dev/uhid: permission denied; run the replay as root (it makes a device "
                   "every program sees)" +
                   also;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "cannot open /dev/uhid: the uhid module is not loaded; load it with `sudo modprobe uhid`" + also;
        default: return std::string("cannot open /dev/uhid: ") + std::strerror(error) + also;
    }
}

void ReplayThroughUhid(const Recording& recording, const Locator& where, const PlayOptions& options,
                       std::ostream& out) {
    CheckRecording(recording, where);
#ifndef __linux__
    (void)options;
    (void)out;
    throw Failure(
        "replay makes a device through /dev/uhid, which needs the Linux build; "
        "`hidport replay --virtual` plays it into an in-process device instead");
#else
    UhidIdentity identity;
    identity.name = recording.name.empty() ? "hidport replay" : recording.name;
    // A physical path of its own, to find its hidraw node by.
    identity.phys = "hidport-replay-" + std::to_string(::getpid());
    identity.bus = static_cast<std::uint16_t>(recording.bus != 0 ? recording.bus : 0x06);  // BUS_VIRTUAL
    identity.vendorId = recording.vendorId;
    identity.productId = recording.productId;
    std::string error;
    int openError = 0;
    auto device = UhidDevice::Create(recording.descriptor, identity, error, &openError);
    if (!device) throw Failure(openError != 0 ? UhidOpenProblem(openError) : "/dev/uhid: " + error);
    constexpr int kStartMs = 5000;
    if (!device->WaitStarted(kStartMs))
        throw Failure("/dev/uhid: the kernel did not start the device within " + std::to_string(kStartMs) + " ms");
    std::string node;
    for (int tries = 0; node.empty() && tries < 100; ++tries) {
        node = HidrawNodeWithPhys(identity.phys);
        if (node.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out << "replaying " << recording.events.size() << " events of '" << identity.name << "' as "
        << (node.empty() ? std::string("a uhid device") : node)
        << "; they start when a program holds it open (Ctrl-C ends)\n";
    out.flush();
    Pacer waiting(options);
    // A program that opens the device only to look at it (its strings, its
    // descriptor) closes it again at once; the events start once a program
    // has held it open a while, as a reader does.
    for (bool held = false; !held;) {
        while (!device->WaitOpen(true, 20))
            if (waiting.Stopped()) return;
        const auto opened = Clock::now();
        held = true;
        while (held && Clock::now() - opened < std::chrono::milliseconds(kHeldOpenMs)) {
            if (waiting.Stopped()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held = device->WaitOpen(true, 0);
        }
    }
    unsigned long played = 0;
    Play(recording, options, [&](const RecordedEvent& event) {
        if (!device->Input(event.report))
            throw Failure(where(event.line) + ": uhid refused the event: " + std::strerror(errno));
        ++played;
    });
    // The readers get the last reports before the device goes.
    device->WaitOpen(false, kLingerMs);
    out << "replayed " << played << " events\n";
#endif
}

}  // namespace hidport::tool
