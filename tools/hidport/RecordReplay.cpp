#include "RecordReplay.h"

#include "Device.h"
#include "Internals.h"
#include "Items.h"
#include "Output.h"
#include "ToolPlatform.h"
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
        // A slow speed and a late event make a wait beyond the clock's
        // range: ~30 years is as good as forever.
        const double wait = std::min(static_cast<double>(microseconds) / options.speed, 1e15);
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(wait));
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

// Plays every event of `source` through `feed`, pass after pass when
// looping, until the end or a stop.
template <class Feed>
void Play(RecordingSource& source, const PlayOptions& options, Feed feed) {
    Pacer pacer(options);
    RecordedEvent event;
    for (bool first = true;; first = false) {
        if (!first) source.Restart();
        pacer.Restart();
        bool any = false;
        while (source.Reader().Next(event)) {
            any = true;
            if (!pacer.WaitFor(event.microseconds)) return;
            feed(event);
        }
        source.CheckRead();
        if (!options.loop || !any || pacer.Stopped()) return;
    }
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
bool ReadUevent(const std::string& node, RecordingHeader& recording) {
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
#else
bool ReadUevent(const std::string&, RecordingHeader&) { return false; }
#endif

}  // namespace

RecordingHeader RecordingHeaderOf(const std::string& path, const HidDevice& device) {
    RecordingHeader header;
    if (!DeviceDescriptorsAvailable()) throw Failure(path + ": " + kNoDeviceDescriptors);
    const std::string node = path.substr(0, path.rfind("&col"));
    header.descriptor = device.ReportDescriptor();
    if (header.descriptor.empty()) throw Failure(path + ": cannot read the report descriptor");
    if (ReadUevent(node, header)) return header;
    // Not a kernel device: what the library knows of it.
    const std::string manufacturer = device.Manufacturer(), product = device.Product();
    header.name = manufacturer.empty() ? product : product.empty() ? manufacturer : manufacturer + " " + product;
    header.vendorId = static_cast<std::uint16_t>(device.VendorId());
    header.productId = static_cast<std::uint16_t>(device.ProductId());
    return header;
}

EventWriter::EventWriter(const RecordingHeader& header, Names& nameTable, std::ostream& output)
    : out(output),
      names(nameTable),
      inputs(header.descriptor),
      parsed(header.descriptor),
      lengths(InputReportLengths(header.descriptor)) {}

void EventWriter::Write(const HidDevice::Report& report) {
    const auto now = Clock::now();
    if (!started) first = now;
    started = true;
    const unsigned char* bytes = report.Bytes();
    const std::size_t length = report.Length();
    if (length == 0) return;
    // The library's byte 0 is the report ID, 0 for an unnumbered report,
    // which the wire does not carry.
    const bool numbered = inputs.Numbered();
    const std::size_t from = numbered ? 0 : 1;
    const auto own = lengths.find(numbered ? bytes[0] : 0);
    const std::size_t end = own == lengths.end() ? length : std::min(length, from + own->second);
    const Bytes wire(bytes + std::min(from, end), bytes + end);
    // The report decoded as a # line above it, as hid-recorder writes them.
    const int collection = inputs.CollectionOf(report.ReportId());
    if (collection >= 0)
        out << "# " << ReportText(parsed.Input(static_cast<std::size_t>(collection), wire, numbered), names) << '\n';
    WriteRecordedEvent(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - first).count()), wire,
        out);
    ++written;
}

namespace {

// Prints events decoded by their devices' descriptors, each device's
// parsed once.
class EventPrinter {
public:
    EventPrinter(const PlayOptions& playOptions, bool asJson, Names& nameTable, std::ostream& output)
        : options(playOptions), json(asJson), names(nameTable), out(output) {}

    // `devices` shown: when more than one, each line names its device.
    void Print(const recording::Device& device, std::size_t index, std::size_t devices, const RecordedEvent& event) {
        if (parsed.size() <= index) parsed.resize(index + 1);
        if (!parsed[index]) parsed[index] = std::make_unique<ParsedDescriptor>(device.descriptor);
        const int collection = device.inputs.CollectionOf(device.inputs.IdOf(event.report));
        // Collections are named as the paths of a node of several are.
        char name[8] = "";
        if (parsed[index]->Collections() > 1) std::snprintf(name, sizeof name, "col%02d", collection + 1);
        ReportDetail detail{event.microseconds, &event.report};
        PrintInputReport(
            parsed[index]->Input(static_cast<std::size_t>(collection), event.report, device.inputs.Numbered()),
            ++number, name, json, names, out, options.detail ? &detail : nullptr,
            devices > 1 ? static_cast<int>(device.number) : -1);
        // A timed play shows each report in its time; an untimed one is
        // written in large blocks.
        if (options.timed) out.flush();
        CheckOutput(out);
    }

private:
    const PlayOptions& options;
    bool json;
    Names& names;
    std::ostream& out;
    std::vector<std::unique_ptr<ParsedDescriptor>> parsed;
    unsigned long number = 0;
};

}  // namespace

void DecodeRecording(RecordingSource& source, const PlayOptions& options, bool json, Names& names, std::ostream& out) {
    EventPrinter printer(options, json, names, out);
    const std::size_t devices = source.Reader().Header().size();
    Play(source, options, [&](const RecordedEvent& event) {
        const auto& all = source.Reader().Devices();
        printer.Print(all[event.device], event.device, std::max(devices, all.size()), event);
    });
}

void DecodeReports(const Bytes& descriptor, const std::string& descriptorName, const std::vector<Bytes>& reports,
                   const PlayOptions& options, bool json, Names& names, std::ostream& out) {
    recording::Device device;
    device.descriptor = descriptor;
    try {
        device.inputs = recording::InputReports(descriptor);
    } catch (const std::invalid_argument& e) {
        throw Failure(descriptorName + ": " + e.what());
    }
    // Every report is checked before the first is printed.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const std::string problem = device.inputs.Check(reports[i]);
        if (!problem.empty()) throw Failure("HEX report " + std::to_string(i + 1) + ": " + problem);
    }
    EventPrinter printer(options, json, names, out);
    RecordedEvent event;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        event.report = reports[i];
        event.line = i + 1;
        printer.Print(device, 0, 1, event);
    }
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

#ifndef __linux__
void ReplayThroughUhid(RecordingSource&, const PlayOptions&, std::ostream&) { throw Failure(kNoUhid); }
#else
void ReplayThroughUhid(RecordingSource& source, const PlayOptions& options, std::ostream& out) {
    const std::vector<recording::Device> devices = source.Reader().Header();
    // One uhid device per device of the recording, each with a physical path
    // of its own to find its hidraw node by.
    std::vector<std::unique_ptr<UhidDevice>> made;
    for (const recording::Device& recorded : devices) {
        UhidIdentity identity;
        identity.name = recorded.name.empty() ? "hidport replay" : recorded.name;
        identity.phys = "hidport-replay-" + std::to_string(::getpid()) + "-" + std::to_string(recorded.number);
        identity.bus = static_cast<std::uint16_t>(recorded.bus != 0 ? recorded.bus : 0x06);  // BUS_VIRTUAL
        identity.vendorId = recorded.vendorId;
        identity.productId = recorded.productId;
        std::string error;
        int openError = 0;
        auto device = UhidDevice::Create(recorded.descriptor, identity, error, &openError);
        if (!device) throw Failure(openError != 0 ? UhidOpenProblem(openError) : "/dev/uhid: " + error);
        constexpr int kStartMs = 5000;
        if (!device->WaitStarted(kStartMs))
            throw Failure("/dev/uhid: the kernel did not start the device within " + std::to_string(kStartMs) + " ms");
        std::string node;
        for (int tries = 0; node.empty() && tries < 100; ++tries) {
            node = HidrawNodeWithPhys(identity.phys);
            if (node.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        out << "replaying '" << identity.name << "' as " << (node.empty() ? std::string("a uhid device") : node)
            << "; the events start when a program holds it open (Ctrl-C ends)\n";
        made.push_back(std::move(device));
    }
    out.flush();
    Pacer waiting(options);
    // A program that opens a device only to look at it (its strings, its
    // descriptor) closes it again at once; the events start once a program
    // has held one open a while, as a reader does.
    for (bool held = false; !held;) {
        UhidDevice* opened = nullptr;
        while (opened == nullptr) {
            for (auto& device : made)
                if (opened == nullptr && device->WaitOpen(true, 0)) opened = device.get();
            if (opened == nullptr) {
                if (waiting.Stopped()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        const auto since = Clock::now();
        held = true;
        while (held && Clock::now() - since < std::chrono::milliseconds(kHeldOpenMs)) {
            if (waiting.Stopped()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held = opened->WaitOpen(true, 0);
        }
    }
    unsigned long played = 0;
    Play(source, options, [&](const RecordedEvent& event) {
        if (event.device >= made.size())
            throw Failure(source.Name() + ":" + std::to_string(event.line) +
                          ": an event of a device announced after the first event; replay needs every device's "
                          "header first");
        if (!made[event.device]->Input(event.report))
            throw Failure(source.Name() + ":" + std::to_string(event.line) +
                          ": uhid refused the event: " + std::strerror(errno));
        ++played;
    });
    // The readers get the last reports before the devices go.
    for (auto& device : made) device->WaitOpen(false, kLingerMs);
    out << "replayed " << played << " events\n";
}
#endif

}  // namespace hidport::tool
