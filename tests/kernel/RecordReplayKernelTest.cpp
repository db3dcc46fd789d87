// The tool's record, decode and replay against the real kernel: a uhid
// device fed known reports is recorded (and read live), the recording is
// replayed as a second uhid device and recorded again. Both recordings hold
// the reports fed, at the times fed, and decoding the recording prints what
// the live read printed.
#include "GuestSupport.h"
#include "KernelDescriptors.h"
#include "UhidDevice.h"

#include "Device.h"
#include "Items.h"
#include "RecordReplay.h"
#include "Recording.h"
#include "Tool.h"

#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>

namespace hidport::kerneltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two collections, numbered; no input handler of the kernel opens such a
// device by itself, so the first to open it is the recorder.
const Bytes& kTwoCollections = kVendorAndMouse;

// A vendor collection with one unnumbered report: a signed value and three
// bytes.
const Bytes kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x81,
                           0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x09, 0x21, 0x15,
                           0x00, 0x26, 0xFF, 0x00, 0x95, 0x03, 0x81, 0x02, 0xC0};

constexpr std::uint16_t kVendor = 0x1209;
constexpr int kGapMs = 50;  // between the reports fed
// How far a replayed report's time may stray from the recorded one: the
// guest's scheduling, never a fault of the pacing, which would be off by
// whole gaps.
constexpr std::uint64_t kToleranceUs = 40000;

struct RoundTrip {
    const char* name;
    const Bytes* descriptor;
    std::uint16_t productId;
    std::size_t collections;
    std::vector<Bytes> reports;  // as the device sends them
};

// The collection paths of the one hidraw node of the device with these IDs,
// once the enumeration lists all `collections` of them.
std::vector<std::string> CollectionPaths(std::uint16_t productId, std::size_t collections) {
    std::vector<std::string> paths;
    WaitUntil([&] {
        const std::vector<std::string> nodes = HidrawNodes(kVendor, productId);
        if (nodes.size() != 1) return false;
        paths = tool::CollectionPathsOf("/dev/" + nodes.front());
        return paths.size() == collections && (collections > 1 || paths.front() == "/dev/" + nodes.front());
    });
    return paths;
}

// Records `paths` until `count` reports; `connected` counts the readers that
// are ready to read.
// Its text, and the recording read back.
std::pair<std::string, recording::Recording> Record(const std::vector<std::string>& paths, std::size_t count,
                                                    std::atomic<std::size_t>& connected) {
    tool::ReadOptions options;
    options.count = count;
    options.waitMs = 10000;  // bounds a fault only
    options.beforeRead = [&connected](unsigned long read) {
        if (read == 0) ++connected;
    };
    tool::Names names;
    std::ostringstream text;
    try {
        EXPECT_EQ(tool::RecordDevice(paths, options, names, text), count);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "recording " << paths.front() << ": " << e.what();
    }
    return {text.str(), recording::Parse(text.str(), "recording of " + paths.front())};
}

class RecordReplay : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RecordReplay, ARecordingReplaysAsTheSameDevice) {
    const RoundTrip& c = GetParam();
    const std::size_t n = c.reports.size();
    tool::UhidIdentity identity;
    identity.name = "hidport round trip";
    identity.phys = "hidport-round-trip";
    identity.vendorId = kVendor;
    identity.productId = c.productId;
    std::string error;
    auto original = tool::UhidDevice::Create(*c.descriptor, identity, error);
    ASSERT_NE(original, nullptr) << error;
    ASSERT_TRUE(original->WaitStarted(kSettleMs));
    const std::vector<std::string> paths = CollectionPaths(c.productId, c.collections);
    ASSERT_EQ(paths.size(), c.collections);

    // Recorded and read live at once, every reader connected before the
    // first report.
    std::atomic<std::size_t> connected{0};
    auto recorder = std::async(std::launch::async, [&] { return Record(paths, n, connected); });
    tool::Names names;
    std::ostringstream live;
    auto reading = std::async(std::launch::async, [&] {
        tool::ReadOptions options;
        options.count = n;
        options.json = true;
        options.waitMs = 10000;
        options.beforeRead = [&connected](unsigned long read) {
            if (read == 0) ++connected;
        };
        try {
            if (paths.size() == 1) {
                auto device = tool::OpenDevice(paths.front());
                tool::ReadReports(*device, options, names, live);
            } else {
                tool::ReadCollections(paths, options, names, live);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "reading " << paths.front() << ": " << e.what();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return connected == 2 * paths.size(); })) << connected << " readers";
    for (const Bytes& report : c.reports) {
        ASSERT_TRUE(original->Input(report));
        std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    }
    const auto recorded = recorder.get();
    const std::string& firstText = recorded.first;
    const recording::Recording& first = recorded.second;
    reading.get();

    EXPECT_EQ(first.device.name, identity.name);
    EXPECT_EQ(first.device.bus, 3u);
    EXPECT_EQ(first.device.vendorId, kVendor);
    EXPECT_EQ(first.device.productId, c.productId);
    EXPECT_EQ(first.device.physicalPath, identity.phys);
    EXPECT_EQ(first.device.descriptor, *c.descriptor);
    ASSERT_EQ(first.events.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(first.events[i].report, c.reports[i]) << "event " << i;
        // Fed kGapMs apart, timed when read: late by scheduling only, and
        // the first as late as the others.
        EXPECT_GE(first.events[i].microseconds + kToleranceUs, i * kGapMs * 1000) << "event " << i;
        EXPECT_LE(first.events[i].microseconds, i * kGapMs * 1000 + kToleranceUs * (i + 1)) << "event " << i;
    }

    // decode of the recording prints what read printed on the device.
    std::ostringstream decoded;
    tool::PlayOptions atOnce;
    atOnce.timed = false;
    tool::DecodeRecording(*tool::RecordingSource::FromText(firstText, "recording"), atOnce, true, names, decoded);
    EXPECT_EQ(decoded.str(), live.str());

    // The replay, once the original is gone (it has the same IDs).
    ASSERT_TRUE(original->Destroy());
    ASSERT_TRUE(WaitUntil([&] { return HidrawNodes(kVendor, c.productId).empty(); }));
    std::ostringstream said;
    std::atomic<bool> stop{false};
    tool::PlayOptions options;
    options.stop = &stop;
    auto replaying = std::async(std::launch::async, [&] {
        tool::ReplayThroughUhid(*tool::RecordingSource::FromText(firstText, "recording"), options, said);
    });
    const std::vector<std::string> replayed = CollectionPaths(c.productId, c.collections);
    ASSERT_EQ(replayed.size(), c.collections);
    // The replay starts when the recorder holds the device open; its looks
    // at the device before (strings, descriptor) do not start it.
    std::atomic<std::size_t> ignored{0};
    const recording::Recording second = Record(replayed, n, ignored).second;
    if (replaying.wait_for(std::chrono::seconds(10)) != std::future_status::ready) stop = true;
    replaying.get();

    const std::string node = replayed.front().substr(0, replayed.front().rfind("&col"));
    EXPECT_EQ(said.str(), "replaying 'hidport round trip' as " + node +
                              "; the events start when a program holds it open (Ctrl-C ends)\nreplayed " +
                              std::to_string(n) + " events\n");
    EXPECT_EQ(second.device.name, first.device.name);
    EXPECT_EQ(second.device.bus, first.device.bus);
    EXPECT_EQ(second.device.vendorId, first.device.vendorId);
    EXPECT_EQ(second.device.productId, first.device.productId);
    EXPECT_EQ(second.device.descriptor, first.device.descriptor);
    ASSERT_EQ(second.events.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(second.events[i].report, first.events[i].report) << "event " << i;
        const auto a = first.events[i].microseconds, b = second.events[i].microseconds;
        EXPECT_LE(a > b ? a - b : b - a, kToleranceUs) << "event " << i << ": " << a << " vs " << b << " us";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordReplay,
    ::testing::Values(RoundTrip{"TwoCollections",
                                &kTwoCollections,
                                0x0101,
                                2,
                                {{0x01, 0x2A}, {0x02, 0x81}, {0x02, 0x00}, {0x01, 0xFF}, {0x02, 0x7E}}},
                      RoundTrip{"Unnumbered",
                                &kUnnumbered,
                                0x0102,
                                1,
                                {{0xFF, 0x01, 0x02, 0x03}, {0x81, 0x00, 0x00, 0x00}, {0x7F, 0xAA, 0xBB, 0xCC}}}),
    [](const auto& row) { return std::string(row.param.name); });

// A device whose name holds lines that look like the uevent's other keys is
// recorded with its own IDs and physical path, and its whole name, which
// the recording keeps on one line.
TEST(RecordHeader, ANameWithLinesOfOtherKeysChangesNoOtherField) {
    tool::UhidIdentity identity;
    identity.name = "Evil Pad\nHID_UNIQ=00:11:22:33:44:55\nHID_ID=0003:00000001:00000001\nHID_PHYS=fake";
    identity.phys = "hidport-evil-pad";
    identity.uniq = "real-serial-1";
    identity.bus = 0x05;  // BUS_BLUETOOTH
    identity.vendorId = kVendor;
    identity.productId = 0x00E1;
    std::string error;
    auto pad = tool::UhidDevice::Create(kUnnumbered, identity, error);
    ASSERT_NE(pad, nullptr) << error;
    ASSERT_TRUE(pad->WaitStarted(kSettleMs));
    const std::vector<std::string> paths = CollectionPaths(identity.productId, 1);
    ASSERT_EQ(paths.size(), 1u);
    const tool::RecordingHeader header = tool::RecordingHeaderOf(paths[0], HidDevice(paths[0]));
    EXPECT_EQ(header.name, identity.name);
    EXPECT_EQ(header.physicalPath, identity.phys);
    EXPECT_EQ(header.bus, 0x05u);
    EXPECT_EQ(header.vendorId, kVendor);
    EXPECT_EQ(header.productId, identity.productId);

    std::ostringstream text;
    tool::WriteRecordingHeader(header, text);
    const recording::Device again = recording::Parse(text.str(), "header").device;
    EXPECT_EQ(again.name, "Evil Pad HID_UNIQ=00:11:22:33:44:55 HID_ID=0003:00000001:00000001 HID_PHYS=fake");
    EXPECT_EQ(again.physicalPath, identity.phys);
    EXPECT_EQ(again.vendorId, kVendor);
    EXPECT_EQ(again.productId, identity.productId);
    EXPECT_EQ(again.descriptor, kUnnumbered);
}

// describe --descriptor of a hidraw node reads the node's report descriptor
// (as hid-decode does), not the node's input reports as file bytes.
TEST(DescribeDescriptor, OfAHidrawNodeReadsItsDescriptor) {
    tool::UhidIdentity identity;
    identity.name = "hidport describe";
    identity.phys = "hidport-describe-node";
    identity.vendorId = kVendor;
    identity.productId = 0x00E2;
    std::string error;
    auto device = tool::UhidDevice::Create(kTwoCollections, identity, error);
    ASSERT_NE(device, nullptr) << error;
    ASSERT_TRUE(device->WaitStarted(kSettleMs));
    const std::vector<std::string> paths = CollectionPaths(identity.productId, 2);
    ASSERT_EQ(paths.size(), 2u);
    const std::string node = paths[0].substr(0, paths[0].rfind("&col"));
    std::ostringstream fromNode, fromBytes, err;
    auto described = std::async(std::launch::async, [&] {
        return tool::Run({"describe", "--descriptor", node, "--items"}, fromNode, err);
    });
    ASSERT_EQ(described.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "it blocks";
    EXPECT_EQ(described.get(), 0) << err.str();
    tool::Names names;
    tool::PrintItems(kTwoCollections, names, fromBytes);
    EXPECT_EQ(fromNode.str(), fromBytes.str());
}

}  // namespace
}  // namespace hidport::kerneltest
