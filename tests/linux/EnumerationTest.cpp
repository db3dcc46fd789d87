// The backend's list and queries over a fake sysfs tree and virtual devices:
// what a hidraw node tells without being opened.
#include "Backend.h"
#include "LinuxTestSupport.h"
#include "TempDir.h"

#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace hidport::linuxtest {
namespace {

namespace fs = std::filesystem;
using linuxhid::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A sysfs class directory and a device directory with:
//   hidraw2   a USB device (ids, release, interface 2) whose descriptor has two
//             collections
//   hidraw10  a Bluetooth device (no USB parent), one collection
//   hidraw3   no report descriptor; hidraw4 a descriptor the parser refuses
//   mouse0    not a hidraw node
class FakeSysfs : public testing::Test {
protected:
    void SetUp() override {
        const fs::path classDir = root / "class", devDir = root / "dev";
        const fs::path usb = root / "devices/usb1/1-1";
        const fs::path hid = usb / "1-1:1.0/0003:1209:0002.0001";
        WriteText(usb / "bcdDevice", "0110\n");
        WriteText(usb / "1-1:1.0/bInterfaceNumber", "02\n");
        WriteBytes(hid / "report_descriptor", kTwoCollections);
        WriteText(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:00001209:00000002\nHID_NAME=x\n");
        fs::create_directories(classDir / "hidraw2");
        fs::create_symlink(fs::relative(hid, classDir / "hidraw2"), classDir / "hidraw2/device");

        WriteBytes(classDir / "hidraw10/device/report_descriptor", kUnnumbered);
        WriteText(classDir / "hidraw10/device/uevent", "HID_ID=0005:0000ABCD:00001234\n");
        WriteText(classDir / "hidraw3/device/uevent", "HID_ID=0003:00000001:00000001\n");
        WriteBytes(classDir / "hidraw4/device/report_descriptor", {0xA1, 0x01});
        WriteBytes(classDir / "mouse0/device/report_descriptor", kUnnumbered);
        for (const char* node : {"hidraw2", "hidraw3", "hidraw4", "hidraw10"}) {
            WriteText(devDir / node, "");
        }
        linuxhid::SetHidrawRootsForTesting(classDir.string(), devDir.string());
        dev = devDir.string();
    }
    void TearDown() override {
        linuxhid::SetHidrawRootsForTesting("", "");
        linuxhid::FailEnumerationIndex(0, 0);
    }

    // The list as the device model asks for it.
    static bool Enumerate(std::vector<std::string>& paths) { return backend::ListInterfaces(paths); }

    // The backend's description of `path`; false when it names no
    // interface that answers.
    static bool Described(const std::string& path, backend::Description& description) {
        const bool described = backend::Describe(path, description);
        backend::FreePreparsed(description.preparsed);
        description.preparsed = nullptr;
        return described;
    }

    const testsupport::TempDir sysfs{"hidport-sysfs"};
    const fs::path root{sysfs.Path()};
    std::string dev;
};

TEST_F(FakeSysfs, ListsReadableNodesByNumberThenVirtualDevices) {
    VirtualDevice virtualDevice(kUnnumbered, 1, 2, 3);
    std::vector<std::string> paths = {"kept"};
    ASSERT_TRUE(Enumerate(paths));
    const std::vector<std::string> expected = {"kept", dev + "/hidraw2&col01", dev + "/hidraw2&col02",
                                               dev + "/hidraw10", virtualDevice.Paths()[0]};
    EXPECT_EQ(paths, expected);
}

// Attributes, caps, bus and USB interface number, without opening the node.
TEST_F(FakeSysfs, QueriesComeFromSysfs) {
    const struct {
        std::string path;
        USHORT vendor, product, version;
        USAGE usage;
        backend::BusType bus;
        HidDevice::Bus publicBus;  // what HidDevice hands on
        int interfaceNumber;
    } cases[] = {
        {dev + "/hidraw2&col01", 0x1209, 0x0002, 0x0110, 0x01, backend::BusType::Usb, HidDevice::Bus::Usb, 2},
        {dev + "/hidraw2&col02", 0x1209, 0x0002, 0x0110, 0x06, backend::BusType::Usb, HidDevice::Bus::Usb, 2},
        {dev + "/hidraw10", 0xABCD, 0x1234, 0, 0x01, backend::BusType::Bluetooth, HidDevice::Bus::Bluetooth, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        backend::Description description;
        ASSERT_TRUE(backend::Describe(c.path, description));
        EXPECT_EQ(description.attributes.VendorID, c.vendor);
        EXPECT_EQ(description.attributes.ProductID, c.product);
        EXPECT_EQ(description.attributes.VersionNumber, c.version);
        EXPECT_EQ(description.bus, c.bus);
        EXPECT_EQ(description.interfaceNumber, c.interfaceNumber);
        HIDP_CAPS caps{};
        EXPECT_EQ(HidP_GetCaps(description.preparsed, &caps), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(caps.Usage, c.usage);
        EXPECT_EQ(description.caps.Usage, c.usage);
        backend::FreePreparsed(description.preparsed);
        const HidDevice device(c.path);
        EXPECT_EQ(device.BusType(), c.publicBus);
        EXPECT_EQ(device.InterfaceNumber(), c.interfaceNumber);
    }
}

TEST_F(FakeSysfs, PathsThatNameNoInterfaceAreNotDescribedNorConnected) {
    // Connecting opens the node itself (the fake one: a regular file).
    std::string path = dev + "/hidraw10";
    {
        backend::Description description;
        auto device = backend::Attach(path, description);
        backend::FreePreparsed(description.preparsed);
        EXPECT_TRUE(backend::Connect(*device, path));
        backend::Disconnect(*device);
    }
    fs::remove(fs::path(dev) / "hidraw10");
    {
        backend::Description description;
        auto device = backend::Attach(path, description);
        backend::FreePreparsed(description.preparsed);
        EXPECT_TRUE(description.answersAsHid) << "a query needs sysfs only";
        EXPECT_FALSE(backend::Connect(*device, path)) << "the node is gone";
    }
    const std::string refused[] = {
        dev + "/hidraw3",             // no descriptor
        dev + "/hidraw4",             // refused descriptor
        dev + "/hidraw2",             // names no collection
        dev + "/hidraw2&col03",       // nor does this
        dev + "/hidraw9",             // no such node
        dev + "/mouse0",              // not a hidraw node
        root.string() + "/hidraw10",  // not in the device dir
    };
    for (const std::string& each : refused) {
        backend::Description description;
        EXPECT_FALSE(Described(each, description)) << each;
        EXPECT_EQ(description.caps.InputReportByteLength, 0) << each;
    }
}

// Connect opens the node alone: a node whose descriptor changed since the
// device was made (another device on its number) is refused, one that
// presents the same again connects. (The fake node is a regular file, so
// the descriptor compared is the sysfs file's; the kernel guest tests
// compare the kernel's, by ioctl.)
TEST_F(FakeSysfs, ConnectRefusesANodeThatPresentsAnotherDescriptorNow) {
    const std::string path = dev + "/hidraw10";
    const fs::path file = root / "class/hidraw10/device/report_descriptor";
    backend::Description description;
    auto device = backend::Attach(path, description);
    backend::FreePreparsed(description.preparsed);
    ASSERT_TRUE(description.answersAsHid);
    Bytes other = kUnnumbered;
    other.push_back(0x04);  // a Usage Page item of no data after the collection
    WriteBytes(file, other);
    EXPECT_FALSE(backend::Connect(*device, path));
    WriteBytes(file, kUnnumbered);
    EXPECT_TRUE(backend::Connect(*device, path));
    backend::Disconnect(*device);
}

// A node's parse is kept while a handle holds it; a node whose descriptor
// changed meanwhile (another device on its number) is parsed afresh.
TEST_F(FakeSysfs, ANodeWithAnotherDescriptorIsParsedAfresh) {
    backend::Description old;
    ASSERT_TRUE(backend::Describe(dev + "/hidraw2&col02", old));  // holds the node's parse
    WriteBytes(fs::canonical(root / "class/hidraw2/device") / "report_descriptor", kUnnumbered);

    backend::Description now;
    ASSERT_TRUE(Described(dev + "/hidraw2", now));
    EXPECT_EQ(now.caps.InputReportByteLength, 5);
    EXPECT_FALSE(Described(dev + "/hidraw2&col02", now));
    backend::FreePreparsed(old.preparsed);
}

// The files of a node are read up to one page and only when they are
// regular files: a longer one, a fifo or a device in their place is refused
// at once, and the node is passed over.
TEST_F(FakeSysfs, ADescriptorFileLongerThanAPageOrNoRegularFileIsRefused) {
    Bytes atLimit = kUnnumbered;
    atLimit.resize(4096, 0x04);  // Usage Page items of no data after the collection
    Bytes tooLong = atLimit;
    tooLong.push_back(0x04);
    const fs::path classDir = root / "class";
    const struct {
        const char* node;
        std::function<void(const fs::path&)> make;  // the descriptor file
        bool refused;
    } cases[] = {
        {"hidraw20", [&](const fs::path& file) { WriteBytes(file, atLimit); }, false},
        {"hidraw21", [&](const fs::path& file) { WriteBytes(file, tooLong); }, true},
        {"hidraw22", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, true},
        {"hidraw23", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, true},
    };
    for (const auto& c : cases) {
        fs::create_directories(classDir / c.node / "device");
        c.make(classDir / c.node / "device/report_descriptor");
        WriteText(fs::path(dev) / c.node, "");
    }
    std::vector<std::string> paths;
    ASSERT_TRUE(Enumerate(paths));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        const std::string path = dev + "/" + c.node;
        EXPECT_EQ(std::count(paths.begin(), paths.end(), path), c.refused ? 0 : 1);
        backend::Description description;
        EXPECT_EQ(Described(path, description), !c.refused);
    }
}

TEST_F(FakeSysfs, AFailingIndexIsPassedOverAndTheRestCollected) {
    linuxhid::FailEnumerationIndex(1, ERROR_GEN_FAILURE);
    std::vector<std::string> paths;
    EXPECT_TRUE(Enumerate(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{dev + "/hidraw2&col01", dev + "/hidraw10"}));
    linuxhid::FailEnumerationIndex(1, ERROR_NO_MORE_ITEMS);  // the list ends there
    paths.clear();
    EXPECT_TRUE(Enumerate(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{dev + "/hidraw2&col01"}));
}

// Each string is read on its own from the files that hold it: a USB device
// (idVendor above its HID device) has its files' strings, none where a
// file is missing; another has its uevent's name and unique ID. A path
// that names no interface of a present node has none.
TEST_F(FakeSysfs, EachStringComesFromItsOwnFile) {
    const fs::path usb = root / "devices/usb1/1-1";
    WriteText(usb / "idVendor", "1209\n");
    WriteText(usb / "manufacturer", "pid.codes\n");
    WriteText(usb / "product", "Two Collections\n");
    WriteText(root / "class/hidraw10/device/uevent", "HID_ID=0005:0000ABCD:00001234\nHID_NAME=Pad\nHID_UNIQ=aa:bb\n");
    const struct {
        std::string path;
        const char *manufacturer, *product, *serial;
    } cases[] = {
        {dev + "/hidraw2&col02", "pid.codes", "Two Collections", ""},
        {dev + "/hidraw10", "", "Pad", "aa:bb"},
        {dev + "/hidraw2&col03", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const HidDevice device(c.path);
        EXPECT_EQ(device.Manufacturer(), c.manufacturer);
        EXPECT_EQ(device.Product(), c.product);
        EXPECT_EQ(device.SerialNumber(), c.serial);
    }
    WriteText(usb / "serial", "S-1\n");
    EXPECT_EQ(HidDevice(dev + "/hidraw2&col01").SerialNumber(), "S-1") << "asked afresh";
}

// A device without USB strings has its HID name as the product and its
// unique ID as the serial number, as the kernel's uevent file holds them: a
// name with a line of its own that looks like the unique ID's changes neither.
TEST_F(FakeSysfs, ANameWithANewlineSetsNeitherTheSerialNumberNorTheIds) {
    const std::string name = "Evil Pad\nHID_UNIQ=00:11:22:33:44:55\nHID_ID=0003:00000001:00000001";
    const fs::path device = root / "class/hidraw11/device";
    WriteBytes(device / "report_descriptor", kUnnumbered);
    WriteText(device / "uevent",
              "DRIVER=hid-generic\nHID_ID=0006:0000ABCD:00001234\nHID_NAME=" + name +
                  "\nHID_PHYS=uhid-1\nHID_UNIQ=real-serial-1\nMODALIAS=hid:b0006g0001v0000ABCDp00001234\n");
    WriteText(fs::path(dev) / "hidraw11", "");
    HidDevice pad(dev + "/hidraw11");
    EXPECT_EQ(pad.SerialNumber(), "real-serial-1");
    EXPECT_EQ(pad.Product(), name);
    EXPECT_EQ(pad.Manufacturer(), "");
    EXPECT_EQ(pad.VendorId(), 0xABCD);
    EXPECT_EQ(pad.ProductId(), 0x1234);
}

}  // namespace
}  // namespace hidport::linuxtest
