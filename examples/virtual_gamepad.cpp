// virtual_gamepad: tests HID code without the hardware (Linux). It plugs in
// a virtual game pad, finds it among the device paths, reads the input
// reports it feeds through HidDevice, sends it an output report (rumble) and
// looks at what arrived, answers a feature get, and unplugs it. Exits 1
// when anything did not arrive as sent.
//
// Built against the installed package:
//   find_package(hidport) + target_link_libraries(... hidport::hidport)
//   or: c++ -std=c++17 virtual_gamepad.cpp $(pkg-config --cflags --libs hidport)
#include <hidport/HidDevice.h>
#include <hidport/testing/VirtualDevice.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Report 1 (input): buttons 1-8, then X and Y from -127 to 127.
// Report 2 (output): rumble strength, vendor usage FF00:01, 0..255.
// Report 3 (feature): a vendor setting, FF00:02, 0..255.
const std::vector<unsigned char> kGamepad = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,                          // Usage Page, Usage (Game Pad), Collection
    0x85, 0x01,                                                  //   Report ID (1)
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,  //   Buttons 1-8, 0..1
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //   8 x 1 bit, Input
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,  //   X, Y, -127..127
    0x75, 0x08, 0x95, 0x02, 0x81, 0x02,                          //   2 x 8 bits, Input
    0x85, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x15, 0x00,        //   Report ID (2), FF00:01
    0x26, 0xFF, 0x00, 0x95, 0x01, 0x91, 0x02,                    //   1 x 8 bits, Output
    0x85, 0x03, 0x09, 0x02, 0xB1, 0x02,                          //   Report ID (3), FF00:02, Feature
    0xC0};                                                       // End Collection

const Usage* Find(const HidDevice& device, HIDP_REPORT_TYPE type, unsigned short page, unsigned short usage) {
    std::vector<const Usage*> list;
    device.GetUsageList(type, list);
    for (const Usage* u : list) {
        if (u->UsagePage() == page && (u->IsButton() || u->GetUsage() == usage)) {
            return u;
        }
    }
    return nullptr;
}

int Fail(const char* what) {
    std::fprintf(stderr, "virtual_gamepad: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    hidport::testing::VirtualDevice pad(kGamepad, 0x1209, 0x0001, 0x0100, "Example Game Pad");

    // The pad is listed beside the machine's own devices.
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    std::string path = pad.Paths().at(0);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
        return Fail("the pad is not among the device paths");
    }
    HidDevice device(path);
    std::printf("%s: %s, %04X:%04X, input %u bytes, output %u bytes\n", path.c_str(), device.Product().c_str(),
                device.VendorId(), device.ProductId(), device.Caps().InputReportByteLength,
                device.Caps().OutputReportByteLength);
    const Usage* buttons = Find(device, HidP_Input, 0x09, 0);
    const Usage* x = Find(device, HidP_Input, 0x01, 0x30);
    const Usage* y = Find(device, HidP_Input, 0x01, 0x31);
    const Usage* rumble = Find(device, HidP_Output, 0xFF00, 0x01);
    const Usage* setting = Find(device, HidP_Feature, 0xFF00, 0x02);
    if (!buttons || !x || !y || !rumble || !setting || !device.Connect()) {
        return Fail("cannot use the pad");
    }

    // The pad sends two reports as on the wire: report ID, buttons, X, Y.
    pad.FeedInput({0x01, 0x05, 0x10, 0xF0});  // buttons 1 and 3, X 16, Y -16
    pad.FeedInput({0x01, 0x00, 0x7F, 0x81});  // none, X 127, Y -127
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<HidDevice::Report> report(device.Read(1000));
        std::vector<unsigned short> on;
        unsigned long xValue = 0, yValue = 0;
        if (!report || !report->GetUsages(buttons, on) || !report->GetValue(x, xValue) ||
            !report->GetValue(y, yValue)) {
            return Fail("a fed report was not read");
        }
        // The parser hands values out as their raw bits: 8-bit two's complement here.
        std::printf("read: buttons");
        for (unsigned short button : on) {
            std::printf(" %u", button);
        }
        std::printf("%s, X %d, Y %d\n", on.empty() ? " none" : "", static_cast<signed char>(xValue),
                    static_cast<signed char>(yValue));
    }

    // The code under test rumbles; the pad sees the report it was sent.
    std::unique_ptr<HidDevice::Report> out(device.CreateOutputReport());
    std::vector<unsigned char> sent;
    if (!out->SetValue(rumble, 200) || !device.Send(out.get(), 1000) || !pad.TakeOutput(sent, 1000) ||
        sent != std::vector<unsigned char>{0x02, 200}) {
        return Fail("the rumble report did not arrive");
    }
    std::printf("the pad got output report %u: rumble %u\n", sent[0], sent[1]);

    // The pad answers a feature get with what it holds.
    pad.SetFeatureReport({0x03, 42});
    std::unique_ptr<HidDevice::Report> feature(device.CreateFeatureReport(3));
    unsigned long value = 0;
    if (!device.GetFeature(feature.get()) || !feature->GetValue(setting, value) || value != 42) {
        return Fail("the feature get was not answered");
    }
    std::printf("feature 3: setting %lu\n", value);

    // Pulled out: reads end with null, the path is gone.
    pad.Unplug();
    std::unique_ptr<HidDevice::Report> none(device.Read(1000));
    paths.clear();
    HidDevice::DevicePaths(paths);
    if (none || std::find(paths.begin(), paths.end(), path) != paths.end()) {
        return Fail("the pad is still there after Unplug");
    }
    std::printf("unplugged: the read ended, %s is gone\n", path.c_str());
    device.Disconnect();
    return 0;
}
