// read_device: lists the HID device paths, opens the first, prints its usage
// lists, connects, reads a few input reports and prints their fields, and
// disconnects.
//
//   read_device [COUNT] [--virtual]
//
// COUNT reports are read (3 by default); a device that sends nothing is given
// up after COUNT seconds: Disconnect wakes the waiting Read. On Linux,
// --virtual makes an in-process virtual mouse that sends COUNT reports.
#include <hidport/HidDevice.h>

#ifndef _WIN32
#include "linux/VirtualDevice.h"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* TypeName(HIDP_REPORT_TYPE type) {
    switch (type) {
    case HidP_Input:
        return "input";
    case HidP_Output:
        return "output";
    case HidP_Feature:
        return "feature";
    }
    return "?";
}

void PrintDescriptor(const Usage& u) {
    if (u.IsButton()) {
        std::printf("    button  page %04X usages %04X-%04X  report %u\n", u.UsagePage(),
                    u.UsageMin(), u.UsageMax(), u.ReportId());
    } else {
        std::printf("    %-7s page %04X usage %04X  report %u  logical %d..%d  %u byte(s)\n",
                    u.IsValueArray() ? "array" : "value", u.UsagePage(), u.GetUsage(),
                    u.ReportId(), u.LogicalMin(), u.LogicalMax(), u.DataSize());
    }
}

// Prints every field of the report that the parser can decode (fields of
// other report IDs are refused and left out).
void PrintFields(HidDevice::Report& report) {
    std::vector<const Usage*> list;
    report.GetUsageList(list);
    for (const Usage* u : list) {
        if (u->IsButton()) {
            std::vector<unsigned short> on;
            if (report.GetUsages(u, on)) {
                std::printf("    buttons page %04X on:", u->UsagePage());
                for (unsigned short n : on) {
                    std::printf(" %04X", n);
                }
                std::printf("\n");
            }
        } else if (u->IsValueArray()) {
            std::vector<unsigned char> bytes(u->DataSize());
            unsigned short size = static_cast<unsigned short>(bytes.size());
            if (size > 0 && report.GetValueArray(u, bytes.data(), size)) {
                std::printf("    array   %04X:%04X =", u->UsagePage(), u->GetUsage());
                for (unsigned short i = 0; i < size; ++i) {
                    std::printf(" %02X", bytes[i]);
                }
                std::printf("\n");
            }
        } else {
            unsigned long value = 0;
            if (report.GetValue(u, value)) {
                std::printf("    value   %04X:%04X = %lu\n", u->UsagePage(), u->GetUsage(), value);
            }
        }
    }
}

int Run(std::string path, int count) {
    HidDevice device(path);
    const HIDP_CAPS caps = device.Caps();
    std::printf("%s\n  vendor %04X product %04X version %04X\n", path.c_str(), device.VendorId(),
                device.ProductId(), device.Version());
    std::printf("  report lengths: input %u, output %u, feature %u\n", caps.InputReportByteLength,
                caps.OutputReportByteLength, caps.FeatureReportByteLength);
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        std::vector<const Usage*> list;
        device.GetUsageList(type, list);
        std::printf("  %s usages: %zu\n", TypeName(type), list.size());
        for (const Usage* u : list) {
            PrintDescriptor(*u);
        }
    }

    if (!device.Connect()) {
        std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
        return 1;
    }
    std::printf("connected; reading %d report(s)\n", count);
    auto reader = std::async(std::launch::async, [&device, count] {
        int received = 0;
        while (received < count) {
            std::unique_ptr<HidDevice::Report> report(device.Read());
            if (!report) {
                break;  // disconnected, or a failed read
            }
            std::printf("  report %d:\n", ++received);
            PrintFields(*report);
        }
        return received;
    });
    if (reader.wait_for(std::chrono::seconds(count)) != std::future_status::ready) {
        std::printf("  no more reports in %d s\n", count);
    }
    device.Disconnect();  // wakes a Read still waiting
    const int received = reader.get();
    std::printf("disconnected after %d report(s)\n", received);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 3;
    bool makeVirtual = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--virtual") == 0) {
            makeVirtual = true;
        } else if (std::atoi(argv[i]) > 0) {
            count = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: %s [COUNT] [--virtual]\n", argv[0]);
            return 2;
        }
    }

#ifndef _WIN32
    // A mouse: buttons 1-3, X, Y, wheel (8 bits each).
    std::unique_ptr<hidport::linuxhid::VirtualDevice> virt;
    if (makeVirtual) {
        const std::vector<std::uint8_t> mouse = {
            0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
            0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x08, 0x75, 0x01, 0x81, 0x02, 0x05, 0x01,
            0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03,
            0x81, 0x06, 0xC0, 0xC0};
        virt = std::make_unique<hidport::linuxhid::VirtualDevice>(mouse, 0x1209, 0x0001, 0x0100,
                                                                  "read_device virtual mouse");
    }
#else
    if (makeVirtual) {
        std::fprintf(stderr, "--virtual: Linux only\n");
        return 2;
    }
#endif

    std::vector<std::string> paths;
    if (!HidDevice::DevicePaths(paths)) {
        std::fprintf(stderr, "the enumeration stopped early\n");
    }
    std::printf("%zu HID device path(s)\n", paths.size());
    for (const std::string& p : paths) {
        std::printf("  %s\n", p.c_str());
    }

    std::string path = paths.empty() ? std::string() : paths.front();
    std::thread feeder;
#ifndef _WIN32
    if (virt) {
        path = virt->Paths().front();
        // The virtual mouse sends its reports once the reader's handle is open.
        feeder = std::thread([&virt, count] {
            for (int i = 1; i <= count; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                virt->FeedInput({static_cast<std::uint8_t>(i & 7), static_cast<std::uint8_t>(i),
                                 static_cast<std::uint8_t>(-i), 0x01});
            }
        });
    }
#endif
    if (path.empty()) {
        std::fprintf(stderr, "no HID device present\n");
        return 1;
    }
    const int result = Run(path, count);
    if (feeder.joinable()) {
        feeder.join();
    }
    return result;
}
