// The device installation services over a fake sysfs tree and virtual
// devices, and the queries of a hidraw node opened without access.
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
//   hidraw2   a USB device (ids, release) whose descriptor has two collections
//   hidraw10  a device without a USB parent, one collection
//   hidraw3   no report descriptor; hidraw4 a descriptor the parser refuses
//   mouse0    not a hidraw node
class FakeSysfs : public testing::Test {
protected:
    void SetUp() override {
        const fs::path classDir = root / "class", devDir = root / "dev";
        const fs::path usb = root / "devices/usb1/1-1";
        const fs::path hid = usb / "1-1:1.0/0003:1209:0002.0001";
        WriteText(usb / "bcdDevice", "0110\n");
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

    // The enumeration loop as the device code runs it: true when it reached
    // the end of the list; failing indices are passed over.
    static bool Enumerate(std::vector<std::string>& paths) {
        GUID guid;
        HidD_GetHidGuid(&guid);
        HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            return false;
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        bool ended = false;
        for (DWORD index = 0; index < 1000 && !ended; ++index) {
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
                ended = GetLastError() == ERROR_NO_MORE_ITEMS;
                continue;
            }
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
            std::vector<char> buffer(size);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, &size, nullptr)) {
                break;
            }
            paths.push_back(detail->DevicePath);
        }
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return ended;
    }

    const testsupport::TempDir sysfs{"hidport-sysfs"};
    const fs::path root{sysfs.Path()};
    std::string dev;
};

TEST_F(FakeSysfs, ListsReadableNodesByNumberThenVirtualDevices) {
    VirtualDevice virtualDevice(kUnnumbered, 1, 2, 3);
    std::vector<std::string> paths;
    ASSERT_TRUE(Enumerate(paths));
    const std::vector<std::string> expected = {dev + "/hidraw2&col01", dev + "/hidraw2&col02", dev + "/hidraw10",
                                               virtualDevice.Paths()[0]};
    EXPECT_EQ(paths, expected);
}

TEST_F(FakeSysfs, QueriesComeFromSysfs) {
    const struct {
        std::string path;
        USHORT vendor, product, version;
        USAGE usage;
    } cases[] = {{dev + "/hidraw2&col01", 0x1209, 0x0002, 0x0110, 0x01},
                 {dev + "/hidraw2&col02", 0x1209, 0x0002, 0x0110, 0x06},
                 {dev + "/hidraw10", 0xABCD, 0x1234, 0, 0x01}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Handle query(Open(c.path, 0, 0));
        ASSERT_TRUE(query.Valid()) << GetLastError();
        HIDD_ATTRIBUTES attributes{};
        ASSERT_TRUE(HidD_GetAttributes(query.Get(), &attributes));
        EXPECT_EQ(attributes.VendorID, c.vendor);
        EXPECT_EQ(attributes.ProductID, c.product);
        EXPECT_EQ(attributes.VersionNumber, c.version);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(query.Get(), &preparsed));
        HIDP_CAPS caps{};
        EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(caps.Usage, c.usage);
        HidD_FreePreparsedData(preparsed);
    }
}

TEST_F(FakeSysfs, OpensFailWithTheReasonTheyFail) {
    // Opening for reading opens the node itself.
    Handle reading(Open(dev + "/hidraw10", GENERIC_READ));
    EXPECT_TRUE(reading.Valid()) << GetLastError();

    fs::remove(fs::path(dev) / "hidraw10");
    const struct {
        std::string path;
        DWORD access;
        DWORD error;
    } cases[] = {
        {dev + "/hidraw10", GENERIC_READ, ERROR_FILE_NOT_FOUND},  // node gone
        {dev + "/hidraw3", 0, ERROR_FILE_NOT_FOUND},              // no descriptor
        {dev + "/hidraw4", 0, ERROR_FILE_NOT_FOUND},              // refused descriptor
        {dev + "/hidraw2", 0, ERROR_FILE_NOT_FOUND},              // names no collection
        {dev + "/hidraw9", 0, ERROR_FILE_NOT_FOUND},              // no such node
        {dev + "/mouse0", 0, ERROR_FILE_NOT_FOUND},               // not a hidraw node
        {root.string() + "/hidraw10", 0, ERROR_FILE_NOT_FOUND},   // not in the device dir
    };
    for (const auto& c : cases) {
        SetLastError(0);
        Handle file(Open(c.path, c.access));
        EXPECT_FALSE(file.Valid()) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // A query handle still works without the node: it needs sysfs only.
    Handle query(Open(dev + "/hidraw10", 0));
    EXPECT_TRUE(query.Valid());
}

// A node's parse is kept while a handle holds it; a node whose descriptor
// changed meanwhile (another device on its number) is parsed afresh.
TEST_F(FakeSysfs, ANodeWithAnotherDescriptorIsParsedAfresh) {
    Handle old(Open(dev + "/hidraw2&col02", 0, 0));
    ASSERT_TRUE(old.Valid());
    WriteBytes(fs::canonical(root / "class/hidraw2/device") / "report_descriptor", kUnnumbered);

    Handle now(Open(dev + "/hidraw2", 0, 0));
    ASSERT_TRUE(now.Valid()) << GetLastError();
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(now.Get(), &preparsed));
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.InputReportByteLength, 5);
    HidD_FreePreparsedData(preparsed);
    SetLastError(0);
    EXPECT_FALSE(Handle(Open(dev + "/hidraw2&col02", 0, 0)).Valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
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
        SetLastError(0);
        Handle query(Open(path, 0, 0));
        EXPECT_EQ(query.Valid(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
        }
    }
}

TEST_F(FakeSysfs, FailingIndexIsPassedOverAndTheRestCollected) {
    linuxhid::FailEnumerationIndex(1, ERROR_GEN_FAILURE);
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    linuxhid::FailEnumerationIndex(0, 0);  // the set keeps the fault it was made with
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    const DWORD expected[] = {ERROR_SUCCESS, ERROR_GEN_FAILURE, ERROR_SUCCESS, ERROR_NO_MORE_ITEMS};
    for (DWORD index = 0; index < 4; ++index) {
        SetLastError(0);
        const BOOL ok = SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data);
        EXPECT_EQ(ok ? ERROR_SUCCESS : GetLastError(), expected[index]) << "index " << index;
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    linuxhid::FailEnumerationIndex(1, ERROR_GEN_FAILURE);
    std::vector<std::string> paths;
    EXPECT_TRUE(Enumerate(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{dev + "/hidraw2&col01", dev + "/hidraw10"}));
}

TEST_F(FakeSysfs, DetailFollowsTheTwoCallProtocol) {
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 2, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 2, &data));
    EXPECT_EQ(std::memcmp(&data.InterfaceClassGuid, &guid, sizeof guid), 0);

    const std::string path = dev + "/hidraw10";
    const DWORD fixed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    DWORD size = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, fixed + path.size() + 1);

    std::vector<char> buffer(size + 8, 'x');
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = size;  // the required size is not the record's size
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath), path);
    EXPECT_EQ(buffer[size], 'x');  // nothing written past the size given

    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FakeSysfs, TheSetIsASnapshot) {
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    VirtualDevice later(kUnnumbered, 1, 2, 3);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 3, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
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

TEST(HidGuid, IsTheHidInterfaceClass) {
    GUID guid;
    HidD_GetHidGuid(&guid);
    const GUID expected = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    EXPECT_EQ(std::memcmp(&guid, &expected, sizeof guid), 0);
}

}  // namespace
}  // namespace hidport::linuxtest
