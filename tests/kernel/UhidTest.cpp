// The guest itself: uhid makes hidraw nodes from our descriptors and removes
// them again. Everything else in this folder stands on this.
#include "GuestSupport.h"
#include "HexText.h"
#include "KernelDescriptors.h"
#include "UhidDevice.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace hidport::kerneltest {
namespace {

TEST(Uhid, MakesOneHidrawNodeWithTheDescriptorAndRemovesIt) {
    const std::uint16_t vendor = 0x1209, product = 0x0001;
    std::string error;
    auto device = UhidDevice::Create(k046D_B010_0006_0001, vendor, product, "uhid check", error);
    ASSERT_NE(device, nullptr) << error;
    ASSERT_TRUE(device->WaitStarted(kSettleMs));

    ASSERT_TRUE(WaitUntil([&] { return HidrawNodes(vendor, product).size() == 1; }));
    std::string node = HidrawNodes(vendor, product).front();
    std::string descriptor;
    EXPECT_TRUE(testsupport::ReadFile("/sys/class/hidraw/" + node + "/device/report_descriptor", descriptor));
    EXPECT_EQ(std::vector<std::uint8_t>(descriptor.begin(), descriptor.end()), k046D_B010_0006_0001);
    EXPECT_EQ(::access(("/dev/" + node).c_str(), R_OK | W_OK), 0) << "/dev/" << node;

    ASSERT_TRUE(device->Destroy());
    EXPECT_TRUE(WaitUntil([&] { return HidrawNodes(vendor, product).empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return ::access(("/dev/" + node).c_str(), F_OK) != 0; }));
}

}  // namespace
}  // namespace hidport::kerneltest
