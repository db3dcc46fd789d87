// Feature reports, and input reports on request, on virtual devices: made
// zero-filled with their ID, read from and sent to the device without a
// connection, refused when they are not this collection's.
#include "TestSupport.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace hidtest {
namespace {

using Report = HidDevice::Report;

// A vendor collection with unnumbered reports: one input byte, and a feature
// report with a 16-bit value FF00:05 (3 bytes with the ID byte).
const Bytes kUnnumberedFeature = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                          // vendor collection
    0x09, 0x04, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,  //   input FF00:04
    0x81, 0x02,                                                        //
    0x09, 0x05, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0xB1, 0x02,  //   feature FF00:05
    0xC0};

class Feature : public VirtualDeviceTest {
protected:
    void SetUp() override {
        path = Make(kNumberedPad, virt);
        device = std::make_unique<HidDevice>(path);
        std::vector<const Usage*> list;
        device->GetUsageList(HidP_Feature, list);
        value = Find(list, 0xFF00, 0x02);
    }

    // The device's feature report 3 with `v` in its 16-bit value.
    std::unique_ptr<Report> WithValue(HidDevice& owner, unsigned long v) {
        std::unique_ptr<Report> report(owner.CreateFeatureReport(3));
        EXPECT_TRUE(report->SetValue(value, v));
        return report;
    }

    std::unique_ptr<VirtualDevice> virt;
    std::string path;
    std::unique_ptr<HidDevice> device;
    const Usage* value = nullptr;
};

TEST_F(Feature, CreateFeatureReportIsZeroFilledWithItsReportId) {
    std::unique_ptr<Report> numbered(device->CreateFeatureReport(3));
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->Type(), HidP_Feature);
    EXPECT_EQ(BytesOf(*numbered), (Bytes{3, 0, 0}));
    std::unique_ptr<Report> unset(device->CreateFeatureReport());
    EXPECT_EQ(BytesOf(*unset), (Bytes{0, 0, 0}));
    // Its usage list is the feature list.
    std::vector<const Usage*> list;
    numbered->GetUsageList(list);
    EXPECT_EQ(list, std::vector<const Usage*>{value});

    // A device without feature reports gives an empty one.
    std::unique_ptr<VirtualDevice> mouseVirt;
    std::string mousePath = Make(kCorpusMouse, mouseVirt, 0x0002);
    HidDevice mouse(mousePath);
    std::unique_ptr<Report> none(mouse.CreateFeatureReport(1));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Length(), 0u);
    EXPECT_FALSE(mouse.GetFeature(none.get()));
}

// No Connect needed; the answer decodes through the feature list.
TEST_F(Feature, GetFeatureFillsTheReportWithTheDevicesAnswer) {
    virt->SetFeatureReport({0x03, 0x34, 0x12});
    std::unique_ptr<Report> report(device->CreateFeatureReport(3));
    ASSERT_TRUE(device->GetFeature(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x03, 0x34, 0x12}));
    unsigned long v = 0;
    ASSERT_TRUE(report->GetValue(value, v));
    EXPECT_EQ(v, 0x1234u);

    // A shorter answer is followed by zeros; connected or not, the same.
    virt->SetFeatureReport({0x03, 0x56});
    ASSERT_TRUE(device->Connect());
    ASSERT_TRUE(device->GetFeature(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x03, 0x56, 0x00}));
}

TEST_F(Feature, SendFeatureWritesTheWholeReportOnce) {
    std::unique_ptr<Report> report = WithValue(*device, 0xBEEF);
    ASSERT_TRUE(device->SendFeature(report.get()));
    Bytes sent;
    ASSERT_TRUE(virt->TakeFeatureSet(sent));
    EXPECT_EQ(sent, (Bytes{0x03, 0xEF, 0xBE}));
    EXPECT_FALSE(virt->TakeFeatureSet(sent));

    // What was sent is what the device now answers, to a report of another
    // object for the same path too.
    HidDevice samePath(path);
    std::unique_ptr<Report> back(samePath.CreateFeatureReport(3));
    ASSERT_TRUE(device->GetFeature(back.get()));
    unsigned long v = 0;
    ASSERT_TRUE(back->GetValue(value, v));
    EXPECT_EQ(v, 0xBEEFu);
}

// Every refused report: false, nothing reaches the device, the report keeps
// its bytes.
TEST_F(Feature, ReportsThatAreNotThisCollectionsFeatureReportsAreRefused) {
    virt->SetFeatureReport({0x03, 0x01, 0x02});
    virt->SetFeatureReport({0x00, 0x01, 0x02});  // answers for an ID the collection lacks
    std::unique_ptr<VirtualDevice> otherVirt;
    std::string otherPath = Make(kNumberedPad, otherVirt, 0x0002);
    otherVirt->SetFeatureReport({0x03, 0x01, 0x02});
    HidDevice other(otherPath);

    std::unique_ptr<Report> output(device->CreateOutputReport());
    std::unique_ptr<Report> wrongId(device->CreateFeatureReport(0));
    std::unique_ptr<Report> inputId(device->CreateFeatureReport(1));  // ID 1 is an input report
    std::unique_ptr<Report> foreign = WithValue(other, 0x4242);
    struct Case {
        const char* name;
        Report* report;
    };
    const Case cases[] = {{"null", nullptr},
                          {"output report", output.get()},
                          {"report ID 0 on a numbered device", wrongId.get()},
                          {"an input report's ID", inputId.get()},
                          {"report of another path", foreign.get()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = c.report ? BytesOf(*c.report) : Bytes{};
        EXPECT_FALSE(device->GetFeature(c.report));
        EXPECT_FALSE(device->SendFeature(c.report));
        if (c.report) {
            EXPECT_EQ(BytesOf(*c.report), before);
        }
        Bytes sent;
        EXPECT_FALSE(virt->TakeFeatureSet(sent));
        EXPECT_FALSE(otherVirt->TakeFeatureSet(sent));
    }
}

// A device that does not answer, or is gone: false, the report unchanged.
TEST_F(Feature, FailedRequestsLeaveTheReportAlone) {
    std::unique_ptr<Report> report = WithValue(*device, 0x0102);
    EXPECT_FALSE(device->GetFeature(report.get()));  // the device holds no report 3
    EXPECT_EQ(BytesOf(*report), (Bytes{0x03, 0x02, 0x01}));

    virt->SetFeatureReport({0x03, 0xAA, 0xBB});
    virt->FailOpen(GENERIC_READ, ERROR_ACCESS_DENIED);  // only a query handle opens
    EXPECT_FALSE(device->GetFeature(report.get()));
    EXPECT_FALSE(device->SendFeature(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x03, 0x02, 0x01}));
    virt->FailOpen(GENERIC_READ, 0);

    virt.reset();  // removed
    EXPECT_FALSE(device->GetFeature(report.get()));
    EXPECT_FALSE(device->SendFeature(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x03, 0x02, 0x01}));
}

// Byte 0 is the 0 of an unnumbered report, both ways.
TEST_F(Feature, UnnumberedFeatureReportsCarryIdZero) {
    std::unique_ptr<VirtualDevice> plainVirt;
    std::string plainPath = Make(kUnnumberedFeature, plainVirt, 0x0003);
    HidDevice plain(plainPath);
    ASSERT_EQ(plain.Caps().FeatureReportByteLength, 3);
    std::vector<const Usage*> list;
    plain.GetUsageList(HidP_Feature, list);
    const Usage* field = Find(list, 0xFF00, 0x05);

    plainVirt->SetFeatureReport({0x00, 0x01, 0x02});
    std::unique_ptr<Report> report(plain.CreateFeatureReport());
    ASSERT_TRUE(plain.GetFeature(report.get()));
    unsigned long v = 0;
    ASSERT_TRUE(report->GetValue(field, v));
    EXPECT_EQ(v, 0x0201u);

    ASSERT_TRUE(report->SetValue(field, 0xCAFE));
    ASSERT_TRUE(plain.SendFeature(report.get()));
    Bytes sent;
    ASSERT_TRUE(plainVirt->TakeFeatureSet(sent));
    EXPECT_EQ(sent, (Bytes{0x00, 0xFE, 0xCA}));
    std::unique_ptr<Report> numberedId(plain.CreateFeatureReport(3));
    EXPECT_FALSE(plain.GetFeature(numberedId.get()));
}

// A feature request on its own handle goes through while a Read waits, and
// the Read still gets its report.
TEST_F(Feature, FeatureRequestsRunBesideAWaitingRead) {
    ASSERT_TRUE(device->Connect());
    auto reader = std::async(std::launch::async, [this] { return device->Read(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    virt->SetFeatureReport({0x03, 0x22, 0x11});
    std::unique_ptr<Report> report(device->CreateFeatureReport(3));
    EXPECT_TRUE(device->GetFeature(report.get()));
    EXPECT_TRUE(device->SendFeature(report.get()));
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    virt->FeedInput({0x01, 0x05, 0x00, 0x00, 0x00});
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::unique_ptr<Report> input(reader.get());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(BytesOf(*input)[1], 0x05);
}

// Input reports on request: no connection needed, the stream Read takes is
// neither consumed nor waited for, refusals as for feature reports.
TEST_F(Feature, GetInputReportFillsTheReportWithTheDevicesAnswer) {
    virt->SetInputReport({0x01, 0x05, 0x00, 0x10, 0x20});
    std::unique_ptr<Report> report(device->CreateInputReport(1));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Type(), HidP_Input);
    EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0, 0, 0, 0}));
    ASSERT_TRUE(device->GetInputReport(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0x05, 0x00, 0x10, 0x20}));

    ASSERT_TRUE(device->Connect());
    virt->SetInputReport({0x01, 0x07});  // a shorter answer is followed by zeros
    ASSERT_TRUE(device->GetInputReport(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0x07, 0, 0, 0}));
    std::unique_ptr<Report> none(device->Read(20));
    EXPECT_EQ(none, nullptr) << "the answer went to the stream";

    std::unique_ptr<VirtualDevice> otherVirt;
    HidDevice other(Make(kNumberedPad, otherVirt, 0x0002));
    otherVirt->SetInputReport({0x01, 0x05, 0x00, 0x10, 0x20});
    std::unique_ptr<Report> feature(device->CreateFeatureReport(3));
    std::unique_ptr<Report> featureId(device->CreateInputReport(3));
    std::unique_ptr<Report> foreign(other.CreateInputReport(1));
    for (Report* refused : {static_cast<Report*>(nullptr), feature.get(), featureId.get(), foreign.get()}) {
        const Bytes before = refused ? BytesOf(*refused) : Bytes{};
        EXPECT_FALSE(device->GetInputReport(refused));
        if (refused) {
            EXPECT_EQ(BytesOf(*refused), before);
        }
    }
    virt.reset();  // removed: false, the report unchanged
    EXPECT_FALSE(device->GetInputReport(report.get()));
    EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0x07, 0, 0, 0}));
}

// An unnumbered feature report of `length` bytes with the ID byte: 16-bit
// fields (the parser takes at most 12,288 fields in one item), then one of 8
// bits when the length asks for it.
Bytes LongFeatureDescriptor(unsigned length) {
    const unsigned words = (length - 1) / 2;
    Bytes d = {0x06,
               0x00,
               0xFF,
               0x09,
               0x01,
               0xA1,
               0x01,
               0x09,
               0x02,
               0x15,
               0x00,
               0x26,
               0xFF,
               0x00,
               0x75,
               0x10,
               0x96,
               static_cast<std::uint8_t>(words),
               static_cast<std::uint8_t>(words >> 8),
               0xB1,
               0x02};
    if ((length - 1) % 2 != 0) {
        d.insert(d.end(), {0x75, 0x08, 0x95, 0x01, 0xB1, 0x02});
    }
    d.push_back(0xC0);
    return d;
}

// hidraw's requests carry their length in 14 bits: a feature report of
// 16,384 bytes or more is refused both ways rather than cut short; one byte
// less goes through.
TEST_F(Feature, FeatureReportsBeyondTheRequestSizeFieldAreRefused) {
    struct Case {
        unsigned length;  // FeatureReportByteLength, ID byte included
        bool moves;
    };
    for (const Case& c : {Case{16383, true}, Case{16384, false}, Case{20000, false}}) {
        SCOPED_TRACE(c.length);
        std::unique_ptr<VirtualDevice> longVirt;
        HidDevice owner(Make(LongFeatureDescriptor(c.length), longVirt, 0x0004));
        ASSERT_EQ(owner.Caps().FeatureReportByteLength, c.length);
        Bytes answer(c.length, 0x5A);
        answer[0] = 0;
        longVirt->SetFeatureReport(answer);
        std::unique_ptr<Report> report(owner.CreateFeatureReport());
        EXPECT_EQ(owner.GetFeature(report.get()), c.moves);
        EXPECT_EQ(BytesOf(*report) == answer, c.moves);
        EXPECT_EQ(owner.SendFeature(report.get()), c.moves);
        Bytes sent;
        EXPECT_EQ(longVirt->TakeFeatureSet(sent), c.moves);
    }
}

}  // namespace
}  // namespace hidtest
