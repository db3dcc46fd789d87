// The public virtual device, through the installed headers alone: a test's
// device read, written and unplugged through HidDevice, and devices made
// from recordings, their reports played in order and in time.
#include <hidport/HidDevice.h>
#include <hidport/testing/VirtualDevice.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hidport::testing::VirtualDevice;
using Bytes = std::vector<unsigned char>;

// A game pad with numbered reports.
// Input 1: buttons 1-8, X and Y (-127..127, 8 bits each): 4 bytes.
// Output 2: FF00:01 (0..255): 2 bytes. Feature 3: FF00:02 (0..255): 2 bytes.
const Bytes kPad = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x01,              // Game pad, report 1
                    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,  //   buttons 1-8
                    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //
                    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,  //   X, Y
                    0x75, 0x08, 0x95, 0x02, 0x81, 0x02,                          //
                    0x85, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x15, 0x00,        //   report 2: FF00:01
                    0x26, 0xFF, 0x00, 0x95, 0x01, 0x91, 0x02,                    //
                    0x85, 0x03, 0x09, 0x02, 0xB1, 0x02,                          //   report 3: FF00:02
                    0xC0};

// Unnumbered: input buttons 1-8 (1 byte), output FF00:01 (1 byte).
const Bytes kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                    // Vendor collection
                           0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,  //   buttons 1-8
                           0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //
                           0x06, 0x00, 0xFF, 0x09, 0x01, 0x26, 0xFF, 0x00, 0x75, 0x08,  //   FF00:01
                           0x95, 0x01, 0x91, 0x02, 0xC0};

// One collection, input reports 1 (FF00:01 and FF00:03, a byte each) and 2
// (FF00:02, a byte).
const Bytes kTwoInputReports = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01,
                                0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02,
                                0x81, 0x02, 0x85, 0x02, 0x09, 0x02, 0x95, 0x01, 0x81, 0x02, 0xC0};

// Two top-level collections, one input byte each (IDs 1 and 2).
const Bytes kTwoCollections = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0x15, 0x00,
                               0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF,
                               0x09, 0x02, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x02, 0x81, 0x02, 0xC0};

// The result is only good for comparison with another call. It also counts the entries "." and
// ".." and the descriptor that opendir itself holds, and it is 0 when the directory can't be
// opened.
int OpenFdCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Enumerates afresh on each call, so the answer is for the moment of the call. The path must match
// an enumerated one exactly.
bool Listed(const std::string& path) {
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A button matches on its page alone and the usage argument is then ignored, because the
// descriptors here declare buttons 1-8 as one range. Other usages must match both numbers. The
// list is local but the pointer outlives it, and callers don't delete it. When nothing matches,
// the test is marked failed and the caller gets null.
const Usage* Find(HidDevice& device, HIDP_REPORT_TYPE type, unsigned short page, unsigned short usage) {
    std::vector<const Usage*> list;
    device.GetUsageList(type, list);
    for (const Usage* u : list) {
        if (u->UsagePage() == page && (u->IsButton() || u->GetUsage() == usage)) {
            return u;
        }
    }
    ADD_FAILURE() << "no usage " << page << ":" << usage;
    return nullptr;
}

unsigned long ValueOf(HidDevice& device, const HidDevice::Report& report, HIDP_REPORT_TYPE type, unsigned short page,
                      unsigned short usage) {
    // The start value lies outside the 0..255 that a one-byte field can hold. If GetValue fails
    // and writes nothing, the caller's comparison fails too instead of passing by accident.
    unsigned long value = 0xDEAD;
    EXPECT_TRUE(report.GetValue(Find(device, type, page, usage), value));
    return value;
}

// Passing usage 0 works because Find takes a button entry by its page, here 0x09. Callers compare
// the whole vector, so the order of the button numbers counts as well as the set.
std::vector<unsigned short> ButtonsOf(HidDevice& device, const HidDevice::Report& report) {
    std::vector<unsigned short> on;
    EXPECT_TRUE(report.GetUsages(Find(device, HidP_Input, 0x09, 0), on));
    return on;
}

// The library's reports, byte 0 the report ID.
Bytes BytesOf(const HidDevice::Report& report) { return Bytes(report.Bytes(), report.Bytes() + report.Length()); }

// A device and a HidDevice connected to its first path.
struct Connected {
    // A constructor can't use ASSERT_TRUE, which returns from the function, so a failed Connect is
    // only recorded and the test body still runs. A device without paths makes at(0) throw.
    explicit Connected(const Bytes& descriptor)
        : pad(descriptor, 0x1209, 0x0001, 0x0100), path(pad.Paths().at(0)), device(path) {
        EXPECT_TRUE(device.Connect());
    }
    // The order of these members matters. They are initialised from top to bottom, and path needs
    // pad while device needs path. Destruction runs the other way, so the HidDevice is gone before
    // the virtual device it is connected to.
    VirtualDevice pad;
    std::string path;
    HidDevice device;
};

// Covers the three ways a path can be present or absent: plugged in, unplugged by a call, and gone
// because the object was destroyed. Device one stays plugged in throughout, which shows that
// removing the others leaves its path listed.
TEST(PublicVirtualDevice, PathsAreListedWhilePluggedIn) {
    VirtualDevice one(kPad, 1, 2);
    VirtualDevice two(kTwoCollections, 1, 3);
    ASSERT_EQ(one.Paths().size(), 1u);
    ASSERT_EQ(two.Paths().size(), 2u);
    // The suffix "&col01" is six characters long, hence size() - 6. The device with two top-level
    // collections gets one path for each, numbered from 01 in descriptor order.
    EXPECT_EQ(two.Paths()[0].substr(two.Paths()[0].size() - 6), "&col01");
    EXPECT_EQ(two.Paths()[1].substr(two.Paths()[1].size() - 6), "&col02");
    for (const std::string& path : {one.Paths()[0], two.Paths()[0], two.Paths()[1]}) {
        EXPECT_TRUE(Listed(path)) << path;
    }
    two.Unplug();
    EXPECT_TRUE(Listed(one.Paths()[0]));
    EXPECT_FALSE(Listed(two.Paths()[0]));
    EXPECT_FALSE(Listed(two.Paths()[1]));
    // Declared outside the block so that the copied path outlives the device it came from.
    std::string destroyed;
    {
        VirtualDevice three(kPad, 1, 4);
        destroyed = three.Paths()[0];
        EXPECT_TRUE(Listed(destroyed));
    }
    EXPECT_FALSE(Listed(destroyed));
    EXPECT_TRUE(Listed(one.Paths()[0]));
}

// There is no Connect here: identity, descriptor and capabilities are available as soon as the
// HidDevice is constructed.
TEST(PublicVirtualDevice, HidDeviceSeesItsIdsNameAndDescriptor) {
    VirtualDevice pad(kPad, 0x1209, 0xBEEF, 0x0102, "Test Pad");
    std::string path = pad.Paths().at(0);
    HidDevice device(path);
    EXPECT_EQ(device.VendorId(), 0x1209);
    EXPECT_EQ(device.ProductId(), 0xBEEF);
    EXPECT_EQ(device.Version(), 0x0102);
    EXPECT_EQ(device.Product(), "Test Pad");
    EXPECT_EQ(device.ReportDescriptor(), kPad);
    // The lengths include the report ID byte. Input is the ID, one byte of buttons, X and Y, so 4;
    // output and feature are the ID and one value byte each, so 2.
    EXPECT_EQ(device.Caps().InputReportByteLength, 4);
    EXPECT_EQ(device.Caps().OutputReportByteLength, 2);
    EXPECT_EQ(device.Caps().FeatureReportByteLength, 2);
}

TEST(PublicVirtualDevice, FedReportsAreReadInOrder) {
    Connected c(kPad);
    // Both reports are fed before the first read, so the second has to wait behind the first
    // without replacing it.
    ASSERT_TRUE(c.pad.FeedInput({0x01, 0x05, 0x10, 0xF0}));
    ASSERT_TRUE(c.pad.FeedInput({0x01, 0x80, 0x7F, 0x81}));
    std::unique_ptr<HidDevice::Report> first(c.device.Read(1000));
    std::unique_ptr<HidDevice::Report> second(c.device.Read(1000));
    ASSERT_TRUE(first && second);
    // Buttons are bits counted from the lowest: 0x05 is binary 101, so buttons 1 and 3 are down.
    // In the second report 0x80 sets only the top bit, button 8.
    EXPECT_EQ(ButtonsOf(c.device, *first), (std::vector<unsigned short>{1, 3}));
    EXPECT_EQ(ValueOf(c.device, *first, HidP_Input, 0x01, 0x30), 0x10u);
    // The descriptor gives Y a range of -127..127, yet GetValue yields the field's raw bits: 0xF0
    // comes back as 240, not as -16.
    EXPECT_EQ(ValueOf(c.device, *first, HidP_Input, 0x01, 0x31), 0xF0u);
    EXPECT_EQ(ButtonsOf(c.device, *second), (std::vector<unsigned short>{8}));
    EXPECT_EQ(ValueOf(c.device, *second, HidP_Input, 0x01, 0x30), 0x7Fu);
    // A third read finds nothing within 50 ms, so neither report was delivered twice.
    std::unique_ptr<HidDevice::Report> none(c.device.Read(50));
    EXPECT_FALSE(none);
}

TEST(PublicVirtualDevice, FeedingWakesAReadBlockedInAnotherThread) {
    Connected c(kPad);
    // The launch policy is needed: a deferred task would not start until get(), and wait_for would
    // then report deferred instead of timeout.
    auto read = std::async(std::launch::async, [&] { return c.device.Read(); });
    // Still running after 50 ms means that Read without a timeout did not return early on an empty
    // device. Only then is the report fed.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(c.pad.FeedInput({0x01, 0x02, 0x00, 0x00}));
    std::unique_ptr<HidDevice::Report> report(read.get());
    ASSERT_TRUE(report);
    EXPECT_EQ(ButtonsOf(c.device, *report), (std::vector<unsigned short>{2}));
}

// The HidDevice already exists when the report is fed, so it is Connect, not construction, that
// decides from when reports are received.
TEST(PublicVirtualDevice, AReportFedBeforeConnectIsNotRead) {
    VirtualDevice pad(kPad, 1, 2);
    std::string path = pad.Paths().at(0);
    HidDevice device(path);
    ASSERT_TRUE(pad.FeedInput({0x01, 0x01, 0x00, 0x00}));
    ASSERT_TRUE(device.Connect());
    std::unique_ptr<HidDevice::Report> report(device.Read(50));
    EXPECT_FALSE(report);
}

TEST(PublicVirtualDevice, ReportsOfTheWrongLengthOrIdAreShapedAsHidrawShapesThem) {
    const struct {
        const char* what;
        // A reference, so that the loop can tell by address which descriptor a case uses. It may
        // only be bound to objects that outlive the table, such as the constants above.
        const Bytes& descriptor;
        Bytes fed;
        bool read;
        unsigned long first;  // FF00:01 of a report read of kTwoInputReports
    } cases[] = {
        {"whole", kPad, {0x01, 0x00, 0x22, 0x00}, true, 0},
        {"short, one input report", kPad, {0x01, 0x05}, false, 0},
        {"short, several input reports: zero-filled", kTwoInputReports, {0x01, 0x33}, true, 0x33},
        {"long: cut", kTwoInputReports, {0x01, 0x44, 0x55, 0x66, 0x77}, true, 0x44},
        {"an ID without an input report", kTwoInputReports, {0x09, 0x01, 0x02}, false, 0},
    };
    for (const auto& each : cases) {
        // Each case gets a new device and connection, so a report left over from one case can't be
        // read in the next.
        Connected c(each.descriptor);
        ASSERT_TRUE(c.pad.FeedInput(each.fed)) << each.what;
        std::unique_ptr<HidDevice::Report> report(c.device.Read(200));
        ASSERT_EQ(report != nullptr, each.read) << each.what;
        // Only kTwoInputReports has the input usages FF00:01 and FF00:03. For kPad, Find would
        // fail, so there the check ends with whether a report was read.
        if (report && &each.descriptor == &kTwoInputReports) {
            EXPECT_EQ(ValueOf(c.device, *report, HidP_Input, 0xFF00, 0x01), each.first) << each.what;
            // FF00:03 is the byte after FF00:01. Feeding 01 33 leaves it out and it reads as 0;
            // feeding 01 44 55 66 77 gives 0x55, and the last two bytes are past the end of the
            // report.
            EXPECT_EQ(ValueOf(c.device, *report, HidP_Input, 0xFF00, 0x03), each.fed.size() > 2 ? each.fed[2] : 0u)
                << each.what;
        }
    }
}

TEST(PublicVirtualDevice, SentOutputReportsAreTakenInOrder) {
    Connected c(kPad);
    // The marker byte shows that a TakeOutput which finds nothing leaves the caller's vector as it
    // was and doesn't clear it.
    std::vector<unsigned char> taken = {0xAA};
    EXPECT_FALSE(c.pad.TakeOutput(taken, 0));
    EXPECT_EQ(taken, Bytes{0xAA});
    // Two different values are sent before either is taken, so the checks below can tell first-in,
    // first-out from the reverse order or from keeping only the newest.
    for (unsigned long strength : {200ul, 7ul}) {
        std::unique_ptr<HidDevice::Report> out(c.device.CreateOutputReport());
        ASSERT_TRUE(out->SetValue(Find(c.device, HidP_Output, 0xFF00, 0x01), strength));
        ASSERT_TRUE(c.device.Send(out.get(), 1000));
    }
    ASSERT_TRUE(c.pad.TakeOutput(taken, 1000));
    // The report ID comes first. kPad has a single output report, number 2, and CreateOutputReport
    // chose it without being told.
    EXPECT_EQ(taken, (Bytes{0x02, 200}));
    ASSERT_TRUE(c.pad.TakeOutput(taken, 1000));
    EXPECT_EQ(taken, (Bytes{0x02, 7}));
    // Each output is handed out once: after two takes the queue is empty again.
    EXPECT_FALSE(c.pad.TakeOutput(taken, 20));
}

TEST(PublicVirtualDevice, AnUnnumberedDeviceTakesInputWithoutAndGivesOutputWithIdZero) {
    Connected c(kUnnumbered);
    // The fed report is the bare data byte, without a leading 0. 0x81 has the lowest and the
    // highest bit set, which are buttons 1 and 8.
    ASSERT_TRUE(c.pad.FeedInput({0x81}));
    std::unique_ptr<HidDevice::Report> report(c.device.Read(1000));
    ASSERT_TRUE(report);
    EXPECT_EQ(ButtonsOf(c.device, *report), (std::vector<unsigned short>{1, 8}));
    std::unique_ptr<HidDevice::Report> out(c.device.CreateOutputReport());
    ASSERT_TRUE(out->SetValue(Find(c.device, HidP_Output, 0xFF00, 0x01), 0x42));
    ASSERT_TRUE(c.device.Send(out.get(), 1000));
    Bytes taken;
    ASSERT_TRUE(c.pad.TakeOutput(taken, 1000));
    // Output differs from input here: TakeOutput always puts an ID byte in front, 0 for a device
    // without report IDs, so one data byte comes back as two.
    EXPECT_EQ(taken, (Bytes{0x00, 0x42}));
}

// Input reports without an ID, feature report 5 with one: the kernel numbers
// reports per type, so the input comes without an ID byte and is read with 0.
// Three input bytes (FF00:02), feature 5: FF00:03, two bytes.
const Bytes kUnnumberedInputNumberedFeature = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0x15,
                                               0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02,
                                               0x85, 0x05, 0x09, 0x03, 0x95, 0x02, 0xB1, 0x02, 0xC0};

TEST(PublicVirtualDevice, InputWithoutIdsIsReadBesideNumberedFeatureReports) {
    Connected c(kUnnumberedInputNumberedFeature);
    for (int i = 0; i < 3; ++i) {  // the first read drains the node, the next ones read it directly
        // The last byte is C0, C1 and C2 in turn, so a report left over from an earlier round
        // would not match.
        ASSERT_TRUE(c.pad.FeedInput({0xAA, 0xBB, static_cast<unsigned char>(0xC0 + i)}));
        std::unique_ptr<HidDevice::Report> report(c.device.Read(1000));
        ASSERT_TRUE(report) << i;
        EXPECT_EQ(BytesOf(*report), (Bytes{0x00, 0xAA, 0xBB, static_cast<unsigned char>(0xC0 + i)})) << i;
    }
    // The feature report does have an ID, so its 5 is given as the first byte, though the input
    // reports of the same device are fed without one.
    c.pad.SetFeatureReport({0x05, 0x11, 0x22});
    std::unique_ptr<HidDevice::Report> feature(c.device.CreateFeatureReport(5));
    ASSERT_TRUE(c.device.GetFeature(feature.get()));
    EXPECT_EQ(BytesOf(*feature), (Bytes{0x05, 0x11, 0x22}));
}

// The library starts no thread: while no handle of the process reads or
// waits, the reports of a node wait in the kernel's ring for it (64 slots,
// one always free), the newest dropped beyond them, whatever collection they
// belong to. So a quiet collection's report that comes after 62 of a busy
// one, with no read between, is there for its reader; after 63 it is lost.
TEST(PublicVirtualDevice, WhileNothingReadsTheNodesRingIsAllThereIs) {
    // The two values sit on either side of the limit. With 62, the quiet report is the 63rd in the
    // ring and takes the last usable slot; with 63 it would be the 64th and is dropped.
    for (int busy : {62, 63}) {
        SCOPED_TRACE(busy);
        VirtualDevice pad(kTwoCollections, 0x1209, 0x0001, 0x0100);
        HidDevice loud(pad.Paths().at(0));
        HidDevice quiet(pad.Paths().at(1));
        ASSERT_TRUE(loud.Connect());
        ASSERT_TRUE(quiet.Connect());
        ASSERT_TRUE(pad.FeedInput({0x02, 0xA0}));
        // This read empties the ring, so the count that follows starts from zero.
        std::unique_ptr<HidDevice::Report> first(quiet.Read(1000));
        ASSERT_TRUE(first);
        // The quiet reader handles its report; meanwhile nobody reads.
        for (int i = 0; i < busy; ++i) {
            // The second byte numbers the busy reports from 0, which lets the end of the test tell
            // exactly which ones were kept.
            ASSERT_TRUE(pad.FeedInput({0x01, static_cast<unsigned char>(i)}));
        }
        ASSERT_TRUE(pad.FeedInput({0x02, 0xA1}));
        std::unique_ptr<HidDevice::Report> second(quiet.Read(50));
        EXPECT_EQ(second != nullptr, busy <= 62);
        if (second) {
            EXPECT_EQ(BytesOf(*second), (Bytes{0x02, 0xA1}));
        }
        // The quiet reader's read moved the node's reports into the queues:
        // the busy collection's keeps its newest 32.
        std::vector<int> loudReports;
        // Reads until a 20 ms wait brings nothing, which takes everything still queued for the
        // busy collection. The unique_ptr in the condition frees each report before the next read.
        while (std::unique_ptr<HidDevice::Report> report{loud.Read(20)}) {
            loudReports.push_back(report->Bytes()[1]);
        }
        ASSERT_EQ(loudReports.size(), 32u);
        // For 62 busy reports, numbered 0 to 61, the newest 32 are 30 to 61; for 63 they are 31 to
        // 62. The oldest are the ones given up here, whereas the full ring drops the newest.
        EXPECT_EQ(loudReports.front(), busy - 32);
        EXPECT_EQ(loudReports.back(), busy - 1);
    }
}

// The HidDevice is never connected: feature transfers work without Connect, unlike the input reads
// in the other tests.
TEST(PublicVirtualDevice, FeatureGetsAreAnsweredAndSetsSeen) {
    VirtualDevice pad(kPad, 1, 2);
    std::string path = pad.Paths().at(0);
    HidDevice device(path);
    const Usage* setting = Find(device, HidP_Feature, 0xFF00, 0x02);
    std::unique_ptr<HidDevice::Report> feature(device.CreateFeatureReport(3));

    // Nothing to answer with yet: the get fails, as on a device that stalls it.
    EXPECT_FALSE(device.GetFeature(feature.get()));

    pad.SetFeatureReport({0x03, 42});
    ASSERT_TRUE(device.GetFeature(feature.get()));
    EXPECT_EQ(ValueOf(device, *feature, HidP_Feature, 0xFF00, 0x02), 42u);

    Bytes taken;
    // The successful get above must not show up as a set.
    EXPECT_FALSE(pad.TakeFeatureSet(taken));
    // The report still holds the 42 that the get read into it. Overwriting it with 7 makes the
    // value sent differ from the one the device was given.
    ASSERT_TRUE(feature->SetValue(setting, 7));
    ASSERT_TRUE(device.SendFeature(feature.get()));
    ASSERT_TRUE(pad.TakeFeatureSet(taken));
    EXPECT_EQ(taken, (Bytes{0x03, 7}));
    EXPECT_FALSE(pad.TakeFeatureSet(taken));

    // The report set is the one answered from now on.
    std::unique_ptr<HidDevice::Report> again(device.CreateFeatureReport(3));
    ASSERT_TRUE(device.GetFeature(again.get()));
    EXPECT_EQ(ValueOf(device, *again, HidP_Feature, 0xFF00, 0x02), 7u);
}

TEST(PublicVirtualDevice, UnplugEndsABlockedReadAndEveryTransfer) {
    Connected c(kPad);
    // An output is left waiting in the virtual device on purpose, to see below that unplugging
    // doesn't discard what was already sent.
    std::unique_ptr<HidDevice::Report> out(c.device.CreateOutputReport());
    ASSERT_TRUE(out->SetValue(Find(c.device, HidP_Output, 0xFF00, 0x01), 9));
    ASSERT_TRUE(c.device.Send(out.get(), 1000));  // taken after the unplug
    auto read = std::async(std::launch::async, [&] { return c.device.Read(); });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    c.pad.Unplug();
    // The wait is bounded because the future from std::async joins its thread when destroyed.
    // Leaving the test with the read still blocked would hang in that destructor.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        c.device.Disconnect();  // wakes the read, so that the test ends
        FAIL() << "Unplug did not end the blocked Read";
    }
    std::unique_ptr<HidDevice::Report> report(read.get());
    EXPECT_FALSE(report);

    EXPECT_FALSE(Listed(c.path));
    EXPECT_FALSE(c.pad.FeedInput({0x01, 0x00, 0x00, 0x00}));
    // The same report was accepted before the unplug, so this failure comes from the device being
    // gone and not from the report.
    EXPECT_FALSE(c.device.Send(out.get(), 1000));
    std::unique_ptr<HidDevice::Report> feature(c.device.CreateFeatureReport(3));
    EXPECT_FALSE(c.device.GetFeature(feature.get()));
    EXPECT_FALSE(c.device.SendFeature(feature.get()));
    Bytes taken;
    // Taken with a timeout of 0: the output sent before the unplug is already queued, and it is
    // still handed out afterwards.
    ASSERT_TRUE(c.pad.TakeOutput(taken, 0));
    EXPECT_EQ(taken, (Bytes{0x02, 9}));
    // Once the queue is empty, TakeOutput must not wait on an unplugged device. It is given 60 s
    // and has to return within 10, so running out its own timeout can't pass for success. The
    // vector is captured by reference and is declared earlier, so it outlives the thread.
    auto take = std::async(std::launch::async, [&] { return c.pad.TakeOutput(taken, 60000); });
    ASSERT_EQ(take.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(take.get());

    // Constructing a HidDevice for a path that no longer exists doesn't throw. The object is
    // usable but empty: its input length is 0 and Connect fails.
    HidDevice late(c.path);
    EXPECT_EQ(late.Caps().InputReportByteLength, 0);
    EXPECT_FALSE(late.Connect());
    c.pad.Unplug();  // again: nothing changes
}

// Here the wait is already under way when the device is unplugged, so Unplug has to wake it. The
// 60 s timeout is far beyond the 10 s allowed, so the call can't have ended by itself.
TEST(PublicVirtualDevice, UnplugEndsATakeOutputWaitingInAnotherThread) {
    VirtualDevice pad(kPad, 1, 2);
    auto take = std::async(std::launch::async, [&] {
        Bytes taken;
        return pad.TakeOutput(taken, 60000);
    });
    EXPECT_EQ(take.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pad.Unplug();
    ASSERT_EQ(take.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(take.get());
}

TEST(PublicVirtualDevice, RefusedDescriptorsAndEmptyReportsThrow) {
    // The byte in each message is where parsing stopped. The truncated item starts at byte 2, its
    // prefix 09 lacking the data byte; the unclosed collection is noticed only at the end, byte 14
    // of 14; report ID 0 is refused at its own item, byte 6.
    const struct {
        const char* what;
        Bytes descriptor;
        const char* message;  // the start of the exception's
    } refused[] = {
        {"empty", {}, "virtual device: the report descriptor is refused at byte 0: "},
        {"truncated item", {0x05, 0x01, 0x09}, "virtual device: the report descriptor is refused at byte 2: "},
        {"unclosed collection",
         {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
         "virtual device: the report descriptor is refused at byte 14: "},
        {"report ID 0",
         {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x00, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
         "virtual device: the report descriptor is refused at byte 6: "},
    };
    // The lists before and after are compared whole, so a refused descriptor must not leave a
    // device behind. Devices that the machine already has appear in both.
    std::vector<std::string> before;
    HidDevice::DevicePaths(before);
    for (const auto& each : refused) {
        try {
            VirtualDevice device(each.descriptor, 1, 2);
            ADD_FAILURE() << each.what << ": made " << device.Paths().at(0);
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. The size check that follows requires some reason after the prefix.
            EXPECT_EQ(message.rfind(each.message, 0), 0u) << each.what << ": " << message;
            EXPECT_GT(message.size(), std::string(each.message).size()) << each.what;
        }
    }
    std::vector<std::string> after;
    HidDevice::DevicePaths(after);
    EXPECT_EQ(after, before);

    VirtualDevice pad(kPad, 1, 2);
    // An empty report is an error of the caller and throws, unlike feeding an unplugged device,
    // which returns false.
    EXPECT_THROW(pad.FeedInput({}), std::invalid_argument);
    EXPECT_THROW(pad.SetFeatureReport({}), std::invalid_argument);
}

TEST(PublicVirtualDevice, ManyDevicesMadeUsedAndDestroyedLeaveNoFd) {
    // Taken before the first device exists. A single descriptor leaked in each cycle would raise
    // the count by 300.
    const int before = OpenFdCount();
    for (int cycle = 0; cycle < 300; ++cycle) {
        auto pad = std::make_unique<VirtualDevice>(kPad, 1, 2);
        std::string path = pad->Paths().at(0);
        HidDevice device(path);
        ASSERT_TRUE(device.Connect());
        ASSERT_TRUE(pad->FeedInput({0x01, 0x01, 0x02, 0x03}));
        std::unique_ptr<HidDevice::Report> report(device.Read(1000));
        ASSERT_TRUE(report);
        std::unique_ptr<HidDevice::Report> out(device.CreateOutputReport());
        ASSERT_TRUE(out->SetValue(Find(device, HidP_Output, 0xFF00, 0x01), 1));
        ASSERT_TRUE(device.Send(out.get(), 1000));
        Bytes taken;
        ASSERT_TRUE(pad->TakeOutput(taken, 1000));
        // Every other device goes while still connected.
        if (cycle % 2) {
            pad.reset();
        }
        device.Disconnect();
    }
    EXPECT_EQ(OpenFdCount(), before);
}

// kPad as a hid-tools recording, its descriptor over three lines as pasted
// recordings have it; then three input reports at 0, 1 and 3 s, the last
// one's bytes over two lines.
const std::string kPadHeader =
    "# a game pad\n"
    "N: Test Pad\n"
    "I: 3 1209 0007\n"
    "R: 63 05 01 09 05 a1 01 85 01 05 09 19 01 29 08 15 00 25 01 75 01 95 08 81 02\n"
    "05 01 09 30 09 31 15 81 25 7f 75 08 95 02 81 02 85 02 06 00 ff 09 01 15 00\n"
    "26 ff 00 95 01 91 02 85 03 09 02 b1 02 c0\n";
const std::string kPadRecording = kPadHeader +
                                  "E: 000000.000000 4 01 01 10 f0\n"
                                  "E: 000001.000000 4 01 02 7f 81\n"
                                  "E: 000003.000000 4 01 80\n"
                                  "00 00\n";

TEST(PublicVirtualDeviceRecording, HasTheRecordingsIdsNameAndDescriptor) {
    std::unique_ptr<VirtualDevice> pad = VirtualDevice::FromRecording(kPadRecording);
    EXPECT_EQ(pad->RecordedEvents(), 3u);
    std::string path = pad->Paths().at(0);
    HidDevice device(path);
    EXPECT_EQ(device.VendorId(), 0x1209);
    EXPECT_EQ(device.ProductId(), 0x0007);
    EXPECT_EQ(device.Product(), "Test Pad");
    // The 63 bytes are spread over three lines of text and must be joined into exactly kPad.
    EXPECT_EQ(device.ReportDescriptor(), kPad);
    EXPECT_TRUE(Listed(path));
    // A device made from a descriptor has no recording, so its event count is 0.
    EXPECT_EQ(VirtualDevice(kPad, 1, 2).RecordedEvents(), 0u);
}

// The connection comes before the feeding, since reports fed earlier would not be read.
TEST(PublicVirtualDeviceRecording, FeedRecordingFeedsEveryReportInOrderAtOnce) {
    std::unique_ptr<VirtualDevice> pad = VirtualDevice::FromRecording(kPadRecording);
    std::string path = pad->Paths().at(0);
    HidDevice device(path);
    ASSERT_TRUE(device.Connect());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(pad->FeedRecording());
    // The recording spans 3 s and its first gap is 1 s, so finishing within 250 ms shows that the
    // timestamps are ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    for (const Bytes& expected :
         {Bytes{0x01, 0x01, 0x10, 0xF0}, Bytes{0x01, 0x02, 0x7F, 0x81}, Bytes{0x01, 0x80, 0x00, 0x00}}) {
        std::unique_ptr<HidDevice::Report> report(device.Read(1000));
        ASSERT_TRUE(report);
        EXPECT_EQ(BytesOf(*report), expected);
    }
    std::unique_ptr<HidDevice::Report> none(device.Read(50));
    EXPECT_FALSE(none);
    pad->Unplug();
    // The recording is still held after the unplug, but its reports can't be delivered, and the
    // call says so with false.
    EXPECT_FALSE(pad->FeedRecording());
}

TEST(PublicVirtualDeviceRecording, AnUnnumberedRecordingsReportsArriveWithIdZero) {
    std::unique_ptr<VirtualDevice> pad = VirtualDevice::FromRecording(
        "R: 38 06 00 ff 09 01 a1 01 05 09 19 01 29 08 15 00 25 01 75 01 95 08 81 02\n"
        "06 00 ff 09 01 26 ff 00 75 08 95 01 91 02 c0\n"
        "E: 000000.000000 1 05\n"
        "E: 000000.000010 1 80\n");
    std::string path = pad->Paths().at(0);
    HidDevice device(path);
    // The recording has no N line, so the device gets the library's default name.
    EXPECT_EQ(device.Product(), "hidport virtual device");
    ASSERT_TRUE(device.Connect());
    EXPECT_TRUE(pad->FeedRecording());
    // The events hold one data byte each, and the library puts the ID 0 in front when they are
    // read.
    for (const Bytes& expected : {Bytes{0x00, 0x05}, Bytes{0x00, 0x80}}) {
        std::unique_ptr<HidDevice::Report> report(device.Read(1000));
        ASSERT_TRUE(report);
        EXPECT_EQ(BytesOf(*report), expected);
    }
}

// At speed 10 the reports are due at 0, 100 and 300 ms: each arrives no
// earlier than due, and (a generous bound, for a busy machine) within a
// second of it, long before its unscaled time.
// The same device as a recording: its input events carry no ID byte.
TEST(PublicVirtualDeviceRecording, InputWithoutIdsBesideNumberedFeatureReportsIsRead) {
    std::unique_ptr<VirtualDevice> pad = VirtualDevice::FromRecording(
        "R: 29 06 00 ff 09 01 a1 01 09 02 15 00 26 ff 00 75 08 95 03 81 02 85 05 09 03 95 02 b1 02 c0\n"
        "E: 000000.000000 3 aa bb cc\n"
        "E: 000000.000010 3 01 02 03\n");
    HidDevice device(pad->Paths().at(0));
    ASSERT_TRUE(device.Connect());
    EXPECT_TRUE(pad->FeedRecording());
    for (const Bytes& expected : {Bytes{0x00, 0xAA, 0xBB, 0xCC}, Bytes{0x00, 0x01, 0x02, 0x03}}) {
        std::unique_ptr<HidDevice::Report> report(device.Read(1000));
        ASSERT_TRUE(report);
        EXPECT_EQ(BytesOf(*report), expected);
    }
}

TEST(PublicVirtualDeviceRecording, PlayRecordingFeedsEachReportInItsTimeScaledBySpeed) {
    std::unique_ptr<VirtualDevice> pad = VirtualDevice::FromRecording(kPadRecording);
    std::string path = pad->Paths().at(0);
    HidDevice device(path);
    ASSERT_TRUE(device.Connect());
    using Clock = std::chrono::steady_clock;
    // The clock is started before the player, so the player's own start can only be later. That
    // makes the lower bound on arrival hold however slowly its thread gets going.
    const Clock::time_point started = Clock::now();
    // PlayRecording returns only when it has finished, so it runs in its own thread while this one
    // reads the reports as they come.
    auto play = std::async(std::launch::async, [&] { return pad->PlayRecording(10.0); });
    // The recorded times 0, 1 and 3 s divided by the speed of 10.
    const std::chrono::milliseconds due[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                                             std::chrono::milliseconds(300)};
    const Bytes expected[] = {{0x01, 0x01, 0x10, 0xF0}, {0x01, 0x02, 0x7F, 0x81}, {0x01, 0x80, 0x00, 0x00}};
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<HidDevice::Report> report(device.Read(5000));
        const auto arrived = Clock::now() - started;
        ASSERT_TRUE(report) << i;
        EXPECT_EQ(BytesOf(*report), expected[i]) << i;
        EXPECT_GE(arrived, due[i]) << i;
        EXPECT_LT(arrived, due[i] + std::chrono::seconds(1)) << i;
    }
    EXPECT_TRUE(play.get());
}

TEST(PublicVirtualDeviceRecording, UnplugEndsAPlayingRecordingAtOnce) {
    // The added event is recorded at 100 s, which at speed 10 is due 10 s after the start. It
    // keeps the player waiting long after the first three reports were read.
    std::unique_ptr<VirtualDevice> pad =
        VirtualDevice::FromRecording(kPadRecording + "E: 000100.000000 4 01 00 00 00\n");
    std::string path = pad->Paths().at(0);
    HidDevice device(path);
    ASSERT_TRUE(device.Connect());
    auto play = std::async(std::launch::async, [&] { return pad->PlayRecording(10.0); });
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<HidDevice::Report> report(device.Read(5000));
        ASSERT_TRUE(report) << i;
    }
    // The fourth report is 10 s away; at the smallest speed, its wait is
    // beyond the clock's range.
    auto crawl = std::async(std::launch::async, [&] { return pad->PlayRecording(1e-300); });
    EXPECT_EQ(play.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // A poll without waiting is enough, as the line above has already given both players 50 ms.
    EXPECT_EQ(crawl.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    pad->Unplug();
    // About 9.7 s of the player's wait remain at the unplug, so finishing within 5 s means that
    // the wait was cut short.
    ASSERT_EQ(play.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(crawl.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(play.get());
    EXPECT_FALSE(crawl.get());
    EXPECT_FALSE(pad->PlayRecording());
    // The speed is checked before the state of the device: on an unplugged device a valid speed
    // returns false, while 0 and negative speeds still throw.
    EXPECT_THROW(pad->PlayRecording(0), std::invalid_argument);
    EXPECT_THROW(pad->PlayRecording(-1), std::invalid_argument);
}

TEST(PublicVirtualDeviceRecording, AMalformedRecordingThrowsNamingItsLine) {
    const std::string& header = kPadHeader;
    std::string millionBytes;
    for (int i = 0; i < 1000000; ++i) millionBytes += " 00";
    const struct {
        const char* what;
        std::string text;
        const char* message;  // the start of the exception's
    } refused[] = {
        {"bad hex", header + "E: 000000.000000 4 01 0g 00 00\n", "pad.hid:7: bad hex byte '0g'"},
        {"short length", header + "E: 000000.000000 4 01 00 00\nE: 000000.000001 4 01 00 00 00\n",
         "pad.hid:7: 3 bytes given of the 4 announced"},
        {"long length", header + "E: 000000.000000 2 01 00 00\n", "pad.hid:7: more bytes than the 2 announced"},
        // A line of a million bytes that announced one: refused at the second.
        {"long line", header + "E: 000000.000000 1 01" + millionBytes + "\n",
         "pad.hid:7: more bytes than the 1 announced"},
        {"event first", "E: 000000.000000 1 01\n" + header, "pad.hid:1: an event before the report descriptor"},
        {"bad timestamp", header + "E: 0.5 4 01 00 00 00\n", "pad.hid:7: bad timestamp '0.5'"},
        {"refused descriptor", "N: x\nR: 3 05 01 09\n",
         "pad.hid:2: the parser refuses the report descriptor at byte 2: "},
        {"unknown report ID", header + "E: 000000.000000 2 07 00\n",
         "pad.hid:7: report ID 7 is no input report of the descriptor"},
        {"output report ID", header + "E: 000000.000000 2 02 00\n",
         "pad.hid:7: report ID 2 is no input report of the descriptor"},
        {"too long", header + "E: 000000.000000 5 01 00 00 00 00\n",
         "pad.hid:7: 5 bytes, longer than the input reports of its collection (4 bytes)"},
        {"second device", header + "D: 1\n" + header.substr(header.find("R:")), "pad.hid: a second device (D: 1)"},
        {"no descriptor", "N: x\n# nothing\n", "pad.hid: no report descriptor (R: line)"},
    };
    std::vector<std::string> before;
    HidDevice::DevicePaths(before);
    for (const auto& each : refused) {
        try {
            // The second argument is the name that the messages start with.
            std::unique_ptr<VirtualDevice> device = VirtualDevice::FromRecording(each.text, "pad.hid");
            ADD_FAILURE() << each.what << ": made " << device->Paths().at(0);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(each.message, 0), 0u) << each.what << ": " << e.what();
        }
    }
    std::vector<std::string> after;
    HidDevice::DevicePaths(after);
    // None of the refused recordings may leave a device behind, including those whose descriptor
    // was fine and whose fault came in a later line.
    EXPECT_EQ(after, before);
}

// Lines of other types are skipped, as hid-replay skips them.
TEST(PublicVirtualDeviceRecording, LinesOfOtherTypesAreSkipped) {
    std::unique_ptr<VirtualDevice> pad =
        VirtualDevice::FromRecording(kPadHeader + "X: 1\nE: 000000.000000 4 01 00 00 00\n", "pad.hid");
    // The X line is neither counted nor treated as the end of the recording: the event after it is
    // still found.
    EXPECT_EQ(pad->RecordedEvents(), 1u);
}

}  // namespace
