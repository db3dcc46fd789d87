// read_device: the public interface from nothing to decoded reports. Lists
// the HID device paths, opens one, prints its usage lists, reads its feature
// reports, connects, reads a few input reports and prints their fields
// (signed, and in physical units where the field gives a physical range),
// builds an output report and, when asked, sends it.
//
//   read_device [PATH] [--count N] [--send]
//
// Without PATH the first device is used. N input reports are read (3 by
// default); a device that sends nothing is given up after N seconds:
// Disconnect wakes the waiting Read. --send sends the output report (its
// values at their logical minimum, which may change what the device shows).
#include <hidport/HidDevice.h>
#include <hidport/Version.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* TypeName(HIDP_REPORT_TYPE type) {
    switch (type) {
        case HidP_Input: return "input";
        case HidP_Output: return "output";
        case HidP_Feature: return "feature";
    }
    return "?";
}

void PrintDescriptor(const Usage& u) {
    if (u.IsButton()) {
        std::printf("    button  page %04X usages %04X-%04X  report %u\n", u.UsagePage(), u.UsageMin(), u.UsageMax(),
                    u.ReportId());
        return;
    }
    std::printf("    %-7s page %04X usage %04X  report %u  %u x %u bits  logical %d..%d",
                u.IsValueArray() ? "array" : "value", u.UsagePage(), u.GetUsage(), u.ReportId(), u.ReportCount(),
                u.BitSize(), u.LogicalMin(), u.LogicalMax());
    if (u.PhysicalMin() != 0 || u.PhysicalMax() != 0) {
        std::printf("  physical %d..%d", u.PhysicalMin(), u.PhysicalMax());
    }
    if (u.Units() != 0) {
        std::printf("  units %08lX exponent %d", u.Units(), u.UnitsExponentValue());
    }
    std::printf("%s%s\n", u.IsAbsolute() ? "" : "  relative", u.HasNull() ? "  null state" : "");
}

// Prints the report's bytes, then every field the parser can decode in it
// (fields of other report IDs are refused and left out).
void PrintReport(HidDevice::Report& report) {
    std::printf("    bytes:");
    for (unsigned int i = 0; i < report.Length(); ++i) {
        std::printf(" %02X", report.Bytes()[i]);
    }
    std::printf("\n");
    std::vector<const Usage*> list;
    report.GetUsageList(list);
    std::set<unsigned short> buttonPages;  // GetUsages answers for a whole page
    for (const Usage* u : list) {
        if (u->IsButton()) {
            std::vector<unsigned short> on;
            if (buttonPages.insert(u->UsagePage()).second && report.GetUsages(u, on)) {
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
            unsigned long raw = 0;
            long value = 0;
            if (report.GetValue(u, raw) && report.GetSignedValue(u, value)) {
                // An axis of -127..127 that moved left by one: raw 0xFF, value -1.
                std::printf("    value   %04X:%04X = %ld (raw 0x%lX)", u->UsagePage(), u->GetUsage(), value, raw);
                long physical = 0;
                if ((u->PhysicalMin() != 0 || u->PhysicalMax() != 0) && report.GetScaledValue(u, physical)) {
                    std::printf("  physical %ld", physical);
                }
                std::printf("\n");
            }
        }
    }
}

void ReadFeatureReports(HidDevice& device) {
    std::vector<const Usage*> list;
    device.GetUsageList(HidP_Feature, list);
    std::set<unsigned int> ids;
    for (const Usage* u : list) {
        ids.insert(u->ReportId());
    }
    for (unsigned int id : ids) {
        std::unique_ptr<HidDevice::Report> report(device.CreateFeatureReport(static_cast<unsigned char>(id)));
        if (device.GetFeature(report.get())) {
            std::printf("  feature report %u:\n", id);
            PrintReport(*report);
        } else {
            std::printf("  feature report %u: the device did not answer\n", id);
        }
    }
}

// An output report with every value of the first report ID at its logical
// minimum: SetScaledValue refuses what the field cannot hold.
std::unique_ptr<HidDevice::Report> BuildOutputReport(HidDevice& device) {
    std::unique_ptr<HidDevice::Report> report(device.CreateOutputReport());
    std::vector<const Usage*> list;
    device.GetUsageList(HidP_Output, list);
    for (const Usage* u : list) {
        if (u->IsValue() && u->ReportId() == list.front()->ReportId()) {  // the loop runs: not empty
            const bool physical = u->PhysicalMin() != 0 || u->PhysicalMax() != 0;
            if (!report->SetScaledValue(u, physical ? u->PhysicalMin() : u->LogicalMin())) {
                std::printf("  output %04X:%04X refused its minimum\n", u->UsagePage(), u->GetUsage());
            }
        }
    }
    return report;
}

void ReadInputReports(HidDevice& device, int count) {
    std::printf("reading %d input report(s)\n", count);
    auto reader = std::async(std::launch::async, [&device, count] {
        int received = 0;
        while (received < count) {
            std::unique_ptr<HidDevice::Report> report(device.Read());
            if (!report) {
                break;  // disconnected, or a failed read
            }
            std::printf("  input report %d:\n", ++received);
            PrintReport(*report);
        }
        return received;
    });
    if (reader.wait_for(std::chrono::seconds(count)) != std::future_status::ready) {
        std::printf("  no more reports in %d s\n", count);
    }
    device.Disconnect();  // wakes a Read still waiting
    std::printf("disconnected after %d input report(s)\n", reader.get());
}

int Run(const std::string& path, int count, bool send) {
    HidDevice device(path);
    const HIDP_CAPS caps = device.Caps();
    std::printf("%s\n  vendor %04X product %04X version %04X\n", path.c_str(), device.VendorId(), device.ProductId(),
                device.Version());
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
    ReadFeatureReports(device);  // needs no connection

    if (!device.Connect()) {
        std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
        return 1;
    }
    if (caps.OutputReportByteLength > 0) {
        std::unique_ptr<HidDevice::Report> out = BuildOutputReport(device);
        std::printf("  output report:\n");
        PrintReport(*out);
        if (send) {
            std::printf("  sent: %s\n", device.Send(out.get(), 1000) ? "yes" : "no");
        }
    }
    ReadInputReports(device, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    int count = 3;
    bool send = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            count = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--send") == 0) {
            send = true;
        } else if (argv[i][0] != '-' && path.empty()) {
            path = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [PATH] [--count N] [--send]\n", argv[0]);
            return 2;
        }
    }
    std::printf("hidport %s\n", HIDPORT_VERSION_STRING);

    std::vector<std::string> paths;
    if (!HidDevice::DevicePaths(paths)) {
        std::fprintf(stderr, "the enumeration stopped early\n");
    }
    std::printf("%zu HID device path(s)\n", paths.size());
    for (const std::string& p : paths) {
        std::printf("  %s\n", p.c_str());
    }
    if (path.empty() && !paths.empty()) {
        path = paths.front();
    }
    if (path.empty()) {
        std::fprintf(stderr, "no HID device present\n");
        return 1;
    }
    return Run(path, count, send);
}
