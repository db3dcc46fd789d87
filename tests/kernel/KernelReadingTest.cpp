// The readers of the kernel's HID debugfs text (host side): the field
// listing of `rdesc`, the reports of `events`, the slots of a layout and the
// descriptors that teach the kernel's usage names.
#include "KernelReading.h"

#include <gtest/gtest.h>

namespace hidport::kerneltest {
namespace {

// As kernel 6.1 writes it: the descriptor's bytes, the listing, then the
// input mapping. A field whose logical minimum equals its maximum has no
// logical lines.
const char* const kRdesc = R"(05 0d 09 0e a1 01 85 03 c0

  INPUT(2)[INPUT]
    Field(0)
      Physical(GenericDesktop.Pointer)
      Usage(3)
        Button.0001
        Button.0002
        Button.0002
      Logical Minimum(0)
      Logical Maximum(1)
      Report Size(1)
      Report Count(3)
      Report Offset(0)
      Flags( Variable Absolute )
    Field(1)
      Usage(1)
        GenericDesktop.X
      Logical Minimum(-2047)
      Logical Maximum(2047)
      Report Size(12)
      Report Count(1)
      Report Offset(8)
      Flags( Variable Relative NullState )
  FEATURE(3)[FEATURE]
    Field(0)
      Usage(1)
        Digitizers.InputMode
      Report Size(8)
      Report Count(1)
      Report Offset(0)
      Flags( Constant Array Absolute )

Button.0001 ---> Key.LeftBtn
GenericDesktop.X ---> Relative.X
)";

TEST(KernelReading, FieldsOfTheListingWithTheirReportsUsagesAndFlags) {
    std::vector<KernelField> fields;
    ASSERT_TRUE(ParseKernelFields(kRdesc, fields));
    ASSERT_EQ(fields.size(), 3u);

    EXPECT_EQ(fields[0].type, HidP_Input);
    EXPECT_EQ(fields[0].reportId, 2u);
    EXPECT_EQ(fields[0].usages, (std::vector<std::string>{"Button.0001", "Button.0002", "Button.0002"}));
    EXPECT_EQ(fields[0].count, 3u);
    EXPECT_TRUE(fields[0].variable);
    EXPECT_TRUE(fields[0].logicalShown);

    EXPECT_EQ(fields[1].logicalMin, -2047);
    EXPECT_EQ(fields[1].logicalMax, 2047);
    EXPECT_EQ(fields[1].size, 12u);
    EXPECT_EQ(fields[1].offset, 8u);
    EXPECT_TRUE(fields[1].relative);
    EXPECT_TRUE(fields[1].nullState);
    EXPECT_FALSE(fields[1].constant);

    EXPECT_EQ(fields[2].type, HidP_Feature);
    EXPECT_EQ(fields[2].reportId, 3u);
    EXPECT_FALSE(fields[2].logicalShown);
    EXPECT_TRUE(fields[2].constant);
    EXPECT_FALSE(fields[2].variable);
}

TEST(KernelReading, NoListingIsNoFields) {
    std::vector<KernelField> fields;
    EXPECT_FALSE(ParseKernelFields("05 01 09 02\n\n", fields));
    EXPECT_TRUE(fields.empty());
}

TEST(KernelReading, EventsKeepWholeReportsAndLinesAndDropACutOne) {
    const std::string text =
        "\nreport (size 3) (numbered) =  02 05 ff\nButton.0001 = 1\nGenericDesktop.X = -1\n"
        "\nreport (size 4) (numbered) =  02 05\n"  // cut: fewer bytes than its size
        "Button.0001 = 0\nGenericDesktop.X = 12";  // the last line cut short
    std::vector<KernelEvent> events = ParseKernelEvents(text);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, (std::vector<std::uint8_t>{0x02, 0x05, 0xFF}));
    ASSERT_EQ(events[0].controls.size(), 2u);
    EXPECT_EQ(events[0].controls[0], (std::pair<std::string, long>{"Button.0001", 1}));
    EXPECT_EQ(events[0].controls[1], (std::pair<std::string, long>{"GenericDesktop.X", -1}));
}

TEST(KernelReading, SlotsAreReadAtTheirBitsAndSignExtendedOverANegativeMinimum) {
    KernelField f;
    f.size = 12;
    f.count = 2;
    f.offset = 4;
    // Slot 0 at bits 4..15: 0xFFF; slot 1 at bits 16..27: 0x123.
    const std::vector<std::uint8_t> payload = {0xF0, 0xFF, 0x23, 0x01};
    EXPECT_EQ(SlotValues(f, payload), (std::vector<long>{0xFFF, 0x123}));
    f.logicalMin = -2047;
    EXPECT_EQ(SlotValues(f, payload), (std::vector<long>{-1, 0x123}));
}

TEST(KernelReading, CalibrationListsEachUsageOnceInOrderWithRunsAsRanges) {
    const std::vector<std::pair<unsigned short, unsigned short>> usages = {
        {0x01, 0x30}, {0x01, 0x31}, {0x01, 0x32}, {0x01, 0x38}, {0x09, 0x01}};
    std::size_t taken = 0;
    std::vector<std::uint8_t> d = CalibrationDescriptor(usages, 0, taken);
    EXPECT_EQ(taken, usages.size());
    const std::vector<std::uint8_t> expected = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,  // vendor collection, 1 bit
        0x06, 0x01, 0x00, 0x1A, 0x30, 0x00, 0x2A, 0x32, 0x00, 0x0A, 0x38, 0x00,        // 0x30..0x32, 0x38
        0x96, 0x04, 0x00, 0x81, 0x02,                                                  // 4 fields
        0x06, 0x09, 0x00, 0x0A, 0x01, 0x00, 0x96, 0x01, 0x00, 0x81, 0x02,              // button 1
        0xC0};
    EXPECT_EQ(d, expected);
}

}  // namespace
}  // namespace hidport::kerneltest
