// Hostile report descriptors (HostileDescriptors.h): the parse, the virtual
// device, each collection's HidDevice, every field routine on every usage
// and `hidport describe --descriptor` stay within a budget of time and
// memory per call. The budgets are far above what these cost now and far
// below what they cost before they were bounded (seconds to minutes, and
// hundreds of megabytes); docs/PERFORMANCE.md has the figures, which this
// program prints (HIDPORT_HOSTILE_FIGURES=1).
// Its own program: it links the counting operator new to count memory.
#include "CountingNew.h"
#include "HostileDescriptors.h"
#include "TestSupport.h"

#include "hidparse/HidParse.h"
#ifdef HIDPORT_HOSTILE_TOOL
#include "Tool.h"
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <sstream>

namespace hidtest {
namespace {

// The budgets. A call of a field routine on a real device takes under a
// microsecond and no memory beyond its report's length.
constexpr double kCallSeconds = 2.0;
constexpr std::size_t kCallBytes = 16u << 20;
// A parse, a virtual device or one collection's HidDevice.
constexpr double kDeviceSeconds = 10.0;
constexpr std::size_t kDeviceBytes = 64u << 20;
// The descriptors a device's collections hold together.
constexpr std::size_t kMaxUsageDescriptors = 65536;
// `hidport describe --descriptor`: its time, memory and output.
constexpr double kDescribeSeconds = 20.0;
constexpr std::size_t kDescribeBytes = 128u << 20;
constexpr std::size_t kDescribeOutputBytes = 16u << 20;

struct Cost {
    double seconds = 0;
    std::size_t bytes = 0;  // the most held at once above what was held before
};

template <typename F>
Cost Measure(F f) {
    const std::size_t before = hidport::testsupport::MarkPeakBytesHeld();
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), hidport::testsupport::PeakBytesHeld() - before};
}

// The most expensive call of each kind on one case.
class Worst {
public:
    void Note(const std::string& what, const Cost& cost) {
        Cost& w = worst[what];
        w.seconds = std::max(w.seconds, cost.seconds);
        w.bytes = std::max(w.bytes, cost.bytes);
    }
    void Check(double seconds, std::size_t bytes) const {
        for (const auto& [what, cost] : worst) {
            EXPECT_LT(cost.seconds, seconds) << what;
            EXPECT_LT(cost.bytes, bytes) << what;
        }
    }
    void Print(const std::string& name) const {
        if (std::getenv("HIDPORT_HOSTILE_FIGURES") == nullptr) return;
        for (const auto& [what, cost] : worst)
            std::printf("%-72s %-16s %10.3f ms %12zu B\n", name.c_str(), what.c_str(), cost.seconds * 1e3, cost.bytes);
    }

private:
    std::map<std::string, Cost> worst;
};

class HostileDescriptor : public VirtualDeviceTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    // A report of `type` the field routines can work on: output and feature
    // reports as the device makes them, an input report as it reads one
    // (report `id`, zero-filled) from the virtual device.
    static std::unique_ptr<HidDevice::Report> MakeReport(HidDevice& device, VirtualDevice& virt, HIDP_REPORT_TYPE type,
                                                         unsigned id) {
        if (type == HidP_Output) return std::unique_ptr<HidDevice::Report>(device.CreateOutputReport());
        if (type == HidP_Feature)
            return std::unique_ptr<HidDevice::Report>(device.CreateFeatureReport(static_cast<unsigned char>(id)));
        if (!device.Connect()) return nullptr;
        const std::size_t length = device.Caps().InputReportByteLength;
        Bytes wire(id == 0 ? length - 1 : length, 0);
        if (id != 0) wire[0] = static_cast<std::uint8_t>(id);
        virt.FeedInput(wire);
        std::unique_ptr<HidDevice::Report> report(device.Read(5000));
        device.Disconnect();
        return report;
    }
    // The report's bytes are its own memory; its public view is read-only,
    // so the test writes through it.
    static void SetBytes(HidDevice::Report& report, const std::vector<unsigned char>& bytes) {
        std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), report.Length()),
                  const_cast<unsigned char*>(report.Bytes()));
    }

    // Every field routine on every usage of every report type, on reports
    // of each fill; the usage list routines, which answer for a usage's page
    // and report, once for each of them. After ClearUsages, no usage of the
    // page is on (selector 0 names no usage in these descriptors, so a
    // cleared slot is off).
    void Exercise(HidDevice& device, VirtualDevice& virt, Worst& worst) {
        for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
            std::vector<const Usage*> usages;
            device.GetUsageList(type, usages);
            if (usages.empty()) continue;
            std::unique_ptr<HidDevice::Report> report = MakeReport(device, virt, type, usages.front()->ReportId());
            ASSERT_NE(report, nullptr) << "report type " << type;
            std::vector<unsigned char> bytes(report->Length());
            for (Fill fill : {Fill::kOnes, Fill::kCounter16}) {
                std::set<std::pair<unsigned, unsigned>> listed;  // (page, report ID)
                for (const Usage* u : usages) {
                    FillReport(fill, bytes);
                    if (!bytes.empty()) bytes[0] = static_cast<unsigned char>(u->ReportId());
                    SetBytes(*report, bytes);
                    HidDevice::Report& r = *report;
                    unsigned long value = 0;
                    std::vector<unsigned char> array(u->DataSize() + 1u);
                    unsigned short size = static_cast<unsigned short>(array.size());
                    worst.Note("GetValue", Measure([&] { r.GetValue(u, value); }));
                    worst.Note("SetValue", Measure([&] { r.SetValue(u, 1); }));
                    worst.Note("GetValueArray", Measure([&] { r.GetValueArray(u, array.data(), size); }));
                    worst.Note("SetValueArray", Measure([&] { r.SetValueArray(u, array.data(), size); }));
                    if (!u->IsButton() || !listed.insert({u->UsagePage(), u->ReportId()}).second) continue;
                    SetBytes(r, bytes);
                    std::vector<unsigned short> on;
                    const std::vector<unsigned short> change = {u->UsageMin(), u->UsageMax()};
                    worst.Note("GetUsages", Measure([&] { r.GetUsages(u, on); }));
                    worst.Note("SetUsages", Measure([&] { r.SetUsages(u, change); }));
                    worst.Note("UnsetUsages", Measure([&] { r.UnsetUsages(u, change); }));
                    SetBytes(r, bytes);
                    bool cleared = false;
                    worst.Note("ClearUsages", Measure([&] { cleared = r.ClearUsages(u); }));
                    on.clear();
                    if (cleared && r.GetUsages(u, on)) {
                        EXPECT_TRUE(on.empty()) << "page " << u->UsagePage() << ": " << on.size() << " still on";
                    }
                }
            }
        }
    }
};

std::size_t DescriptorCount(const HidDevice& device) {
    std::size_t n = 0;
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        std::vector<const Usage*> usages;
        device.GetUsageList(type, usages);
        n += usages.size();
    }
    return n;
}

TEST_P(HostileDescriptor, StaysWithinItsBudget) {
    const HostileCase& c = GetParam();
    Worst worst;

    // The parser's verdict, with its reason.
    std::vector<PHIDP_PREPARSED_DATA> collections;
    hidport::hidparse::ParseError error;
    NTSTATUS status = 0;
    worst.Note("parse", Measure([&] {
                   status = hidport::hidparse::ParseReportDescriptor(c.descriptor.data(), c.descriptor.size(),
                                                                     collections, &error);
               }));
    for (PHIDP_PREPARSED_DATA p : collections) hidport::hidparse::FreePreparsedData(p);
    const bool taken = status == HIDP_STATUS_SUCCESS;
    if (c.refusal.empty()) {
        EXPECT_TRUE(taken) << error.reason << " at byte " << error.offset;
    } else {
        EXPECT_FALSE(taken);
        EXPECT_NE(error.reason.find(c.refusal), std::string::npos) << error.reason;
        EXPECT_LT(error.offset, c.descriptor.size());
    }

    // The device, and each collection's HidDevice.
    std::unique_ptr<VirtualDevice> virt;
    worst.Note("virtual device", Measure([&] {
                   try {
                       virt = std::make_unique<VirtualDevice>(c.descriptor, 0x1209, 0x0001, 0x0100);
                   } catch (const std::invalid_argument&) {}
               }));
    EXPECT_EQ(virt != nullptr, taken);
    std::size_t descriptors = 0;
    Worst calls;
    if (virt) {
        for (std::string path : virt->Paths()) {
            std::unique_ptr<HidDevice> device;
            worst.Note("HidDevice", Measure([&] { device = std::make_unique<HidDevice>(path); }));
            descriptors += DescriptorCount(*device);
            Exercise(*device, *virt, calls);
        }
    }
    EXPECT_LE(descriptors, kMaxUsageDescriptors);
    worst.Check(kDeviceSeconds, kDeviceBytes);
    worst.Print(c.name);
    calls.Check(kCallSeconds, kCallBytes);
    calls.Print(c.name);

#ifdef HIDPORT_HOSTILE_TOOL
    // `hidport describe` of the descriptor as a file: a refused one fails at
    // once with one line that gives the parser's reason.
    const hidport::testsupport::TempDir dir("hidport-hostile");
    const std::string file = dir.Write("descriptor", std::string(c.descriptor.begin(), c.descriptor.end()));
    std::ostringstream out, err;
    int exit = -1;
    const Cost describe = Measure([&] { exit = hidport::tool::Run({"describe", "--descriptor", file}, out, err); });
    EXPECT_LT(describe.seconds, kDescribeSeconds);
    EXPECT_LT(describe.bytes, kDescribeBytes);
    EXPECT_LT(out.str().size(), kDescribeOutputBytes);
    if (taken) {
        EXPECT_EQ(exit, 0) << err.str();
    } else {
        EXPECT_EQ(exit, 1);
        const std::string line = err.str();
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_NE(line.find(error.reason), std::string::npos) << line;
    }
    Worst described;
    described.Note("describe", describe);
    described.Print(c.name);
#endif
}

INSTANTIATE_TEST_SUITE_P(AtTheKernelsLimits, HostileDescriptor, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                             std::string name;
                             for (char ch : param.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The generator makes what the cases say: the descriptors hidraw carries
// are within its 4 KB, and the report counts at the kernel's limit.
TEST(HostileDescriptors, AreAtTheKernelsLimits) {
    EXPECT_LE(hostile::ButtonArrays(0, kHidrawDescriptorBytes, 1).size(), kHidrawDescriptorBytes);
    EXPECT_GT(hostile::ButtonArrays(0, kHidrawDescriptorBytes, 1).size(), kHidrawDescriptorBytes - 8);
    EXPECT_LE(hostile::ButtonArrays(-1, 27, 1).size(), 27u);
    const Bytes wide = hostile::WideArray(16);
    std::vector<PHIDP_PREPARSED_DATA> collections;
    ASSERT_EQ(hidport::hidparse::ParseReportDescriptor(wide.data(), wide.size(), collections), HIDP_STATUS_SUCCESS);
    HIDP_CAPS caps{};
    hidport::hidparse::HidP_GetCaps(collections[0], &caps);
    EXPECT_EQ(caps.InputReportByteLength, 1 + 2 * kKernelMaxUsages);
    for (PHIDP_PREPARSED_DATA p : collections) hidport::hidparse::FreePreparsedData(p);
    EXPECT_GT(hostile::SixtyFourCollections(330).size(), 60000u);
}

}  // namespace
}  // namespace hidtest
