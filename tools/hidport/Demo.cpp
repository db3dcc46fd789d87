#include "Demo.h"

#include "Describe.h"
#include "Device.h"
#include "Tool.h"
#include "Transfer.h"

#include <hidport/HidDevice.h>

namespace hidport::tool {
namespace demo {

const Bytes& GamepadDescriptor() {
    static const Bytes descriptor = {
        0x05, 0x01,        // Usage Page (Generic Desktop)
        0x09, 0x05,        // Usage (Gamepad)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x01,        //   Report ID (1)
        0x05, 0x09,        //   Usage Page (Button)
        0x19, 0x01,        //   Usage Minimum (1)
        0x29, 0x10,        //   Usage Maximum (16)
        0x15, 0x00,        //   Logical Minimum (0)
        0x25, 0x01,        //   Logical Maximum (1)
        0x75, 0x01,        //   Report Size (1)
        0x95, 0x10,        //   Report Count (16)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x05, 0x01,        //   Usage Page (Generic Desktop)
        0x09, 0x39,        //   Usage (Hat Switch)
        0x25, 0x07,        //   Logical Maximum (7)
        0x35, 0x00,        //   Physical Minimum (0)
        0x46, 0x3B, 0x01,  //   Physical Maximum (315)
        0x65, 0x14,        //   Unit (degrees)
        0x75, 0x04,        //   Report Size (4)
        0x95, 0x01,        //   Report Count (1)
        0x81, 0x42,        //   Input (Data, Variable, Absolute, Null State)
        0x65, 0x00,        //   Unit (none)
        0x81, 0x03,        //   Input (Constant): 4 bits of padding
        0x09, 0x30,        //   Usage (X)
        0x09, 0x31,        //   Usage (Y)
        0x09, 0x32,        //   Usage (Z)
        0x09, 0x35,        //   Usage (Rz)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x46, 0xFF, 0x00,  //   Physical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x04,        //   Report Count (4)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x85, 0x02,        //   Report ID (2)
        0x06, 0x00, 0xFF,  //   Usage Page (Vendor 0xFF00): rumble
        0x19, 0x01,        //   Usage Minimum (1): strong motor
        0x29, 0x02,        //   Usage Maximum (2): weak motor
        0x95, 0x02,        //   Report Count (2)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0x05, 0x08,        //   Usage Page (LED)
        0x09, 0x4B,        //   Usage (Generic Indicator)
        0x25, 0x01,        //   Logical Maximum (1)
        0x45, 0x01,        //   Physical Maximum (1)
        0x75, 0x01,        //   Report Size (1)
        0x95, 0x01,        //   Report Count (1)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0x95, 0x07,        //   Report Count (7)
        0x91, 0x03,        //   Output (Constant): padding
        0xC0,              // End Collection
    };
    return descriptor;
}

const std::vector<Bytes>& GamepadInputs() {
    // ID, buttons 1-8, buttons 9-16, hat (low nibble; 8 is the null state), X, Y, Z, Rz.
    static const std::vector<Bytes> inputs = {
        {0x01, 0x05, 0x00, 0x02, 0x80, 0x80, 0x00, 0xFF},  // buttons 1 and 3, hat east, sticks centred
        {0x01, 0x00, 0x80, 0x08, 0x00, 0xFF, 0x40, 0x10},  // button 16, hat released
        {0x01, 0x00, 0x00, 0x06, 0xFF, 0x00, 0x80, 0x80},  // no button, hat west
    };
    return inputs;
}

const std::vector<std::string>& GamepadOutputFields() {
    static const std::vector<std::string> fields = {"0xff00:1=200", "0xff00:2=50", "LED:Generic Indicator=1"};
    return fields;
}

}  // namespace demo

namespace {

std::string HexBytes(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) text += (text.empty() ? "" : " ") + Hex(byte).substr(2);
    return text;
}

void Step(const std::string& title, std::ostream& out) { out << "\n== " << title << '\n'; }

// Windows has no virtual devices: the demo shows the first device present.
void DemoOnFirstDevice(Names& names, std::ostream& out) {
    Step("hidport list", out);
    ListDevices(DeviceFilter{}, false, names, out, out);
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    if (paths.empty()) throw Failure("no HID device present to show");
    auto device = OpenDevice(paths[0]);
    Step("hidport describe " + paths[0], out);
    DescribeText(*device, true, names, out);
    Step("hidport read " + paths[0] + " --count 3   (for 3 seconds)", out);
    ReadOptions options;
    options.count = 3;
    options.timeLimitMs = 3000;
    if (ReadReports(*device, options, names, out) == 0) out << "  (no report in 3 seconds)\n";
}

}  // namespace

void RunDemo(Names& names, std::ostream& out) {
    if (!VirtualDevicesAvailable()) {
        DemoOnFirstDevice(names, out);
        return;
    }
    out << "A virtual gamepad: 16 buttons, a hat switch and four axes in, two rumble\n"
           "motors and an LED out. Everything below goes through hidport's public API.\n";
    VirtualSource gamepad(demo::GamepadDescriptor(), demo::kVendorId, demo::kProductId, demo::kVersion,
                          "hidport demo gamepad");
    const std::string path = gamepad.Paths().at(0);

    Step("hidport list", out);
    ListDevices(DeviceFilter{}, false, names, out, out);

    Step("hidport describe " + path, out);
    auto device = OpenDevice(path);
    DescribeText(*device, true, names, out);

    const auto& inputs = demo::GamepadInputs();
    Step("hidport read " + path + " --count " + std::to_string(inputs.size()), out);
    ReadOptions options;
    options.count = inputs.size();
    options.timeLimitMs = 5000;  // the virtual device answers at once; this only bounds a fault
    options.beforeRead = [&](unsigned long index) {
        out << "device sends " << HexBytes(inputs[index]) << "\n  ";
        gamepad.Feed(inputs[index]);
    };
    ReadReports(*device, options, names, out);

    std::string command = "hidport send " + path;
    for (const std::string& field : demo::GamepadOutputFields()) command += " '" + field + "'";
    Step(command, out);
    auto report = BuildReport(*device, HidP_Output, demo::GamepadOutputFields(), names);
    SendReport(*device, *report, 1000);
    Bytes received;
    if (!gamepad.TakeOutput(received, 1000)) throw Failure("the virtual gamepad received nothing");
    out << "device received " << HexBytes(received) << "   (report ID 2, strong motor 200, weak motor 50, LED on)\n";
}

}  // namespace hidport::tool
