// Reports as Windows shapes them (byte 0 the report ID), and top-level
// collections as paths of their own.
#include "LinuxTestSupport.h"

#include <gtest/gtest.h>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

struct InputCase {
    const char* name;
    const Bytes* descriptor;
    std::size_t path;
    std::vector<Bytes> fed;  // as on the wire, in order
    Bytes expected;          // what one read delivers; empty: it stays pending
};

class InputShape : public testing::TestWithParam<InputCase> {};

TEST_P(InputShape, ReadDeliversTheWindowsShape) {
    const InputCase& c = GetParam();
    VirtualDevice device(*c.descriptor, 1, 2, 3);
    Reader reader(device.Paths()[c.path], 64);
    ASSERT_TRUE(reader.Valid());
    // Twice: a connection's first read drains the whole node into the
    // queues; the next one takes the source's report on its own (unqueued
    // when its connection is the node's only reader).
    for (int round = 0; round < 2; ++round) {
        for (const Bytes& report : c.fed) {
            device.FeedInput(report);
        }
        Bytes buffer;
        const bool done = reader.Next(buffer, 20);
        if (c.expected.empty()) {
            EXPECT_FALSE(done);
            return;
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(buffer, c.expected) << "read " << round + 1;
    }
}

const Bytes kOtherCollection = {2, 7, 8, 9};

INSTANTIATE_TEST_SUITE_P(
    Reports, InputShape,
    testing::Values(
        // hidraw gives unnumbered reports without an ID byte; Windows has a 0.
        InputCase{"UnnumberedGetsIdZero", &kUnnumbered, 0, {{1, 2, 3, 4}}, {0, 1, 2, 3, 4}},
        InputCase{"NumberedKeepsItsId", &kNumbered, 0, {{2, 1, 2, 3, 4}}, {2, 1, 2, 3, 4}},
        // Several report IDs: each read has the collection's length, zero-filled.
        InputCase{"ShorterIdPaddedToCollectionLength", &kNumbered, 0, {{1, 5, 6}}, {1, 5, 6, 0, 0}},
        // One report ID: a short report stays short, for the caller to see.
        InputCase{"ShortReportStaysShort", &kSingleNumbered, 0, {{5, 1}}, {5, 1}},
        InputCase{"UnnumberedShortReportStaysShort", &kUnnumbered, 0, {{1, 2}}, {0, 1, 2}},
        InputCase{"UnknownIdDropped", &kSingleNumbered, 0, {{6, 1, 2, 3}}, {}},
        InputCase{"LongReportCutToCollectionLength", &kSingleNumbered, 0, {{5, 1, 2, 3, 4, 5}}, {5, 1, 2, 3}},
        InputCase{"UnnumberedLongReportCut", &kUnnumbered, 0, {{1, 2, 3, 4, 5, 6}}, {0, 1, 2, 3, 4}},
        InputCase{"LongReportOfSeveralIdsCut", &kNumbered, 0, {{1, 5, 6, 7, 8, 9}}, {1, 5, 6, 7, 8}},
        // Each collection's handle sees its own reports only.
        InputCase{
            "FirstCollectionSkipsTheSecondsReports", &kTwoCollections, 0, {kOtherCollection, {1, 4, 5}}, {1, 4, 5}},
        InputCase{
            "SecondCollectionGetsItsReport", &kTwoCollections, 1, {{1, 4, 5}, kOtherCollection}, kOtherCollection},
        InputCase{"SecondCollectionIgnoresTheFirsts", &kTwoCollections, 1, {{1, 4, 5}}, {}}),
    [](const testing::TestParamInfo<InputCase>& p) { return std::string(p.param.name); });

struct OutputCase {
    const char* name;
    const Bytes* descriptor;
    Bytes written;
};

class OutputShape : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputShape, DeviceReceivesTheReportAsWritten) {
    const OutputCase& c = GetParam();
    VirtualDevice device(*c.descriptor, 1, 2, 3);
    Reader connection(device.Paths()[0], 64);
    ASSERT_TRUE(connection.Valid());
    DWORD bytes = 0;
    ASSERT_TRUE(backend::Write(connection.Get(), c.written.data(), static_cast<DWORD>(c.written.size()), 1000, bytes));
    EXPECT_EQ(bytes, c.written.size());
    Bytes received;
    ASSERT_TRUE(device.TakeOutput(received, 1000));
    EXPECT_EQ(received, c.written);
}

INSTANTIATE_TEST_SUITE_P(Reports, OutputShape,
                         testing::Values(OutputCase{"Unnumbered", &kUnnumbered, {0, 9, 8, 7, 6}},
                                         OutputCase{"Numbered", &kNumbered, {3, 9, 8}},
                                         OutputCase{"FirstOfTwoCollections", &kTwoCollections, {1, 9, 8}}),
                         [](const testing::TestParamInfo<OutputCase>& p) { return std::string(p.param.name); });

TEST(Collections, EachPathOpensItsCollectionAlone) {
    VirtualDevice device(kTwoCollections, 0x1209, 0x0001, 0x0200, "two");
    const auto& paths = device.Paths();
    ASSERT_EQ(paths.size(), 2u);
    const std::string base = paths[0].substr(0, paths[0].size() - 6);
    EXPECT_EQ(paths[0], base + "&col01");
    EXPECT_EQ(paths[1], base + "&col02");

    const struct {
        USAGE usage;
        USHORT input, output;
    } expected[] = {{0x01, 3, 3}, {0x06, 4, 0}};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        backend::Description description;
        ASSERT_TRUE(backend::Describe(paths[i], description));
        HIDP_CAPS caps{};
        EXPECT_EQ(HidP_GetCaps(description.preparsed, &caps), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(caps.UsagePage, 0xFF00);
        EXPECT_EQ(caps.Usage, expected[i].usage);
        EXPECT_EQ(caps.InputReportByteLength, expected[i].input);
        EXPECT_EQ(caps.OutputReportByteLength, expected[i].output);
        backend::FreePreparsed(description.preparsed);

        const HIDD_ATTRIBUTES& attributes = description.attributes;
        EXPECT_EQ(attributes.Size, sizeof(HIDD_ATTRIBUTES));
        EXPECT_EQ(attributes.VendorID, 0x1209);
        EXPECT_EQ(attributes.ProductID, 0x0001);
        EXPECT_EQ(attributes.VersionNumber, 0x0200);
    }
}

TEST(Collections, TheRefusedDescriptorMakesNoDevice) {
    EXPECT_THROW(VirtualDevice(Bytes{0xA1, 0x01}, 1, 2, 3), std::invalid_argument);
}

}  // namespace
}  // namespace hidport::linuxtest
