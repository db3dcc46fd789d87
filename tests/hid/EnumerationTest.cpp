// Device enumeration over virtual devices (the hidraw tree is empty here).
#include "TestSupport.h"

namespace hidtest {
namespace {

class Enumeration : public VirtualDeviceTest {
protected:
    void TearDown() override { hidport::linuxhid::FailEnumerationIndex(0, 0); }
};

TEST_F(Enumeration, NoDevicePresentIsACompleteEmptyList) {
    std::vector<std::string> paths = {"kept"};
    EXPECT_TRUE(HidDevice::DevicePaths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"kept"}));
}

TEST_F(Enumeration, ListsEveryPathInOrderAndAppends) {
    std::unique_ptr<VirtualDevice> first, second;
    const std::string a = Make(kCorpusMouse, first, 0x0001);
    const std::string b = Make(kRangeStick, second, 0x0002);
    std::vector<std::string> paths;
    ASSERT_TRUE(HidDevice::DevicePaths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{a, b}));
    ASSERT_TRUE(HidDevice::DevicePaths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{a, b, a, b}));
    // Every listed path opens.
    std::string path = paths[1];
    EXPECT_GT(HidDevice(path).Caps().InputReportByteLength, 0);
}

TEST_F(Enumeration, AFailingIndexIsSkippedAndTheRestCollected) {
    std::unique_ptr<VirtualDevice> first, second, third;
    const std::string a = Make(kCorpusMouse, first, 0x0001);
    const std::string b = Make(kRangeStick, second, 0x0002);
    const std::string c = Make(kNumberedPad, third, 0x0003);
    hidport::linuxhid::FailEnumerationIndex(1, ERROR_GEN_FAILURE);
    std::vector<std::string> paths;
    EXPECT_TRUE(HidDevice::DevicePaths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{a, c}));
}

TEST_F(Enumeration, RemovedDevicesLeaveTheList) {
    std::unique_ptr<VirtualDevice> first, second;
    const std::string a = Make(kCorpusMouse, first, 0x0001);
    const std::string b = Make(kRangeStick, second, 0x0002);
    first.reset();
    std::vector<std::string> paths;
    EXPECT_TRUE(HidDevice::DevicePaths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{b}));
}

}  // namespace
}  // namespace hidtest
