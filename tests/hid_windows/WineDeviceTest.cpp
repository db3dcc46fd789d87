// HidDevice on the real Windows HID stack, under Wine: its two virtual devices
// (a mouse and a keyboard) send no input reports and have no output reports.
#include <hidport/HidDevice.h>

#include "PlatformView.h"
#include "WineDevices.h"
#include "hidparse/HidParse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using hidtest::AskPlatform;
using hidtest::Describe;
using hidtest::PlatformView;
using hidtest::WineDevices;

TEST_F(WineDevices, EnumerationListsTheMouseAndTheKeyboardAndAppends) {
    EXPECT_GE(paths.size(), 2u);
    std::vector<std::string> twice = paths;
    ASSERT_TRUE(HidDevice::DevicePaths(twice));
    ASSERT_EQ(twice.size(), 2 * paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(twice[i], paths[i]);
        EXPECT_EQ(twice[paths.size() + i], paths[i]);
    }
}

TEST_F(WineDevices, ListsAndRecordsAreThePlatformsAnswers) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        const PlatformView expected = AskPlatform(path);
        HidDevice device(path);
        EXPECT_EQ(device.Path(), path);
        EXPECT_EQ(device.VendorId(), expected.attributes.VendorID);
        EXPECT_EQ(device.ProductId(), expected.attributes.ProductID);
        EXPECT_EQ(device.Version(), expected.attributes.VersionNumber);
        const HIDP_CAPS caps = device.Caps();
        EXPECT_EQ(caps.InputReportByteLength, expected.caps.InputReportByteLength);
        EXPECT_EQ(caps.OutputReportByteLength, expected.caps.OutputReportByteLength);
        EXPECT_EQ(caps.FeatureReportByteLength, expected.caps.FeatureReportByteLength);
        std::size_t total = 0;
        for (int type = 0; type < 3; ++type) {
            std::vector<const Usage*> list;
            device.GetUsageList(HIDP_REPORT_TYPE(type), list);
            EXPECT_EQ(Describe(list), expected.lists[type]) << "report type " << type;
            total += list.size();
        }
        EXPECT_GT(total, 0u);
    }
}

// The stack hands out no descriptor: the one rebuilt from its preparsed data
// parses (with hidport's own parser) into the capabilities the stack reports.
TEST_F(WineDevices, ReportDescriptorIsRebuiltFromThePreparsedData) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        const PlatformView expected = AskPlatform(path);
        const std::vector<unsigned char> descriptor = HidDevice(path).ReportDescriptor();
        ASSERT_FALSE(descriptor.empty());
        std::vector<PHIDP_PREPARSED_DATA> collections;
        hidport::hidparse::ParseError error;
        ASSERT_EQ(hidport::hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), collections, &error),
                  HIDP_STATUS_SUCCESS)
            << error.reason;
        ASSERT_EQ(collections.size(), 1u);
        HIDP_CAPS caps{};
        EXPECT_EQ(hidport::hidparse::HidP_GetCaps(collections[0], &caps), HIDP_STATUS_SUCCESS);
        const HIDP_CAPS& want = expected.caps;
        EXPECT_EQ(caps.UsagePage, want.UsagePage);
        EXPECT_EQ(caps.Usage, want.Usage);
        EXPECT_EQ(caps.InputReportByteLength, want.InputReportByteLength);
        EXPECT_EQ(caps.OutputReportByteLength, want.OutputReportByteLength);
        EXPECT_EQ(caps.FeatureReportByteLength, want.FeatureReportByteLength);
        EXPECT_EQ(caps.NumberLinkCollectionNodes, want.NumberLinkCollectionNodes);
        EXPECT_EQ(caps.NumberInputButtonCaps, want.NumberInputButtonCaps);
        EXPECT_EQ(caps.NumberInputValueCaps, want.NumberInputValueCaps);
        EXPECT_EQ(caps.NumberInputDataIndices, want.NumberInputDataIndices);
        EXPECT_EQ(caps.NumberOutputButtonCaps, want.NumberOutputButtonCaps);
        EXPECT_EQ(caps.NumberOutputValueCaps, want.NumberOutputValueCaps);
        EXPECT_EQ(caps.NumberFeatureButtonCaps, want.NumberFeatureButtonCaps);
        EXPECT_EQ(caps.NumberFeatureValueCaps, want.NumberFeatureValueCaps);
        hidport::hidparse::FreePreparsedData(collections[0]);
    }
}

TEST_F(WineDevices, CopiesAndAssignmentShareTheDescriptors) {
    std::string first = paths[0];
    std::string second = paths[1 % paths.size()];
    auto original = std::make_unique<HidDevice>(first);
    std::vector<const Usage*> originalInput;
    original->GetUsageList(HidP_Input, originalInput);

    HidDevice copy(*original);
    HidDevice assigned(second);
    assigned = *original;
    original.reset();  // the copies keep the shared descriptors alive

    for (HidDevice* device : {&copy, &assigned}) {
        std::vector<const Usage*> input;
        device->GetUsageList(HidP_Input, input);
        EXPECT_EQ(input, originalInput);
        EXPECT_EQ(device->Path(), first);
        for (const Usage* u : input) {
            EXPECT_NE(u->UsagePage(), 0);  // still readable after the source went
        }
    }
    EXPECT_TRUE(copy.Equals(assigned));
}

TEST_F(WineDevices, OutputReportHasTheOutputLengthAllZero) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        std::unique_ptr<HidDevice::Report> report(device.CreateOutputReport());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->Length(), device.Caps().OutputReportByteLength);
        EXPECT_EQ(std::vector<unsigned char>(report->Bytes(), report->Bytes() + report->Length()),
                  std::vector<unsigned char>(device.Caps().OutputReportByteLength, 0));
        EXPECT_EQ(report->Type(), HidP_Output);
    }
}

TEST_F(WineDevices, SendNeedsAConnectionAndAReport) {
    std::string path = paths[0];
    HidDevice device(path);
    std::unique_ptr<HidDevice::Report> report(device.CreateOutputReport());
    EXPECT_FALSE(device.Send(report.get(), 100));
    EXPECT_EQ(device.Read(), nullptr);
    ASSERT_TRUE(device.Connect());
    EXPECT_FALSE(device.Send(nullptr, 100));
    device.Disconnect();
}

TEST_F(WineDevices, EachConnectsAndDisconnectWakesABlockedRead) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        ASSERT_TRUE(device.Connect());
        EXPECT_TRUE(device.Connect());  // already connected
        auto reader = std::async(std::launch::async, [&device] { return device.Read(); });
        // Let the reader reach its wait; the outcome must be null either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        device.Disconnect();
        // A generous bound, so that a missed wake fails instead of hanging.
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        std::unique_ptr<HidDevice::Report> report(reader.get());
        EXPECT_EQ(report, nullptr);
        device.Disconnect();  // twice is harmless
        EXPECT_EQ(device.Read(), nullptr);
        EXPECT_TRUE(device.Connect());  // and it connects again
        device.Disconnect();
    }
}

// The queue length is the read handle's (HidD_SetNumInputBuffers and
// HidD_GetNumInputBuffers): asked for before Connect, it holds from Connect
// on; changed while connected, the platform's answer is read back.
TEST_F(WineDevices, InputQueueLengthIsTheReadHandles) {
    HidDevice device(paths.front());
    EXPECT_EQ(device.InputQueueLength(), 32u);
    EXPECT_FALSE(device.SetInputQueueLength(1));
    EXPECT_FALSE(device.SetInputQueueLength(513));
    ASSERT_TRUE(device.SetInputQueueLength(8));
    ASSERT_TRUE(device.Connect());
    EXPECT_EQ(device.InputQueueLength(), 8u);
    ASSERT_TRUE(device.SetInputQueueLength(100));
    EXPECT_EQ(device.InputQueueLength(), 100u);
    device.Disconnect();
    EXPECT_EQ(device.InputQueueLength(), 100u);
}

// Lays a pattern over a large stretch of the calling thread's stack, waits,
// and answers whether any word of it changed meanwhile: called where a Read
// has just returned, the stretch covers the frames that held its OVERLAPPED,
// which a late completion of its I/O would write into.
__attribute__((noinline)) bool StackStaysUntouched(std::chrono::milliseconds wait) {
    constexpr std::size_t kWords = 8 * 1024;
    constexpr unsigned kPattern = 0xA5C3E1F7u;
    volatile unsigned area[kWords];
    for (std::size_t i = 0; i < kWords; ++i) {
        area[i] = kPattern ^ static_cast<unsigned>(i);
    }
    std::this_thread::sleep_for(wait);
    for (std::size_t i = 0; i < kWords; ++i) {
        if (area[i] != (kPattern ^ static_cast<unsigned>(i))) {
            return false;
        }
    }
    return true;
}

// A Read woken by Disconnect returns only once the system has finished with
// its I/O: the cancellation of the read must not land after Read returned.
// Wine lets the woken wait end before the cancelled read's status is written
// in most runs of a few rounds; fifty rounds catch a wait that trusts the
// event alone.
TEST_F(WineDevices, ReadWokenByDisconnectLeavesNoLateWrite) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(device.Connect());
            std::promise<void> started;
            auto reader = std::async(std::launch::async, [&device, &started] {
                started.set_value();
                std::unique_ptr<HidDevice::Report> report(device.Read());
                const bool untouched = StackStaysUntouched(std::chrono::milliseconds(100));
                return std::make_pair(report == nullptr, untouched);
            });
            started.get_future().wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            device.Disconnect();
            ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            const auto [noReport, untouched] = reader.get();
            EXPECT_TRUE(noReport);
            ASSERT_TRUE(untouched) << "the read's I/O wrote into the stack after Read returned";
        }
    }
}

// Files that the HID class library does not answer for give the zero state;
// they do not connect, and a read on them cannot spin on empty reports.
TEST(NoHidDevice, FilesThatAreNoHidDeviceDoNotConnect) {
    for (std::string path : {std::string("NUL"), std::string("C:\\windows\\win.ini")}) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        const HIDP_CAPS caps = device.Caps();
        EXPECT_EQ(caps.InputReportByteLength, 0);
        EXPECT_EQ(caps.OutputReportByteLength, 0);
        EXPECT_EQ(device.VendorId(), 0);
        EXPECT_FALSE(device.Connect());
        std::unique_ptr<HidDevice::Report> report(device.Read(0));
        EXPECT_EQ(report, nullptr);
        std::unique_ptr<HidDevice::Report> output(device.CreateOutputReport());
        EXPECT_FALSE(device.Send(output.get(), 0));
    }
}

// The strings are the platform's own answers, in UTF-8; the devices have
// names, whatever else they have.
TEST_F(WineDevices, StringsAreThePlatformsAnswersInUtf8) {
    bool anyProduct = false;
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        WCHAR wide[256] = {};
        const bool hasProduct = HidD_GetProductString(h, wide, sizeof wide - sizeof(WCHAR));
        CloseHandle(h);
        // The platform's answer, ASCII as Wine's names are; a UTF-8 converter
        // of the test's own would only repeat the library's.
        std::string expected;
        for (const WCHAR* c = wide; hasProduct && *c != 0; ++c) {
            ASSERT_LT(*c, 0x80) << "a non-ASCII name: compare it another way";
            expected += static_cast<char>(*c);
        }
        EXPECT_EQ(device.Product(), expected);
        anyProduct = anyProduct || !expected.empty();
        // Asking twice answers the same.
        EXPECT_EQ(device.Manufacturer(), device.Manufacturer());
        EXPECT_EQ(device.SerialNumber(), device.SerialNumber());
    }
    EXPECT_TRUE(anyProduct) << "no device has a product string";
}

// The devices have no feature reports: every feature call is refused
// without reaching them.
TEST_F(WineDevices, FeatureCallsNeedAFeatureReport) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        if (device.Caps().FeatureReportByteLength != 0) {
            continue;  // answers would be Wine's; nothing certain to test
        }
        std::unique_ptr<HidDevice::Report> report(device.CreateFeatureReport());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->Length(), 0u);
        EXPECT_EQ(report->Type(), HidP_Feature);
        EXPECT_FALSE(device.GetFeature(report.get()));
        EXPECT_FALSE(device.SendFeature(report.get()));
        std::unique_ptr<HidDevice::Report> output(device.CreateOutputReport());
        EXPECT_FALSE(device.SendFeature(output.get()));
    }
}

// The devices send no input reports: a read with a time limit gives up, and
// leaves nothing pending that would stop the next one or a reconnection.
TEST_F(WineDevices, ReadWithATimeLimitGivesUp) {
    for (std::string path : paths) {
        SCOPED_TRACE(path);
        HidDevice device(path);
        EXPECT_EQ(device.Read(10), nullptr);  // not connected
        ASSERT_TRUE(device.Connect());
        for (int timeout : {0, 50, 50}) {
            auto reader = std::async(std::launch::async, [&device, timeout] { return device.Read(timeout); });
            // A generous bound, so that a read that never gives up fails instead of hanging.
            ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            std::unique_ptr<HidDevice::Report> report(reader.get());
            EXPECT_EQ(report, nullptr);
        }
        device.Disconnect();
        ASSERT_TRUE(device.Connect());
        std::unique_ptr<HidDevice::Report> again(device.Read(20));
        EXPECT_EQ(again, nullptr);
        device.Disconnect();
    }
}

}  // namespace
