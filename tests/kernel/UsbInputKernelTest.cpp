// QEMU's emulated USB keyboard, mouse and tablet, behind xHCI and usbhid:
// what the host types and moves through QEMU's monitor (run-guest --usb)
// must come out of the library as the usages and values that were typed.
//
// Handshake: a test connects to the device first, so that the kernel queues
// every report from then on for its reader, then asks the host for the input
// with one console line, and reads the reports that input makes.
#include "GuestSupport.h"
#include "HexText.h"

#include <hidport/HidDevice.h>

#include "Backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hidport::kerneltest {
namespace {

using ReportPtr = std::unique_ptr<HidDevice::Report>;
using UsageSet = std::set<unsigned short>;

// QEMU gives its three devices the same IDs; the product strings tell them
// apart.
constexpr unsigned short kQemuVendor = 0x0627;
constexpr unsigned short kQemuProduct = 0x0001;
constexpr std::size_t kQemuDevices = 3;
constexpr const char* kKeyboardName = "QEMU USB Keyboard";
constexpr const char* kMouseName = "QEMU USB Mouse";
constexpr const char* kTabletName = "QEMU USB Tablet";

// USB enumeration takes a second or two under emulation, and asked-for input
// arrives in a fraction of one: limits that only a fault reaches.
constexpr int kEnumerationMs = 30000;
constexpr int kInputMs = 5000;

constexpr USAGE kGenericDesktop = 0x01;
constexpr USAGE kKeyboardPage = 0x07;
constexpr USAGE kButtonPage = 0x09;
constexpr USAGE kX = 0x30;
constexpr USAGE kY = 0x31;
constexpr USAGE kLeftShift = 0xE1;

// run-guest --usb says so; without it the guest has no such devices.
bool GuestHasUsbDevices() {
    const char* flag = std::getenv("HIDPORT_GUEST_USB");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// Asks run-guest for input (see its list of requests); it is sent as the line
// is read.
void AskHost(const std::string& request) {
    std::printf("HIDPORT-GUEST-INPUT: %s\n", request.c_str());
    std::fflush(stdout);
}

// The USB devices are found while the first tests run; tests that count the
// hidraw nodes must not see them come, so all wait for them first.
class UsbDevicesEnumerated : public ::testing::Environment {
public:
    void SetUp() override {
        if (GuestHasUsbDevices()) {
            EXPECT_TRUE(
                WaitUntil([] { return HidrawNodes(kQemuVendor, kQemuProduct).size() >= kQemuDevices; }, kEnumerationMs))
                << "QEMU's USB devices made " << HidrawNodes(kQemuVendor, kQemuProduct).size() << " of " << kQemuDevices
                << " hidraw nodes";
        }
    }
};
::testing::Environment* const kUsbDevicesEnumerated = ::testing::AddGlobalTestEnvironment(new UsbDevicesEnumerated);

// The paths of the QEMU devices with this product string.
std::vector<std::string> QemuPaths(const std::string& product) {
    std::vector<std::string> paths;
    EXPECT_TRUE(HidDevice::DevicePaths(paths));
    std::vector<std::string> found;
    for (auto& path : paths) {
        HidDevice device(path);
        if (device.VendorId() == kQemuVendor && device.ProductId() == kQemuProduct && device.Product() == product) {
            found.push_back(path);
        }
    }
    return found;
}

// The first input descriptor of `page` that covers `usage`.
const Usage* InputUsage(const HidDevice& device, USAGE page, USAGE usage) {
    std::vector<const Usage*> list;
    device.GetUsageList(HidP_Input, list);
    return FindUsage(list, page, usage);
}

// The usages of the descriptor's page that are on.
UsageSet On(const HidDevice::Report& report, const Usage& u) {
    std::vector<unsigned short> numbers;
    EXPECT_TRUE(report.GetUsages(&u, numbers));
    return UsageSet(numbers.begin(), numbers.end());
}

// The library hands a field's bits out as they are. A field whose logical
// minimum is negative holds a two's complement number of the field's size;
// QEMU's fields are whole bytes, so DataSize gives that size.
unsigned FieldBits(const Usage& u) { return u.DataSize() * 8u; }

long Decoded(const Usage& u, unsigned long raw) {
    const unsigned bits = FieldBits(u);
    if (u.LogicalMin() < 0 && bits < 32 && (raw >> (bits - 1)) & 1) {
        return static_cast<long>(raw) - (1L << bits);
    }
    return static_cast<long>(raw);
}

unsigned long TwosComplement(long value, unsigned bits) {
    return static_cast<unsigned long>(value) & ((1UL << bits) - 1);
}

std::string Hex(const HidDevice::Report& report) {
    return testsupport::BytesToHex(report.Bytes(), report.Length(), " ");
}

// Each test opens one device, connected, and drives it from the host.
class QemuInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuestHasUsbDevices()) {
            GTEST_SKIP() << "the guest has no emulated USB devices (run-guest --usb)";
        }
    }

    // Connects to the one device with this product string; false without it.
    bool Open(const char* product) {
        auto paths = QemuPaths(product);
        if (paths.size() != 1) {
            ADD_FAILURE() << paths.size() << " paths of " << product;
            return false;
        }
        device = std::make_unique<HidDevice>(paths[0]);
        if (!device->Connect()) {
            ADD_FAILURE() << "cannot connect to " << paths[0];
            return false;
        }
        return true;
    }

    // The next input report, or null (with a failure) when none comes.
    ReportPtr Next(const std::string& request) {
        ReportPtr report(device->Read(kInputMs));
        if (!report) {
            ADD_FAILURE() << "no report after '" << request << "'";
        }
        return report;
    }

    std::unique_ptr<HidDevice> device;
};

// ---- Enumeration ----------------------------------------------------------

using QemuDevices = QemuInput;

TEST_F(QemuDevices, EachIsOnePathWithItsUsbStringsAndTopLevelUsage) {
    EXPECT_EQ(HidrawNodes(kQemuVendor, kQemuProduct).size(), kQemuDevices);
    const struct {
        const char* product;
        USAGE usage;
    } devices[] = {{kKeyboardName, 0x06}, {kMouseName, 0x02}, {kTabletName, 0x02}};
    for (const auto& d : devices) {
        auto paths = QemuPaths(d.product);
        ASSERT_EQ(paths.size(), 1u) << d.product;
        HidDevice found(paths[0]);
        EXPECT_EQ(found.Manufacturer(), "QEMU") << d.product;
        EXPECT_EQ(found.Caps().UsagePage, kGenericDesktop) << d.product;
        EXPECT_EQ(found.Caps().Usage, d.usage) << d.product;
        // Each of QEMU's devices has one interface, number 0, on USB.
        hidport::backend::Description description;
        ASSERT_TRUE(hidport::backend::Describe(paths[0], description)) << d.product;
        hidport::backend::FreePreparsed(description.preparsed);
        EXPECT_EQ(description.bus, hidport::backend::BusType::Usb) << d.product;
        EXPECT_EQ(description.interfaceNumber, 0) << d.product;
    }
}

// ---- Keyboard -------------------------------------------------------------

// `sendkey` presses the keys in order, then lets go of them in reverse, one
// report per change; each row lists the keyboard usages on in those reports.
// (Keys with an extended PS/2 scan code, such as the right Control, make
// QEMU send an unchanged report more for the prefix byte.)
struct KeyCase {
    const char* name;
    const char* keys;
    std::vector<UsageSet> reports;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class QemuKeyboard : public QemuInput, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QemuKeyboard, KeysDecodeToTheirUsages) {
    const KeyCase& c = GetParam();
    ASSERT_TRUE(Open(kKeyboardName));
    // The modifiers' descriptor: GetUsages on it answers for the whole page,
    // the key array included.
    const Usage* keys = InputUsage(*device, kKeyboardPage, kLeftShift);
    ASSERT_NE(keys, nullptr);

    const std::string request = std::string("sendkey ") + c.keys;
    AskHost(request);
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
        ReportPtr report = Next(request);
        ASSERT_TRUE(report) << "report " << i;
        EXPECT_EQ(On(*report, *keys), c.reports[i]) << "report " << i << " of '" << request << "': " << Hex(*report);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QemuKeyboard,
    ::testing::Values(KeyCase{"Letter", "a", {{0x04}, {}}}, KeyCase{"LastLetter", "z", {{0x1D}, {}}},
                      KeyCase{"Digit", "0", {{0x27}, {}}}, KeyCase{"Enter", "ret", {{0x28}, {}}},
                      KeyCase{"Shift", "shift", {{kLeftShift}, {}}}, KeyCase{"Control", "ctrl", {{0xE0}, {}}},
                      KeyCase{"RightShift", "shift_r", {{0xE5}, {}}},
                      KeyCase{"ShiftedLetter", "shift-a", {{kLeftShift}, {kLeftShift, 0x04}, {kLeftShift}, {}}},
                      KeyCase{"TwoLetters", "a-b", {{0x04}, {0x04, 0x05}, {0x04}, {}}}),
    ByName());

// ---- Mouse and tablet -----------------------------------------------------

// A pointer's X and Y, as a report's fields must decode.
struct Position {
    long x;
    long y;
};

class QemuPointer : public QemuInput {
protected:
    // Checks the report's X and Y: each field's bits are `expected` in its
    // size (two's complement where the logical minimum is negative).
    void ExpectPosition(const HidDevice::Report& report, Position expected, const std::string& request) {
        const struct {
            const char* name;
            USAGE usage;
            long value;
        } axes[] = {{"X", kX, expected.x}, {"Y", kY, expected.y}};
        for (const auto& axis : axes) {
            const Usage* u = InputUsage(*device, kGenericDesktop, axis.usage);
            ASSERT_NE(u, nullptr) << axis.name;
            unsigned long raw = 0;
            ASSERT_TRUE(report.GetValue(u, raw)) << axis.name;
            EXPECT_EQ(raw, TwosComplement(axis.value, FieldBits(*u)))
                << axis.name << " after '" << request << "': " << Hex(report);
            EXPECT_EQ(Decoded(*u, raw), axis.value) << axis.name << " after '" << request << "': " << Hex(report);
        }
    }

    UsageSet Buttons(const HidDevice::Report& report) {
        const Usage* u = InputUsage(*device, kButtonPage, 1);
        EXPECT_NE(u, nullptr);
        return u ? On(report, *u) : UsageSet{};
    }

    // Asks for `request`, then checks the report it makes.
    void Expect(const std::string& request, Position position, const UsageSet& buttons) {
        AskHost(request);
        ReportPtr report = Next(request);
        ASSERT_TRUE(report);
        ExpectPosition(*report, position, request);
        EXPECT_EQ(Buttons(*report), buttons) << "after '" << request << "': " << Hex(*report);
    }
};

// A request that moves the mouse (by the amounts) or the tablet (to the
// place), and the X and Y that its report must carry.
struct MoveCase {
    const char* name;
    const char* product;
    const char* request;
    Position move;
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class QemuMove : public QemuPointer, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(QemuMove, DecodesAsTheMoveInTheFieldsSize) {
    const MoveCase& c = GetParam();
    ASSERT_TRUE(Open(c.product));
    Expect(std::string(c.request) + " " + std::to_string(c.move.x) + " " + std::to_string(c.move.y), c.move, {});
}

// The mouse's fields run from -127 to 127 in one byte each, the tablet's from
// 0 to 32767 in two.
INSTANTIATE_TEST_SUITE_P(Moves, QemuMove,
                         ::testing::Values(MoveCase{"MouseLeftAndDown", kMouseName, "mouse_move", {-5, 3}},
                                           MoveCase{"MouseRightAndUp", kMouseName, "mouse_move", {5, -3}},
                                           MoveCase{"MouseFarthest", kMouseName, "mouse_move", {-127, 127}},
                                           MoveCase{"TabletInside", kTabletName, "tablet_move", {1000, 20000}},
                                           MoveCase{"TabletFarthest", kTabletName, "tablet_move", {32767, 32767}},
                                           MoveCase{"TabletOrigin", kTabletName, "tablet_move", {0, 0}}),
                         ByName());

// HMP's button mask (1 left, 2 right, 4 middle) and the Button usages on.
struct ButtonCase {
    const char* name;
    int mask;
    UsageSet buttons;
    friend void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }
};

class QemuButtons : public QemuPointer, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(QemuButtons, MousePressAndReleaseDecodeAsButtonUsages) {
    const ButtonCase& c = GetParam();
    ASSERT_TRUE(Open(kMouseName));
    Expect("mouse_button " + std::to_string(c.mask), {0, 0}, c.buttons);
    Expect("mouse_button 0", {0, 0}, {});
}

TEST_P(QemuButtons, TabletPressAndReleaseDecodeAsButtonUsages) {
    const ButtonCase& c = GetParam();
    ASSERT_TRUE(Open(kTabletName));
    // The tablet reports where it is with its buttons.
    Expect("tablet_move 100 200", {100, 200}, {});
    Expect("tablet_button " + std::to_string(c.mask), {100, 200}, c.buttons);
    Expect("tablet_button 0", {100, 200}, {});
}

INSTANTIATE_TEST_SUITE_P(Buttons, QemuButtons,
                         ::testing::Values(ButtonCase{"Left", 1, {1}}, ButtonCase{"Right", 2, {2}},
                                           ButtonCase{"Middle", 4, {3}}, ButtonCase{"LeftAndRight", 3, {1, 2}}),
                         ByName());

}  // namespace
}  // namespace hidport::kerneltest
