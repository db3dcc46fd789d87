// The device model: usage lists, records, copies, unopenable paths.
#include "Backend.h"
#include "PlatformView.h"
#include "TestSupport.h"

#include <memory>

namespace hidtest {
namespace {

class DeviceModel : public VirtualDeviceTest {};

std::vector<const Usage*> ListOf(const HidDevice& device, HIDP_REPORT_TYPE type) {
    std::vector<const Usage*> list;
    device.GetUsageList(type, list);
    return list;
}

// Every test descriptor: the lists and records are the platform's answers.
TEST_F(DeviceModel, ListsAreThePlatformsCapsInOrder) {
    for (const Bytes* descriptor : {&kCorpusMouse, &kCorpusNumberedMouse, &kNumberedPad, &kRangeStick}) {
        std::unique_ptr<VirtualDevice> virt;
        std::string path = Make(*descriptor, virt, 0x4242);
        SCOPED_TRACE(path);
        const PlatformView expected = AskPlatform(path);
        HidDevice device(path);
        for (int type = 0; type < 3; ++type) {
            EXPECT_EQ(Describe(ListOf(device, HIDP_REPORT_TYPE(type))), expected.lists[type]) << "report type " << type;
        }
        EXPECT_EQ(device.Caps().InputReportByteLength, expected.caps.InputReportByteLength);
        EXPECT_EQ(device.Caps().OutputReportByteLength, expected.caps.OutputReportByteLength);
        EXPECT_EQ(device.VendorId(), 0x1209);
        EXPECT_EQ(device.ProductId(), 0x4242);
        EXPECT_EQ(device.Version(), 0x0100);
    }
}

// The backend's description of an interface: what the platform answers,
// with the bus (a virtual device's is virtual, and has no USB interface);
// zeros for a path that names none.
TEST_F(DeviceModel, TheBackendDescribesTheBusAndZerosForNoDevice) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt, 0x4243);
    hidport::backend::Description description;
    ASSERT_TRUE(hidport::backend::Describe(path, description));
    EXPECT_TRUE(description.answersAsHid);
    EXPECT_EQ(description.attributes.ProductID, 0x4243);
    EXPECT_EQ(description.caps.InputReportByteLength, AskPlatform(path).caps.InputReportByteLength);
    EXPECT_EQ(description.bus, hidport::backend::BusType::Virtual);
    EXPECT_EQ(description.interfaceNumber, -1);
    hidport::backend::FreePreparsed(description.preparsed);

    EXPECT_FALSE(hidport::backend::Describe(emptyRoot->Path() + "/hidraw9", description));
    EXPECT_FALSE(description.answersAsHid);
    EXPECT_EQ(description.preparsed, nullptr);
    EXPECT_EQ(description.bus, hidport::backend::BusType::Unknown);
    EXPECT_EQ(description.caps.InputReportByteLength, 0);

    // HidDevice hands the same on.
    EXPECT_EQ(HidDevice(path).BusType(), HidDevice::Bus::Virtual);
    EXPECT_EQ(HidDevice(path).InterfaceNumber(), -1);
    EXPECT_EQ(HidDevice(emptyRoot->Path() + "/hidraw9").BusType(), HidDevice::Bus::Unknown);
    EXPECT_EQ(HidDevice(emptyRoot->Path() + "/hidraw9").InterfaceNumber(), -1);
}

TEST_F(DeviceModel, ButtonsComeFirstThenValuesEachMainItemInOrder) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    HidDevice device(path);
    EXPECT_EQ(Describe(ListOf(device, HidP_Input)),
              (std::vector<Entry>{
                  {true, 0x09, 0x01, 1}, {true, 0x07, 0xE0, 1}, {false, 0x01, 0x30, 1}, {false, 0x01, 0x31, 1}}));
    const std::vector<const Usage*> output = ListOf(device, HidP_Output);
    ASSERT_EQ(output.size(), 3u);
    EXPECT_TRUE(output[0]->IsButton());
    EXPECT_EQ(output[0]->UsageMax(), 5);
    EXPECT_TRUE(output[1]->IsValueArray());
    EXPECT_EQ(output[1]->DataSize(), 4);
    EXPECT_TRUE(output[2]->IsValue());
    EXPECT_EQ(Describe(ListOf(device, HidP_Feature)), (std::vector<Entry>{{false, 0xFF00, 0x02, 3}}));
}

TEST_F(DeviceModel, ValueRangesAreExpandedInPlaceUpToTheLastUsage) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kRangeStick, virt);
    HidDevice device(path);
    EXPECT_EQ(Describe(ListOf(device, HidP_Input)), (std::vector<Entry>{{true, 0x09, 0x01, 0},
                                                                        {false, 0x01, 0x30, 0},
                                                                        {false, 0x01, 0x31, 0},
                                                                        {false, 0x01, 0x32, 0},
                                                                        {false, 0xFF00, 0xFFFE, 0},
                                                                        {false, 0xFF00, 0xFFFF, 0}}));
    EXPECT_TRUE(ListOf(device, HidP_Feature).empty());  // no feature caps
    EXPECT_EQ(device.Caps().FeatureReportByteLength, 0);
}

TEST_F(DeviceModel, EqualsComparesPathsByteForByte) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kCorpusMouse, virt);
    std::string upper = path;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    ASSERT_NE(upper, path);
    HidDevice a(path);
    HidDevice b(path);
    HidDevice c(upper);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    EXPECT_EQ(a.Path(), path);
}

struct Unopenable {
    const char* name;
    DWORD failQueryOpen;  // error of the query open, 0: the path names nothing
};

class UnopenablePath : public VirtualDeviceTest, public ::testing::WithParamInterface<Unopenable> {};

TEST_P(UnopenablePath, GivesZeroCapsEmptyListsAndNoHandles) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    if (GetParam().failQueryOpen != 0) {
        virt->FailOpen(0, GetParam().failQueryOpen);
    } else {
        path += "-missing";
    }
    const int fdsBefore = OpenFdCount();
    {
        HidDevice device(path);
        const HIDP_CAPS caps = device.Caps();
        EXPECT_EQ(caps.InputReportByteLength, 0);
        EXPECT_EQ(caps.OutputReportByteLength, 0);
        EXPECT_EQ(caps.NumberInputButtonCaps + caps.NumberInputValueCaps, 0);
        EXPECT_EQ(device.VendorId(), 0);
        for (int type = 0; type < 3; ++type) {
            EXPECT_TRUE(ListOf(device, HIDP_REPORT_TYPE(type)).empty());
        }
        std::unique_ptr<HidDevice::Report> report(device.CreateOutputReport());
        unsigned long value = 0;
        EXPECT_FALSE(report->GetValue(nullptr, value));
        if (GetParam().failQueryOpen == 0) {
            EXPECT_FALSE(device.Connect());
        }
        EXPECT_EQ(device.Read(), nullptr);
        EXPECT_FALSE(device.Send(report.get(), 0));
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnopenablePath,
                         ::testing::Values(Unopenable{"missing", 0}, Unopenable{"denied", ERROR_ACCESS_DENIED}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A device made from a path holds no file descriptor until it connects;
// one connected holds what its connection needs (its queue's signal, the
// node's reader, its channel, its wake signal), and gives it all back on
// Disconnect.
TEST_F(DeviceModel, OnlyAConnectionHoldsFileDescriptors) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    const int before = OpenFdCount();
    std::vector<std::unique_ptr<HidDevice>> devices;
    for (int i = 0; i < 8; ++i) {
        devices.push_back(std::make_unique<HidDevice>(path));
    }
    EXPECT_EQ(OpenFdCount(), before);
    ASSERT_TRUE(devices[0]->Connect());
    const int connected = OpenFdCount() - before;
    EXPECT_GT(connected, 0);
    EXPECT_LE(connected, 4);
    RecordProperty("fds_of_one_connected_device", connected);
    devices[0]->Disconnect();
    EXPECT_EQ(OpenFdCount(), before);
    devices.clear();
    EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(DeviceModel, CopiesShareEverythingAndTheLastReleasesIt) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    const int fdsBefore = OpenFdCount();
    {
        auto original = std::make_unique<HidDevice>(path);
        const std::vector<const Usage*> input = ListOf(*original, HidP_Input);
        ASSERT_TRUE(original->Connect());
        const int fdsConnected = OpenFdCount();

        HidDevice copy(*original);
        EXPECT_EQ(OpenFdCount(), fdsConnected);  // nothing opened for the copy
        EXPECT_EQ(ListOf(copy, HidP_Input), input);
        original.reset();

        // The copy still reads through the shared connection and descriptors.
        virt->FeedInput({0x01, 0x02, 0x00, 0x10, 0x20});
        std::unique_ptr<HidDevice::Report> report(copy.Read());
        ASSERT_NE(report, nullptr);
        unsigned long x = 0;
        EXPECT_TRUE(report->GetValue(Find(input, 0x01, 0x30), x));
        EXPECT_EQ(x, 0x10u);
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

TEST_F(DeviceModel, AssignmentReleasesWhatTheTargetHeld) {
    std::unique_ptr<VirtualDevice> first;
    std::unique_ptr<VirtualDevice> second;
    std::string firstPath = Make(kNumberedPad, first);
    std::string secondPath = Make(kRangeStick, second);
    const int fdsBefore = OpenFdCount();
    {
        HidDevice source(firstPath);
        const int fdsWithSource = OpenFdCount();
        HidDevice target(secondPath);
        ASSERT_TRUE(target.Connect());
        target = source;  // the target's events and handles go: it held the only reference
        EXPECT_EQ(OpenFdCount(), fdsWithSource);
        EXPECT_EQ(target.Path(), firstPath);
        EXPECT_EQ(ListOf(target, HidP_Input), ListOf(source, HidP_Input));
        target = target;  // self-assignment keeps everything
        EXPECT_EQ(ListOf(target, HidP_Feature).size(), 1u);
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

}  // namespace
}  // namespace hidtest
