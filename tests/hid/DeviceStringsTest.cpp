// What a virtual device says of itself: its strings, asked at each call and
// handed out as UTF-8, and its report descriptor.
#include "TestSupport.h"

#include <memory>

namespace hidtest {
namespace {

class DeviceStrings : public VirtualDeviceTest {};

TEST_F(DeviceStrings, ProductIsTheNameAndTheOthersAreEmptyUntilSet) {
    VirtualDevice virt(kCorpusMouse, 0x1209, 0x0001, 0x0100, "Test Mouse");
    std::string path = virt.Paths().at(0);
    HidDevice device(path);
    EXPECT_EQ(device.Product(), "Test Mouse");
    EXPECT_EQ(device.Manufacturer(), "");
    EXPECT_EQ(device.SerialNumber(), "");

    // Asked afresh at each call, not kept from construction.
    virt.SetManufacturer("pid.codes");
    virt.SetSerialNumber("SN-0042");
    EXPECT_EQ(device.Manufacturer(), "pid.codes");
    EXPECT_EQ(device.SerialNumber(), "SN-0042");
}

// As UTF-8, every plane, and malformed input
// replaced rather than passed on or cut short.
TEST_F(DeviceStrings, TextArrivesAsUtf8) {
    const struct {
        const char* name;
        std::string given, expected;
    } cases[] = {
        {"ascii", "Keyboard K120", "Keyboard K120"},
        {"two and three bytes", "Ma\xC3\x9F \xE2\x82\xAC", "Ma\xC3\x9F \xE2\x82\xAC"},
        {"beyond the basic plane", "pad \xF0\x9F\x8E\xAE", "pad \xF0\x9F\x8E\xAE"},
        {"stray byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"cut sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDevice virt(kCorpusMouse, 0x1209, 0x0001, 0x0100, c.given);
        virt.SetSerialNumber(c.given);
        std::string path = virt.Paths().at(0);
        HidDevice device(path);
        EXPECT_EQ(device.Product(), c.expected);
        EXPECT_EQ(device.SerialNumber(), c.expected);
    }
}

TEST_F(DeviceStrings, AGoneDeviceHasNoStringsAndNoDescriptor) {
    auto virt = std::make_unique<VirtualDevice>(kCorpusMouse, 0x1209, 0x0001, 0x0100, "Gone");
    std::string path = virt->Paths().at(0);
    HidDevice device(path);
    virt.reset();
    EXPECT_EQ(device.Product(), "");
    EXPECT_EQ(device.ReportDescriptor(), std::vector<unsigned char>{});
    std::string none = "/nonexistent/hidraw7";
    EXPECT_EQ(HidDevice(none).Product(), "");
}

// Each collection's path gives the whole device's descriptor.
TEST_F(DeviceStrings, ReportDescriptorIsTheWholeDevicesForEveryCollection) {
    Bytes twoCollections = kCorpusMouse;
    twoCollections.insert(twoCollections.end(), kRangeStick.begin(), kRangeStick.end());
    VirtualDevice virt(twoCollections, 0x1209, 0x0001, 0x0100);
    ASSERT_EQ(virt.Paths().size(), 2u);
    for (std::string path : virt.Paths()) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        EXPECT_EQ(device.ReportDescriptor(), twoCollections);
    }
}

}  // namespace
}  // namespace hidtest
