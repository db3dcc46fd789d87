// The library against real hidraw nodes: devices made with uhid, found with
// DevicePaths, opened and driven through HidDevice as a client would.
#include "GuestSupport.h"
#include "KernelDescriptors.h"
#include "OpenFds.h"
#include "UhidDevice.h"

#include <hidparse/HidParse.h>
#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace hidport::kerneltest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ReportPtr = std::unique_ptr<HidDevice::Report>;

// A real receiver with six top-level collections, numbered reports: mouse (2),
// consumer control (3), two vendor collections with input and output (0x10,
// 0x11), keyboard with LED output (4), consumer control (5).
const Bytes& kReceiver = k046D_B010_0006_0001;
constexpr std::size_t kReceiverCollections = 6;
// A real keyboard with one collection and unnumbered reports: 8 input bytes,
// 1 output byte (LEDs).
const Bytes& kKeyboard = k046A_0011_0006_0001;
// A game pad whose input report carries no ID while its feature report 5
// does: buttons 1-8, X (0..255), then feature 5 of two bytes. The kernel
// numbers each report type on its own, so the input comes without an ID.
const Bytes kUnnumberedInputNumberedFeature = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,                                            // Game pad
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95,  //   buttons 1-8
    0x08, 0x81, 0x02,                                                              //
    0x05, 0x01, 0x09, 0x30, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,  //   X
    0x81, 0x02,                                                                    //
    0x85, 0x05, 0x06, 0x00, 0xFF, 0x09, 0x03, 0x95, 0x02, 0xB1, 0x02,              //   feature 5
    0xC0};

std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    EXPECT_TRUE(HidDevice::DevicePaths(paths));
    return paths;
}

std::vector<std::string> Without(const std::vector<std::string>& paths, const std::vector<std::string>& known) {
    std::vector<std::string> rest;
    for (const auto& path : paths) {
        if (std::find(known.begin(), known.end(), path) == known.end()) {
            rest.push_back(path);
        }
    }
    return rest;
}

// Every test starts and ends with the devices present before it; devices it
// makes are removed, and their paths gone, before the next test begins (the
// kernel reuses hidraw numbers).
class KernelDevice : public ::testing::Test {
protected:
    void SetUp() override { baseline = Paths(); }

    void TearDown() override {
        devices.clear();
        EXPECT_TRUE(WaitUntil([&] { return Without(Paths(), baseline).empty(); })) << "removed devices still listed";
    }

    // Makes a device and waits until the enumeration lists `collections` new
    // paths; returns them in enumeration order.
    std::vector<std::string> Make(const Bytes& descriptor, std::uint16_t productId, std::size_t collections,
                                  UhidDevice** made = nullptr, const std::string& serial = "",
                                  const std::string& name = kName) {
        std::vector<std::string> known = Paths();
        std::string error;
        auto device = UhidDevice::Create(descriptor, kVendor, productId, name, error, serial);
        if (!device) {
            ADD_FAILURE() << error;
            return {};
        }
        EXPECT_TRUE(device->WaitStarted(kSettleMs));
        std::vector<std::string> fresh;
        bool settled = WaitUntil([&] {
            fresh = Without(Paths(), known);
            return fresh.size() >= collections;
        });
        EXPECT_TRUE(settled) << "only " << fresh.size() << " of " << collections << " paths";
        if (made) {
            *made = device.get();
        }
        devices.push_back(std::move(device));
        return fresh;
    }

    static constexpr std::uint16_t kVendor = 0x1209;
    static constexpr const char* kName = "hidport guest";
    std::vector<std::string> baseline;
    std::vector<std::unique_ptr<UhidDevice>> devices;
};

// ---- Enumeration -----------------------------------------------------------

TEST_F(KernelDevice, DevicePathsListsOnePathPerCollectionAndDropsARemovedDevice) {
    UhidDevice* receiver = nullptr;
    auto receiverPaths = Make(kReceiver, 0x0001, kReceiverCollections, &receiver);
    auto keyboardPaths = Make(kKeyboard, 0x0002, 1);
    ASSERT_EQ(receiverPaths.size(), kReceiverCollections);
    ASSERT_EQ(keyboardPaths.size(), 1u);
    EXPECT_EQ(std::set<std::string>(receiverPaths.begin(), receiverPaths.end()).size(), kReceiverCollections)
        << "paths of collections must differ";

    auto all = Without(Paths(), baseline);
    std::vector<std::string> made = receiverPaths;
    made.push_back(keyboardPaths[0]);
    EXPECT_EQ(std::multiset<std::string>(all.begin(), all.end()), std::multiset<std::string>(made.begin(), made.end()));

    ASSERT_TRUE(receiver->Destroy());
    std::vector<std::string> left;
    EXPECT_TRUE(WaitUntil([&] {
        left = Without(Paths(), baseline);
        return left == keyboardPaths;
    })) << "still listed: "
        << ::testing::PrintToString(left);
}

// ---- Capabilities and usage lists -----------------------------------------

// The parser's answers for one collection: what HidDevice must hold.
struct Expected {
    HIDP_CAPS caps{};
    std::vector<Usage> lists[3];
};

std::vector<Expected> ParserAnswers(const Bytes& descriptor) {
    std::vector<PHIDP_PREPARSED_DATA> collections;
    hidparse::ParseError error;
    EXPECT_EQ(hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), collections, &error),
              HIDP_STATUS_SUCCESS)
        << error.reason;
    std::vector<Expected> answers;
    for (PHIDP_PREPARSED_DATA pp : collections) {
        Expected e;
        hidparse::HidP_GetCaps(pp, &e.caps);
        const USHORT counts[3][2] = {{e.caps.NumberInputButtonCaps, e.caps.NumberInputValueCaps},
                                     {e.caps.NumberOutputButtonCaps, e.caps.NumberOutputValueCaps},
                                     {e.caps.NumberFeatureButtonCaps, e.caps.NumberFeatureValueCaps}};
        for (int type = 0; type < 3; ++type) {
            auto reportType = static_cast<HIDP_REPORT_TYPE>(type);
            std::vector<HIDP_BUTTON_CAPS> buttons(counts[type][0]);
            std::vector<HIDP_VALUE_CAPS> values(counts[type][1]);
            USHORT n = counts[type][0];
            if (n > 0) {
                hidparse::HidP_GetSpecificButtonCaps(reportType, 0, 0, 0, buttons.data(), &n, pp);
            }
            n = counts[type][1];
            if (n > 0) {
                hidparse::HidP_GetSpecificValueCaps(reportType, 0, 0, 0, values.data(), &n, pp);
            }
            for (const auto& b : buttons) {
                e.lists[type].emplace_back(b, pp);
            }
            for (const auto& v : values) {
                if (!v.IsRange) {
                    e.lists[type].emplace_back(v);
                    continue;
                }
                for (unsigned u = v.Range.UsageMin; u <= v.Range.UsageMax; ++u) {
                    e.lists[type].emplace_back(v, static_cast<unsigned short>(u));
                }
            }
        }
        answers.push_back(e);
        hidparse::FreePreparsedData(pp);
    }
    return answers;
}

std::string Describe(const Usage& u) {
    std::ostringstream s;
    s << (u.IsButton()       ? "button"
          : u.IsValueArray() ? "array"
                             : "value")
      << " page 0x" << std::hex << u.UsagePage() << " id " << std::dec << u.ReportId() << " usage 0x" << std::hex
      << u.GetUsage() << " size " << std::dec << u.DataSize() << " count " << u.NumUsages() << " logical "
      << u.LogicalMin() << ".." << u.LogicalMax() << " physical " << u.PhysicalMin() << ".." << u.PhysicalMax();
    return s.str();
}

std::string Describe(const HIDP_CAPS& c) {
    std::ostringstream s;
    s << "page 0x" << std::hex << c.UsagePage << " usage 0x" << c.Usage << std::dec << " lengths "
      << c.InputReportByteLength << "/" << c.OutputReportByteLength << "/" << c.FeatureReportByteLength << " nodes "
      << c.NumberLinkCollectionNodes << " input " << c.NumberInputButtonCaps << "b " << c.NumberInputValueCaps << "v "
      << c.NumberInputDataIndices << "i output " << c.NumberOutputButtonCaps << "b " << c.NumberOutputValueCaps << "v "
      << c.NumberOutputDataIndices << "i feature " << c.NumberFeatureButtonCaps << "b " << c.NumberFeatureValueCaps
      << "v " << c.NumberFeatureDataIndices << "i";
    return s.str();
}

// One line per capability field and descriptor, so that two answers compare
// as text and a difference shows where it is.
std::vector<std::string> Describe(const HIDP_CAPS& caps, const std::vector<Usage> (&lists)[3]) {
    std::vector<std::string> lines{Describe(caps)};
    const char* names[3] = {"input ", "output ", "feature "};
    for (int type = 0; type < 3; ++type) {
        for (const auto& u : lists[type]) {
            lines.push_back(names[type] + Describe(u));
        }
    }
    return lines;
}

std::vector<std::string> Describe(const HidDevice& device) {
    std::vector<Usage> lists[3];
    for (int type = 0; type < 3; ++type) {
        std::vector<const Usage*> list;
        device.GetUsageList(static_cast<HIDP_REPORT_TYPE>(type), list);
        for (const Usage* u : list) {
            lists[type].push_back(*u);
        }
    }
    return Describe(device.Caps(), lists);
}

struct DescriptorCase {
    const char* name;
    const Bytes* descriptor;
    std::uint16_t productId;
    friend void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }
};

class KernelCapabilities : public KernelDevice, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(KernelCapabilities, EachPathHasTheCapsAndUsageListsOfOneCollection) {
    const DescriptorCase& c = GetParam();
    auto answers = ParserAnswers(*c.descriptor);
    ASSERT_FALSE(answers.empty());
    auto paths = Make(*c.descriptor, c.productId, answers.size());
    ASSERT_EQ(paths.size(), answers.size());

    // The paths come in the platform's order; each must match a collection of
    // its own.
    std::vector<std::vector<std::string>> unmatched;
    for (const auto& e : answers) {
        unmatched.push_back(Describe(e.caps, e.lists));
    }
    for (auto path : paths) {
        HidDevice device(path);
        EXPECT_EQ(device.VendorId(), kVendor) << path;
        EXPECT_EQ(device.ProductId(), c.productId) << path;
        auto got = Describe(device);
        auto match = std::find(unmatched.begin(), unmatched.end(), got);
        if (match == unmatched.end()) {
            ADD_FAILURE() << path << " matches no collection of the descriptor:\n"
                          << ::testing::PrintToString(got) << "\nleft to match:\n"
                          << ::testing::PrintToString(unmatched);
            continue;
        }
        unmatched.erase(match);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, KernelCapabilities,
                         ::testing::Values(DescriptorCase{"Receiver", &kReceiver, 0x0011},
                                           DescriptorCase{"Keyboard", &kKeyboard, 0x0012}),
                         ByName());

// ---- Transfer ----------------------------------------------------------------

// The collection with this usage page and usage whose input reports carry
// this report ID (which tells the receiver's two consumer controls apart).
// Without one, an object for no device, which connects to nothing.
HidDevice Collection(const std::vector<std::string>& paths, USAGE page, USAGE usage, unsigned reportId) {
    for (auto path : paths) {
        HidDevice device(path);
        std::vector<const Usage*> inputs;
        device.GetUsageList(HidP_Input, inputs);
        HIDP_CAPS caps = device.Caps();
        if (caps.UsagePage == page && caps.Usage == usage && !inputs.empty() &&
            inputs.front()->ReportId() == reportId) {
            return device;
        }
    }
    ADD_FAILURE() << "no collection " << page << ":" << usage << " with report " << reportId;
    std::string none;
    return HidDevice(none);
}

// A Read on its own thread, so that a test can do things while it waits.
// A Read that never returns is a failure: the device is removed to free it.
class BackgroundRead {
public:
    explicit BackgroundRead(HidDevice& device)
        : result(std::async(std::launch::async, [&device] { return ReportPtr(device.Read()); })) {}

    bool Done(int timeoutMs) {
        return result.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
    }
    ReportPtr Take(UhidDevice& owner) {
        if (!Done(kSettleMs)) {
            ADD_FAILURE() << "Read did not return";
            owner.Destroy();
        }
        return result.get();
    }

private:
    std::future<ReportPtr> result;
};

const Usage* Find(HidDevice::Report& report, USAGE page, USAGE usage) {
    std::vector<const Usage*> list;
    report.GetUsageList(list);
    return FindUsage(list, page, usage);
}

std::set<unsigned short> UsagesOn(HidDevice::Report& report, USAGE page, USAGE usage) {
    const Usage* u = Find(report, page, usage);
    std::vector<unsigned short> on;
    EXPECT_NE(u, nullptr) << "no descriptor for page " << page << " usage " << usage;
    if (u) {
        EXPECT_TRUE(report.GetUsages(u, on));
    }
    return std::set<unsigned short>(on.begin(), on.end());
}

unsigned long ValueOf(HidDevice::Report& report, USAGE page, USAGE usage) {
    const Usage* u = Find(report, page, usage);
    unsigned long value = ~0ul;
    EXPECT_NE(u, nullptr) << "no descriptor for page " << page << " usage " << usage;
    if (u) {
        EXPECT_TRUE(report.GetValue(u, value)) << "page " << page << " usage " << usage;
    }
    return value;
}

// One input report as it leaves the device, and what Read must decode from it.
struct InputCase {
    const char* name;
    const Bytes* descriptor;
    USAGE page, usage;
    unsigned reportId;
    USHORT inputLength;  // of the collection, report ID byte included
    Bytes wire;
    USAGE buttonPage, button;  // the button descriptor to ask
    std::set<unsigned short> buttonsOn;
    USAGE valuePage, valueUsage;  // a value to ask, 0 for none
    unsigned long value;
    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class KernelInput : public KernelDevice, public ::testing::WithParamInterface<InputCase> {};

TEST_P(KernelInput, ReportArrivesWithItsReportIdFirst) {
    const InputCase& c = GetParam();
    auto answers = ParserAnswers(*c.descriptor);
    UhidDevice* uhid = nullptr;
    auto paths = Make(*c.descriptor, 0x0021, answers.size(), &uhid);
    ASSERT_EQ(paths.size(), answers.size());
    HidDevice device = Collection(paths, c.page, c.usage, c.reportId);
    ASSERT_EQ(device.Caps().InputReportByteLength, c.inputLength);
    ASSERT_TRUE(device.Connect());

    BackgroundRead read(device);
    ASSERT_TRUE(uhid->Input(c.wire));
    ReportPtr report = read.Take(*uhid);
    ASSERT_NE(report, nullptr);
    // Decoding checks byte 0: a report whose ID byte differs from the
    // descriptor's report ID decodes nothing, and a missing ID byte shifts
    // every field.
    EXPECT_EQ(UsagesOn(*report, c.buttonPage, c.button), c.buttonsOn);
    if (c.valuePage != 0) {
        EXPECT_EQ(ValueOf(*report, c.valuePage, c.valueUsage), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, KernelInput,
                         ::testing::Values(
                             // Buttons 1 and 3; X 0x123 and Y 0x7FE in 12 bits each; wheel 1.
                             InputCase{"NumberedMouse",
                                       &kReceiver,
                                       0x01,
                                       0x02,
                                       2,
                                       7,
                                       {0x02, 0x05, 0x23, 0xE1, 0x7F, 0x01, 0x00},
                                       0x09,
                                       1,
                                       {1, 3},
                                       0x01,
                                       0x31,
                                       0x7FE},
                             // Left shift held, keys a and b down.
                             InputCase{"NumberedKeyboard",
                                       &kReceiver,
                                       0x01,
                                       0x06,
                                       4,
                                       9,
                                       {0x04, 0x02, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00},
                                       0x07,
                                       0xE1,
                                       {0xE1, 0x04, 0x05},
                                       0,
                                       0,
                                       0},
                             // Left control held, key 1 down; on the wire without a report ID.
                             InputCase{"UnnumberedKeyboard",
                                       &kKeyboard,
                                       0x01,
                                       0x06,
                                       0,
                                       9,
                                       {0x01, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00},
                                       0x07,
                                       0xE0,
                                       {0xE0, 0x1E},
                                       0,
                                       0,
                                       0},
                             // Buttons 1 and 3, X 0x42; no ID on the wire beside a numbered feature report.
                             InputCase{"UnnumberedInputNumberedFeature",
                                       &kUnnumberedInputNumberedFeature,
                                       0x01,
                                       0x05,
                                       0,
                                       3,
                                       {0x05, 0x42},
                                       0x09,
                                       1,
                                       {1, 3},
                                       0x01,
                                       0x30,
                                       0x42}),
                         ByName());

TEST_F(KernelDevice, ReportsOfAnotherCollectionDoNotArrive) {
    UhidDevice* uhid = nullptr;
    auto paths = Make(kReceiver, 0x0022, kReceiverCollections, &uhid);
    ASSERT_EQ(paths.size(), kReceiverCollections);
    HidDevice mouse = Collection(paths, 0x01, 0x02, 2);
    HidDevice battery = Collection(paths, 0x0C, 0x01, 3);  // page 6 usage 0x20: battery strength
    ASSERT_TRUE(mouse.Connect());
    ASSERT_TRUE(battery.Connect());

    BackgroundRead mouseRead(mouse);
    ASSERT_TRUE(uhid->Input({0x03, 0x2A}));                                // the battery's report
    ASSERT_TRUE(uhid->Input({0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}));  // X 7, button 1
    ReportPtr fromMouse = mouseRead.Take(*uhid);
    ASSERT_NE(fromMouse, nullptr);
    EXPECT_EQ(ValueOf(*fromMouse, 0x01, 0x30), 7u) << "the mouse got another collection's report";
    EXPECT_EQ(UsagesOn(*fromMouse, 0x09, 1), std::set<unsigned short>{1});

    // The battery's own path had it all along, and nothing of the mouse's.
    BackgroundRead batteryRead(battery);
    ReportPtr fromBattery = batteryRead.Take(*uhid);
    ASSERT_NE(fromBattery, nullptr);
    EXPECT_EQ(ValueOf(*fromBattery, 0x06, 0x20), 0x2Au);
}

// The kernel drops an input report shorter than its report's size before it
// reaches hidraw (a short transfer can only be made with virtual devices), so
// the Read goes on waiting and returns the next full report, not the short
// one padded or cut.
TEST_F(KernelDevice, ShortReportNeverArrivesAndTheNextFullOneDoes) {
    UhidDevice* uhid = nullptr;
    auto paths = Make(kReceiver, 0x0023, kReceiverCollections, &uhid);
    ASSERT_EQ(paths.size(), kReceiverCollections);
    HidDevice mouse = Collection(paths, 0x01, 0x02, 2);
    ASSERT_TRUE(mouse.Connect());

    BackgroundRead read(mouse);
    ASSERT_TRUE(uhid->Input({0x02, 0x01, 0x07}));
    ASSERT_TRUE(uhid->Input({0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00}));
    ReportPtr report = read.Take(*uhid);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(ValueOf(*report, 0x01, 0x30), 9u);
    EXPECT_EQ(UsagesOn(*report, 0x09, 1), std::set<unsigned short>{});
}

// One output report made through the library, and the bytes the device gets.
struct OutputCase {
    const char* name;
    const Bytes* descriptor;
    USAGE page, usage;
    unsigned reportId;
    USAGE fieldPage, fieldUsage;
    std::vector<unsigned short> on;  // the usages of the field to turn on
    Bytes onDevice;
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class KernelOutput : public KernelDevice, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(KernelOutput, SendArrivesAsTheWrittenBytes) {
    const OutputCase& c = GetParam();
    auto answers = ParserAnswers(*c.descriptor);
    UhidDevice* uhid = nullptr;
    auto paths = Make(*c.descriptor, 0x0031, answers.size(), &uhid);
    ASSERT_EQ(paths.size(), answers.size());
    HidDevice device = Collection(paths, c.page, c.usage, c.reportId);
    ASSERT_TRUE(device.Connect());

    ReportPtr report(device.CreateOutputReport());
    ASSERT_NE(report, nullptr);
    const Usage* field = Find(*report, c.fieldPage, c.fieldUsage);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(report->SetUsages(field, c.on));
    ASSERT_TRUE(device.Send(report.get(), 2000));
    Bytes got;
    ASSERT_TRUE(uhid->TakeOutput(got, kSettleMs)) << "no UHID_OUTPUT";
    EXPECT_EQ(got, c.onDevice);
}

INSTANTIATE_TEST_SUITE_P(Corpus, KernelOutput,
                         ::testing::Values(
                             // Num Lock and Scroll Lock on.
                             OutputCase{"NumberedLeds", &kReceiver, 0x01, 0x06, 4, 0x08, 0x01, {1, 3}, {0x04, 0x05}},
                             // Caps Lock on, byte 0 the 0 of an unnumbered report.
                             OutputCase{"UnnumberedLeds", &kKeyboard, 0x01, 0x06, 0, 0x08, 0x02, {2}, {0x00, 0x02}}),
                         ByName());

// The replayed device keeps the newest output reports only: a device whose
// LED reports no one takes holds a bounded memory.
TEST_F(KernelDevice, UhidKeepsTheNewestOutputReportsOnly) {
    auto answers = ParserAnswers(kKeyboard);
    UhidDevice* uhid = nullptr;
    auto paths = Make(kKeyboard, 0x0032, answers.size(), &uhid);
    ASSERT_EQ(paths.size(), answers.size());
    HidDevice device = Collection(paths, 0x01, 0x06, 0);
    ASSERT_TRUE(device.Connect());
    constexpr unsigned kSent = UhidDevice::kKeptReports + 36;
    for (unsigned i = 0; i < kSent; ++i) {
        ReportPtr report(device.CreateOutputReport());
        ASSERT_NE(report, nullptr);
        const unsigned char bytes[] = {0x00, static_cast<unsigned char>(i & 0x1F)};
        ASSERT_TRUE(report->SetBytes(bytes, sizeof bytes));
        ASSERT_TRUE(device.Send(report.get(), 2000)) << i;
        // The kernel holds at most 32 events for the device's event thread
        // and drops what comes beyond them: the writes pause now and then,
        // so that a guest of one CPU lets the thread take them meanwhile.
        if (i % 16 == 15) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<Bytes> kept;
    for (Bytes got; uhid->TakeOutput(got, 0);) kept.push_back(got);
    ASSERT_EQ(kept.size(), UhidDevice::kKeptReports);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const unsigned i = kSent - UhidDevice::kKeptReports + static_cast<unsigned>(k);
        EXPECT_EQ(kept[k], (Bytes{0x00, static_cast<unsigned char>(i & 0x1F)})) << k;
    }
}

// ---- Removal and disconnection ---------------------------------------------

TEST_F(KernelDevice, DestroyWhileReadWaitsEndsTheReadThenSendFails) {
    UhidDevice* uhid = nullptr;
    auto paths = Make(kReceiver, 0x0041, kReceiverCollections, &uhid);
    ASSERT_EQ(paths.size(), kReceiverCollections);
    HidDevice keyboard = Collection(paths, 0x01, 0x06, 4);
    ASSERT_TRUE(keyboard.Connect());
    ReportPtr leds(keyboard.CreateOutputReport());
    ASSERT_NE(leds, nullptr);

    BackgroundRead read(keyboard);
    EXPECT_FALSE(read.Done(100)) << "Read returned with no report sent";
    ASSERT_TRUE(uhid->Destroy());
    EXPECT_EQ(read.Take(*uhid), nullptr);
    EXPECT_FALSE(keyboard.Send(leds.get(), 1000));
    Bytes none;
    EXPECT_FALSE(uhid->TakeOutput(none, 0));
    keyboard.Disconnect();
}

// A report with key A pressed, sent while `keyboard` waits in Read, is the
// report that Read hands out.
void ExpectKeyAReachesAWaitingRead(HidDevice& keyboard, UhidDevice& uhid) {
    BackgroundRead read(keyboard);
    ASSERT_TRUE(uhid.Input({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ReportPtr report = read.Take(uhid);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(UsagesOn(*report, 0x07, 0x04), std::set<unsigned short>{0x04});
}

TEST_F(KernelDevice, DisconnectFromAnotherThreadWakesAWaitingRead) {
    UhidDevice* uhid = nullptr;
    auto paths = Make(kKeyboard, 0x0042, 1, &uhid);
    ASSERT_EQ(paths.size(), 1u);
    HidDevice keyboard(paths[0]);
    ASSERT_TRUE(keyboard.Connect());

    BackgroundRead read(keyboard);
    EXPECT_FALSE(read.Done(100)) << "Read returned with no report sent";
    std::thread([&keyboard] { keyboard.Disconnect(); }).join();
    EXPECT_TRUE(read.Done(kSettleMs)) << "Disconnect did not wake Read";
    EXPECT_EQ(read.Take(*uhid), nullptr);

    // The device is still there: a new connection reads again.
    ASSERT_TRUE(keyboard.Connect());
    ASSERT_NO_FATAL_FAILURE(ExpectKeyAReachesAWaitingRead(keyboard, *uhid));
}

// The fds of this process open on `node`, and all of them.
struct FdsOpen {
    int onNode = 0;
    int all = 0;
};
FdsOpen CountFds(const std::string& node) {
    FdsOpen count;
    count.all = hidport::testsupport::OpenFdCount();
    for (int fd = 0; fd < 4096; ++fd) {
        char link[64];
        char target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == node) {
            ++count.onNode;
        }
    }
    return count;
}

// A handle alone on its node reads and writes one fd of it, with its wake
// eventfd: two in all. A second handle on the node opens a write fd of its
// own and reads through the node's, which stays open while the second
// reads after the first has disconnected; with two, each queue has its
// signal too.
TEST_F(KernelDevice, AHandleAloneOnItsNodeHoldsOneFdOfItAndItsWake) {
    UhidDevice* uhid = nullptr;
    auto paths = Make(kKeyboard, 0x0043, 1, &uhid);
    ASSERT_EQ(paths.size(), 1u);
    const std::string& node = paths[0];
    const FdsOpen before = CountFds(node);
    HidDevice first(node);
    HidDevice second(node);
    EXPECT_EQ(CountFds(node).all, before.all) << "a device not connected holds fds";

    ASSERT_TRUE(first.Connect());
    const FdsOpen alone = CountFds(node);
    EXPECT_EQ(alone.onNode, before.onNode + 1);
    EXPECT_EQ(alone.all, before.all + 2);  // the node's fd and the wake eventfd
    ReportPtr leds(first.CreateOutputReport());
    ASSERT_NE(leds, nullptr);
    EXPECT_TRUE(first.Send(leds.get(), 1000));
    Bytes sent;
    EXPECT_TRUE(uhid->TakeOutput(sent, 1000));

    ASSERT_TRUE(second.Connect());
    const FdsOpen two = CountFds(node);
    EXPECT_EQ(two.onNode, before.onNode + 2);
    EXPECT_EQ(two.all, before.all + 6);  // and a signal for each queue
    first.Disconnect();
    EXPECT_EQ(CountFds(node).onNode, before.onNode + 2) << "the node's fd went with the handle that opened it";
    EXPECT_EQ(CountFds(node).all, before.all + 4);
    ASSERT_NO_FATAL_FAILURE(ExpectKeyAReachesAWaitingRead(second, *uhid));
    second.Disconnect();
    EXPECT_EQ(CountFds(node).all, before.all);
}

// A device constructed on a node and connected later: Connect opens the
// node alone, so it must see that another device took the node's number
// meanwhile (the kernel reuses it at once). One presenting another
// descriptor is refused, with nothing left open; one presenting the same
// descriptor connects, and its reports and writes are the new device's.
TEST_F(KernelDevice, ConnectRefusesANodeTakenByAnotherDeviceSinceConstruction) {
    UhidDevice* first = nullptr;
    auto paths = Make(kKeyboard, 0x0044, 1, &first);
    ASSERT_EQ(paths.size(), 1u);
    const std::string node = paths[0];
    const FdsOpen before = CountFds(node);
    HidDevice keyboard(node);
    ASSERT_EQ(keyboard.Caps().UsagePage, 0x01);
    // A device of one collection, as the keyboard, so its path is the same.
    auto replace = [&](const Bytes& descriptor, std::uint16_t productId) {
        devices.clear();
        EXPECT_TRUE(WaitUntil([&] { return Without(Paths(), baseline).empty(); }));
        UhidDevice* made = nullptr;
        EXPECT_EQ(Make(descriptor, productId, 1, &made), std::vector<std::string>{node})
            << "the new device has another node";
        return made;
    };

    replace(kUnnumberedInputNumberedFeature, 0x0045);
    EXPECT_FALSE(keyboard.Connect()) << "connected to a device of another descriptor";
    EXPECT_EQ(CountFds(node).all, before.all) << "a refused Connect left fds open";

    UhidDevice* again = replace(kKeyboard, 0x0046);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(keyboard.Connect());
    ReportPtr leds(keyboard.CreateOutputReport());
    ASSERT_NE(leds, nullptr);
    EXPECT_TRUE(keyboard.Send(leds.get(), 1000));
    Bytes sent;
    EXPECT_TRUE(again->TakeOutput(sent, 1000));
    ASSERT_NO_FATAL_FAILURE(ExpectKeyAReachesAWaitingRead(keyboard, *again));
    keyboard.Disconnect();
    EXPECT_EQ(CountFds(node).all, before.all);
}

// ---- Feature reports, strings, the descriptor, reads with a time limit ---------

// A vendor collection with numbered reports: input 1 (one byte), feature 6
// (buttons 1-8 and a 16-bit value 0xFF00:0x40) and feature 7 (a 3-byte value
// array 0xFF00:0x41); features 4 bytes with the ID.
const Bytes kNumberedFeatures = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  //
                                 0x85, 0x01, 0x09, 0x3F, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
                                 0x01, 0x81, 0x02,                                                        //
                                 0x85, 0x06, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x25, 0x01, 0x75, 0x01,  //
                                 0x95, 0x08, 0xB1, 0x02,                                                  //
                                 0x06, 0x00, 0xFF, 0x09, 0x40, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10,  //
                                 0x95, 0x01, 0xB1, 0x02,                                                  //
                                 0x85, 0x07, 0x09, 0x41, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03,        //
                                 0xB2, 0x02, 0x01,                                                        //
                                 0xC0};
// The same without report IDs: one input byte, a feature report with a
// 16-bit value 0xFF00:0x40 (3 bytes with the ID byte 0).
const Bytes kUnnumberedFeature = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                                      //
                                  0x09, 0x3F, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,  //
                                  0x09, 0x40, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0xB1, 0x02,              //
                                  0xC0};

// One feature report each way through hidraw's feature ioctls and uhid's
// report requests: what the device answers, and what it is sent.
struct FeatureCase {
    const char* name;
    const Bytes* descriptor;
    unsigned char reportId;
    Bytes answer;         // what the device holds, report ID first
    unsigned long value;  // 0xFF00:0x40 in it
    unsigned long sendValue;
    Bytes sent;  // what the device must get for sendValue
    friend void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }
};

class KernelFeature : public KernelDevice, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(KernelFeature, GetFeatureReadsTheDevicesReportAndSendFeatureSetsIt) {
    const FeatureCase& c = GetParam();
    UhidDevice* uhid = nullptr;
    auto paths = Make(*c.descriptor, 0x0051, 1, &uhid);
    ASSERT_EQ(paths.size(), 1u);
    HidDevice device(paths[0]);
    std::vector<const Usage*> list;
    device.GetUsageList(HidP_Feature, list);
    const Usage* value = nullptr;
    for (const Usage* u : list) {
        if (u->UsagePage() == 0xFF00 && u->GetUsage() == 0x40) value = u;
    }
    ASSERT_NE(value, nullptr);

    uhid->SetFeature(c.answer);
    ReportPtr report(device.CreateFeatureReport(c.reportId));
    ASSERT_TRUE(device.GetFeature(report.get()));  // not connected: it needs no connection
    unsigned long got = 0;
    ASSERT_TRUE(report->GetValue(value, got));
    EXPECT_EQ(got, c.value);

    ASSERT_TRUE(report->SetValue(value, c.sendValue));
    ASSERT_TRUE(device.SendFeature(report.get()));
    Bytes sent;
    ASSERT_TRUE(uhid->TakeFeatureSet(sent, kSettleMs)) << "no UHID_SET_REPORT";
    EXPECT_EQ(sent, c.sent);

    // A report of the collection that the device refuses to answer.
    if (c.reportId != 0) {
        ReportPtr refused(device.CreateFeatureReport(7));
        EXPECT_FALSE(device.GetFeature(refused.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Features, KernelFeature,
    ::testing::Values(
        FeatureCase{
            "Numbered", &kNumberedFeatures, 6, {0x06, 0x05, 0x34, 0x12}, 0x1234, 0xBEEF, {0x06, 0x05, 0xEF, 0xBE}},
        FeatureCase{"Unnumbered", &kUnnumberedFeature, 0, {0x00, 0x21, 0x43}, 0x4321, 0x0102, {0x00, 0x02, 0x01}}),
    ByName());

// The strings of a uhid device: its name as the product, its unique ID as
// the serial number, no manufacturer (no USB device behind it); the
// descriptor is the whole device's on every collection's path.
TEST_F(KernelDevice, StringsAndDescriptorComeFromSysfs) {
    auto paths = Make(kReceiver, 0x0052, kReceiverCollections, nullptr, "HP-0042");
    ASSERT_EQ(paths.size(), kReceiverCollections);
    for (auto path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        EXPECT_EQ(device.Product(), kName);
        EXPECT_EQ(device.SerialNumber(), "HP-0042");
        EXPECT_EQ(device.Manufacturer(), "");
        EXPECT_EQ(device.ReportDescriptor(), kReceiver);
    }
}

// A name that holds a line of the unique ID's key: the serial number is
// still the unique ID, and the product the whole name.
TEST_F(KernelDevice, ANameWithANewlineDoesNotSetTheSerialNumber) {
    const std::string name = "Evil Pad\nHID_UNIQ=00:11:22:33:44:55";
    auto paths = Make(kKeyboard, 0x0054, 1, nullptr, "real-serial-1", name);
    ASSERT_EQ(paths.size(), 1u);
    HidDevice device(paths[0]);
    EXPECT_EQ(device.SerialNumber(), "real-serial-1");
    EXPECT_EQ(device.Product(), name);
    EXPECT_EQ(device.VendorId(), kVendor);
    EXPECT_EQ(device.ProductId(), 0x0054);
}

// A read with a time limit gives up with null on a real node and leaves no
// read behind: the report sent afterwards arrives whole at the next read.
TEST_F(KernelDevice, ReadWithATimeLimitGivesUpThenTheNextReadGetsTheReport) {
    UhidDevice* uhid = nullptr;
    auto paths = Make(kReceiver, 0x0053, kReceiverCollections, &uhid);
    ASSERT_EQ(paths.size(), kReceiverCollections);
    HidDevice mouse = Collection(paths, 0x01, 0x02, 2);
    ASSERT_TRUE(mouse.Connect());
    EXPECT_EQ(ReportPtr(mouse.Read(50)), nullptr);
    ASSERT_TRUE(uhid->Input({0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}));  // X 7, button 1
    ReportPtr report(mouse.Read(kSettleMs));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(ValueOf(*report, 0x01, 0x30), 7u);
    EXPECT_EQ(ReportPtr(mouse.Read(0)), nullptr);  // and only once
}

}  // namespace
}  // namespace hidport::kerneltest
