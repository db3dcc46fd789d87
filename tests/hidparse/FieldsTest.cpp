// The field routines: values, sign extension and scaling, value arrays,
// usage lists, report IDs in byte 0, and the status of each failure.
#include "Descriptor.h"

namespace hidport::hidparse::test {
namespace {

// Report 1: X (8 bits, -127..127) and 4-bit Z; report 2: 16-bit Y and 8
// buttons; output report 2: a 4 x 4-bit value array.
Bytes Numbered() {
    return {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // application
            0x85, 0x01, 0x09, 0x30, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x09,
            0x32, 0x15, 0x00, 0x25, 0x0F, 0x75, 0x04, 0x81, 0x02, 0x81, 0x03,  // Z + pad
            0x85, 0x02, 0x09, 0x31, 0x16, 0x00, 0x80, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x81, 0x02, 0x05,
            0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
            0x05, 0x01, 0x09, 0x33, 0x15, 0x00, 0x25, 0x0F, 0x75, 0x04, 0x95, 0x04, 0x91, 0x02, 0xC0};
}

class Fields : public ::testing::Test {
protected:
    Parsed d{Numbered()};
    PHIDP_PREPARSED_DATA pp() const { return d.pp(); }
};

TEST_F(Fields, LayoutOfTheNumberedDevice) {
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const HIDP_CAPS caps = d.Caps();
    EXPECT_EQ(caps.InputReportByteLength, 4);   // ID + 16-bit Y + 8 buttons
    EXPECT_EQ(caps.OutputReportByteLength, 3);  // ID + 16 bits
}

TEST_F(Fields, GetValueIsRawAndScaledValueIsSignExtended) {
    Bytes report = {0x01, 0xB8, 0x0A, 0x00};
    ULONG raw = 0;
    ASSERT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 1, 0, 0x30, &raw, pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0xB8u);
    LONG scaled = 0;
    ASSERT_EQ(hidparse::HidP_GetScaledUsageValue(HidP_Input, 1, 0, 0x30, &scaled, pp(), Chars(report), 4),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(scaled, -72);
    ASSERT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 1, 0, 0x32, &raw, pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0xAu);  // low nibble of byte 2

    Bytes second = {0x02, 0x00, 0x80, 0x00};
    ASSERT_EQ(hidparse::HidP_GetScaledUsageValue(HidP_Input, 1, 0, 0x31, &scaled, pp(), Chars(second), 4),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(scaled, -32768);
}

TEST_F(Fields, StatusOfEachFailureOfAGet) {
    struct Case {
        const char* name;
        HIDP_REPORT_TYPE type;
        USAGE page, usage;
        Bytes report;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"field of another report", HidP_Input, 1, 0x31, {0x01, 0, 0, 0}, HIDP_STATUS_INCOMPATIBLE_REPORT_ID},
        {"report ID 0 on a numbered device", HidP_Input, 1, 0x30, {0x00, 0, 0, 0}, HIDP_STATUS_INCOMPATIBLE_REPORT_ID},
        {"no such usage", HidP_Input, 0xFF77, 0x1234, {0x01, 0, 0, 0}, HIDP_STATUS_USAGE_NOT_FOUND},
        {"a button is no value", HidP_Input, 9, 1, {0x02, 0, 0, 0}, HIDP_STATUS_USAGE_NOT_FOUND},
        {"short report", HidP_Input, 1, 0x30, {0x01, 0, 0}, HIDP_STATUS_INVALID_REPORT_LENGTH},
        {"long report", HidP_Input, 1, 0x30, {0x01, 0, 0, 0, 0}, HIDP_STATUS_INVALID_REPORT_LENGTH},
        {"bad type", static_cast<HIDP_REPORT_TYPE>(3), 1, 0x30, {0x01, 0, 0, 0}, HIDP_STATUS_INVALID_REPORT_TYPE},
        {"type without reports", HidP_Feature, 1, 0x30, {0x01}, HIDP_STATUS_INVALID_REPORT_LENGTH},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        ULONG value = 0;
        EXPECT_EQ(
            hidparse::HidP_GetUsageValue(c.type, c.page, 0, c.usage, &value, pp(), Chars(c.report), Length(c.report)),
            c.status);
    }
}

TEST_F(Fields, SetWritesTheReportIdOnFirstUseAndKeepsOtherBits) {
    Bytes report = {0x00, 0x00, 0xF0, 0x00};
    ASSERT_EQ(hidparse::HidP_SetUsageValue(HidP_Input, 1, 0, 0x32, 0x1F, pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x01, 0x00, 0xFF, 0x00}));  // 4 bits written, high nibble kept
    // Byte 0 now names report 1: a field of report 2 is refused, the report unchanged.
    EXPECT_EQ(hidparse::HidP_SetUsageValue(HidP_Input, 1, 0, 0x31, 5, pp(), Chars(report), 4),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    EXPECT_EQ(report, (Bytes{0x01, 0x00, 0xFF, 0x00}));
    // A refused set on a fresh report leaves byte 0 at 0.
    Bytes fresh(4, 0);
    EXPECT_EQ(hidparse::HidP_SetUsageValue(HidP_Input, 0xFF77, 0, 1, 5, pp(), Chars(fresh), 4),
              HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(fresh, Bytes(4, 0));

    Bytes buttons = {0x00, 0xFF, 0xFF, 0x00};
    ASSERT_EQ(hidparse::HidP_SetUsageValue(HidP_Input, 1, 0, 0x31, 0x1234, pp(), Chars(buttons), 4),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(buttons, (Bytes{0x02, 0x34, 0x12, 0x00}));
}

TEST_F(Fields, ButtonsSetUnsetAndList) {
    Bytes report(4, 0);
    USAGE set[] = {1, 3, 8};
    ULONG n = 3;
    ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 9, 0, set, &n, pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x02, 0x00, 0x00, 0x85}));

    USAGE list[8] = {};
    n = 2;
    EXPECT_EQ(hidparse::HidP_GetUsages(HidP_Input, 9, 0, list, &n, pp(), Chars(report), 4),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 3u);
    n = 8;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 9, 0, list, &n, pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(list[2], 8);

    USAGE unset[] = {3, 2};
    n = 2;
    EXPECT_EQ(hidparse::HidP_UnsetUsages(HidP_Input, 9, 0, unset, &n, pp(), Chars(report), 4),
              HIDP_STATUS_BUTTON_NOT_PRESSED);
    EXPECT_EQ(n, 1u);  // the usage that failed
    EXPECT_EQ(report, (Bytes{0x02, 0x00, 0x00, 0x81}));

    Bytes other = {0x01, 0, 0, 0};
    n = 8;
    EXPECT_EQ(hidparse::HidP_GetUsages(HidP_Input, 9, 0, list, &n, pp(), Chars(other), 4),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    n = 8;
    EXPECT_EQ(hidparse::HidP_GetUsages(HidP_Input, 7, 0, list, &n, pp(), Chars(other), 4), HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(hidparse::HidP_MaxUsageListLength(HidP_Input, 9, pp()), 8u);
    EXPECT_EQ(hidparse::HidP_MaxUsageListLength(HidP_Input, 7, pp()), 0u);
}

TEST_F(Fields, ValueArraysAreBitPacked) {
    Bytes report(3, 0);
    char data[2] = {0x21, 0x43};
    ASSERT_EQ(hidparse::HidP_SetUsageValueArray(HidP_Output, 1, 0, 0x33, data, 2, pp(), Chars(report), 3),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x02, 0x21, 0x43}));
    char out[3] = {0x55, 0x55, 0x55};
    EXPECT_EQ(hidparse::HidP_GetUsageValueArray(HidP_Output, 1, 0, 0x33, out, 1, pp(), Chars(report), 3),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(hidparse::HidP_GetUsageValueArray(HidP_Output, 1, 0, 0x33, out, 3, pp(), Chars(report), 3),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0x21);
    EXPECT_EQ(out[1], 0x43);
    EXPECT_EQ(out[2], 0x55);  // past the array: untouched
    ULONG first = 0;
    ASSERT_EQ(hidparse::HidP_GetUsageValue(HidP_Output, 1, 0, 0x33, &first, pp(), Chars(report), 3),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(first, 1u);  // a value array's single value is its first element

    Bytes input = {0x01, 0, 0, 0};
    EXPECT_EQ(hidparse::HidP_GetUsageValueArray(HidP_Input, 1, 0, 0x30, out, 3, pp(), Chars(input), 4),
              HIDP_STATUS_NOT_VALUE_ARRAY);
}

TEST_F(Fields, InitializeReportForId) {
    Bytes report(4, 0x77);
    ASSERT_EQ(hidparse::HidP_InitializeReportForID(HidP_Input, 2, pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x02, 0, 0, 0}));
    EXPECT_EQ(hidparse::HidP_InitializeReportForID(HidP_Input, 3, pp(), Chars(report), 4),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    EXPECT_EQ(hidparse::HidP_InitializeReportForID(HidP_Input, 2, pp(), Chars(report), 3),
              HIDP_STATUS_INVALID_REPORT_LENGTH);
}

// One 8-bit value: logical and physical ranges, null state.
Bytes Scaled(Bytes globals, unsigned char flags) {
    return Cat(
        {{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30}, globals, {0x75, 0x08, 0x95, 0x01, 0x81, flags, 0xC0}});
}

TEST(ScaledValues, GetScalesToTheNearestAndReportsEachFailure) {
    struct Case {
        const char* name;
        Bytes globals;
        unsigned char flags;
        unsigned char raw;
        NTSTATUS status;
        LONG value;
    };
    const Case cases[] = {
        {"identity when physical is 0..0", {0x15, 0x81, 0x25, 0x7F}, 0x02, 0x85, HIDP_STATUS_SUCCESS, -123},
        {"scaled, rounded down", {0x15, 0x00, 0x25, 0x03, 0x35, 0x00, 0x45, 0x07}, 0x02, 1, HIDP_STATUS_SUCCESS, 2},
        {"scaled, rounded up", {0x15, 0x00, 0x25, 0x03, 0x35, 0x00, 0x45, 0x07}, 0x02, 2, HIDP_STATUS_SUCCESS, 5},
        {"scaled, half up", {0x15, 0x81, 0x25, 0x7F, 0x35, 0x00, 0x46, 0x3B, 0x01}, 0x02, 0, HIDP_STATUS_SUCCESS, 158},
        {"scaled, signed",
         {0x15, 0xF6, 0x25, 0x0A, 0x35, 0x00, 0x46, 0xE8, 0x03},
         0x02,
         0xFB,
         HIDP_STATUS_SUCCESS,
         250},
        {"out of range", {0x15, 0x00, 0x25, 0x03, 0x35, 0x00, 0x45, 0x07}, 0x02, 9, HIDP_STATUS_VALUE_OUT_OF_RANGE, 0},
        {"null state", {0x15, 0x01, 0x25, 0x03}, 0x42, 0, HIDP_STATUS_NULL, 0},
        {"logical max below min", {0x15, 0x00, 0x25, 0xFF}, 0x02, 1, HIDP_STATUS_BAD_LOG_PHY_VALUES, 0},
        {"physical max below min",
         {0x15, 0x00, 0x25, 0x03, 0x35, 0x05, 0x45, 0x01},
         0x02,
         1,
         HIDP_STATUS_BAD_LOG_PHY_VALUES,
         0},
        {"empty logical range", {0x15, 0x00, 0x25, 0x00}, 0x02, 7, HIDP_STATUS_VALUE_OUT_OF_RANGE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed d(Scaled(c.globals, c.flags));
        ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
        Bytes report = {0x00, c.raw};
        LONG value = 0x5A5A5A5A;
        EXPECT_EQ(hidparse::HidP_GetScaledUsageValue(HidP_Input, 1, 0, 0x30, &value, d.pp(), Chars(report), 2),
                  c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ScaledValues, FullThirtyTwoBitRangesScaleWithoutOverflow) {
    // Logical and physical both -2^31..2^31-1 over 32 bits: the identity.
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x17, 0x00, 0x00, 0x00,
              0x80, 0x27, 0xFF, 0xFF, 0xFF, 0x7F, 0x37, 0x00, 0x00, 0x00, 0x80, 0x47,
              0xFF, 0xFF, 0xFF, 0x7F, 0x75, 0x20, 0x95, 0x01, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    for (const LONG v : {LONG(-2147483647 - 1), LONG(-2119447057), LONG(-1), LONG(0), LONG(2147483647)}) {
        SCOPED_TRACE(v);
        Bytes report(5, 0);
        ASSERT_EQ(hidparse::HidP_SetScaledUsageValue(HidP_Input, 1, 0, 0x30, v, d.pp(), Chars(report), 5),
                  HIDP_STATUS_SUCCESS);
        LONG back = 0;
        ASSERT_EQ(hidparse::HidP_GetScaledUsageValue(HidP_Input, 1, 0, 0x30, &back, d.pp(), Chars(report), 5),
                  HIDP_STATUS_SUCCESS);
        EXPECT_EQ(back, v);
    }
}

TEST(ScaledValues, SetIsTheInverseAndWritesNullWhenOutOfRange) {
    Parsed d(Scaled({0x15, 0x00, 0x25, 0x64, 0x35, 0x00, 0x46, 0xE8, 0x03}, 0x42));  // 0..100 -> 0..1000
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    Bytes report(2, 0);
    ASSERT_EQ(hidparse::HidP_SetScaledUsageValue(HidP_Input, 1, 0, 0x30, 504, d.pp(), Chars(report), 2),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report[1], 50);
    ASSERT_EQ(hidparse::HidP_SetScaledUsageValue(HidP_Input, 1, 0, 0x30, 505, d.pp(), Chars(report), 2),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report[1], 51);
    ASSERT_EQ(hidparse::HidP_SetScaledUsageValue(HidP_Input, 1, 0, 0x30, 2000, d.pp(), Chars(report), 2),
              HIDP_STATUS_SUCCESS);
    LONG back = 0;
    EXPECT_EQ(hidparse::HidP_GetScaledUsageValue(HidP_Input, 1, 0, 0x30, &back, d.pp(), Chars(report), 2),
              HIDP_STATUS_NULL);

    Parsed noNull(Scaled({0x15, 0x00, 0x25, 0x64, 0x35, 0x00, 0x46, 0xE8, 0x03}, 0x02));
    EXPECT_EQ(hidparse::HidP_SetScaledUsageValue(HidP_Input, 1, 0, 0x30, -1, noNull.pp(), Chars(report), 2),
              HIDP_STATUS_VALUE_OUT_OF_RANGE);
}

// An array of 2 slots of 8 bits selecting usages 4..6 of page 7 with
// logical 1..3, then an array of one slot selecting 0x20..0x21 with logical
// 1..2: a value selects from the logical minimum, 0 selects nothing.
TEST(Arrays, ValuesSelectFromTheLogicalMinimumAndSetFillsFreeSlots) {
    Parsed d({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x09, 0x04, 0x09, 0x05, 0x09,
              0x06, 0x15, 0x01, 0x25, 0x03, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0x19, 0x20,
              0x29, 0x21, 0x15, 0x01, 0x25, 0x02, 0x95, 0x01, 0x81, 0x00, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    EXPECT_EQ(d.ButtonCaps(HidP_Input).size(), 4u);
    EXPECT_EQ(hidparse::HidP_MaxUsageListLength(HidP_Input, 7, d.pp()), 7u);  // 3 x 2 + 1

    Bytes report(4, 0);
    USAGE set[] = {6, 4, 0x21};
    ULONG n = 3;
    ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 7, 0, set, &n, d.pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x00, 0x03, 0x01, 0x02}));
    USAGE more[] = {5};
    n = 1;
    EXPECT_EQ(hidparse::HidP_SetUsages(HidP_Input, 7, 0, more, &n, d.pp(), Chars(report), 4),
              HIDP_STATUS_BUFFER_TOO_SMALL);  // both slots taken

    USAGE list[8] = {};
    n = 8;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 7, 0, list, &n, d.pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(n, 3u);  // caps in list order, slots in report order
    EXPECT_EQ(list[0], 6);
    EXPECT_EQ(list[1], 4);
    EXPECT_EQ(list[2], 0x21);

    USAGE gone[] = {6};
    n = 1;
    ASSERT_EQ(hidparse::HidP_UnsetUsages(HidP_Input, 7, 0, gone, &n, d.pp(), Chars(report), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x00, 0x00, 0x01, 0x02}));
    n = 1;
    EXPECT_EQ(hidparse::HidP_UnsetUsages(HidP_Input, 7, 0, gone, &n, d.pp(), Chars(report), 4),
              HIDP_STATUS_BUTTON_NOT_PRESSED);

    Bytes junk = {0x00, 0x04, 0xFF, 0x00};  // values outside the logical range name nothing
    n = 8;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 7, 0, list, &n, d.pp(), Chars(junk), 4), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(n, 0u);
}

TEST(Arrays, BootKeyboardValuesAreTheirUsages) {
    // 6 slots of 8 bits, logical 0..101, usages 0..101.
    Parsed d({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65,
              0x15, 0x00, 0x25, 0x65, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    Bytes report = {0x00, 0x04, 0x00, 0x16, 0x00, 0x00, 0x00};
    USAGE list[6] = {};
    ULONG n = 6;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 7, 0, list, &n, d.pp(), Chars(report), 7), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(n, 2u);  // the empty slots (usage 0) name no key
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[1], 0x16);
    USAGE press[] = {0x05};
    n = 1;
    ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 7, 0, press, &n, d.pp(), Chars(report), 7), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x00, 0x04, 0x05, 0x16, 0x00, 0x00, 0x00}));
}

// Arrays whose Logical Maximum item has its top bit set over a Logical
// Minimum of 0 (QEMU's usb-kbd and many keyboards: 0..0xFF; a sensor's
// 0..0xFFFF): the caps keep the signed value, the selectors range over the
// item's data unsigned.
TEST(Arrays, ALogicalMaximumWithItsTopBitSetSelectsUnsigned) {
    struct Case {
        const char* name;
        Bytes logicalMax;  // the Logical Maximum item
        unsigned char bits;
        ULONG slot;   // a selector value, written in slot 1
        USAGE usage;  // what it names
    };
    const Case cases[] = {
        {"one byte 0xFF, 'a'", {0x25, 0xFF}, 8, 0x04, 0x04},
        {"one byte 0xFF, top selector", {0x25, 0xFF}, 8, 0xFF, 0xFF},
        {"two bytes 0xFFFF, 8 bits", {0x26, 0xFF, 0xFF}, 8, 0xA5, 0xA5},
        {"two bytes 0xFFFF, 16 bits", {0x26, 0xFF, 0xFF}, 16, 0x1234, 0x1234},
        {"two bytes 0x8000, 16 bits", {0x26, 0x00, 0x80}, 16, 0x8000, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boot keyboard: 8 modifier bits, a constant byte, then 6 selectors
        // of page 7 over usages 0..0x9FFF.
        Parsed d(Cat({{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
                       0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x01, 0x15, 0x00},
                      c.logicalMax,
                      {0x75, c.bits, 0x95, 0x06, 0x19, 0x00, 0x2A, 0xFF, 0x9F, 0x81, 0x00, 0xC0}}));
        ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
        const auto buttons = d.ButtonCaps(HidP_Input);
        ASSERT_EQ(buttons.size(), 2u);
        const auto length = static_cast<ULONG>(d.Caps().InputReportByteLength);
        Bytes report(length, 0);
        const ULONG at = 3 * 8 + c.bits;  // slot 1, after the ID, modifiers and constant byte
        for (unsigned k = 0; k < c.bits; ++k)
            if (c.slot >> k & 1) report[(at + k) / 8] |= static_cast<unsigned char>(1u << ((at + k) % 8));
        USAGE list[8] = {};
        ULONG n = 8;
        ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 7, 0, list, &n, d.pp(), Chars(report), length),
                  HIDP_STATUS_SUCCESS);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(list[0], c.usage);

        // Set writes the same selector into the first free slot.
        Bytes built(length, 0);
        USAGE press[] = {c.usage};
        n = 1;
        ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 7, 0, press, &n, d.pp(), Chars(built), length),
                  HIDP_STATUS_SUCCESS);
        Bytes expected(length, 0);
        const ULONG first = 3 * 8;
        for (unsigned k = 0; k < c.bits; ++k)
            if (c.slot >> k & 1) expected[(first + k) / 8] |= static_cast<unsigned char>(1u << ((first + k) % 8));
        EXPECT_EQ(built, expected);
    }
}

// The caps keep such a Logical Maximum as Windows gives it (-1 in the
// Windows dumps of 16-bit values over 0..0xFFFF); only array selectors read
// it unsigned.
TEST(Arrays, ALogicalMaximumWithItsTopBitSetStaysSignedInTheCaps) {
    Parsed d({0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x00,
              0x26, 0xFF, 0xFF, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const auto values = d.ValueCaps(HidP_Input);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].LogicalMin, 0);
    EXPECT_EQ(values[0].LogicalMax, -1);
}

// An array whose logical minimum (0) selects a usage that is not 0: a slot
// holding 0, as an initialized report holds it, is free for a set; a slot
// that names a usage set earlier is not.
TEST(Arrays, SetTakesZeroSlotsWhereZeroSelectsTheFirstUsage) {
    // 2 slots of 8 bits, usages 1..3 of page 9, logical 0..2.
    Parsed d({0x05, 0x0D, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
              0x15, 0x00, 0x25, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    Bytes report(3, 0);
    USAGE second[] = {2};
    ULONG n = 1;
    ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 9, 0, second, &n, d.pp(), Chars(report), 3), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x00, 0x01, 0x00}));
    USAGE third[] = {3};
    n = 1;
    ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 9, 0, third, &n, d.pp(), Chars(report), 3), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x00, 0x01, 0x02}));
    USAGE first[] = {1};  // value 0: no slot holds it and none is free
    n = 1;
    EXPECT_EQ(hidparse::HidP_SetUsages(HidP_Input, 9, 0, first, &n, d.pp(), Chars(report), 3),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(report, (Bytes{0x00, 0x01, 0x02}));
}

TEST(RealDeviceItems, UsageZeroAmongAPensSwitchesIsAButtonOfItsOwnBit) {
    // Report 2: Tip Switch, Barrel Switch, Eraser, Invert, usage 0, In Range
    // over six one-bit fields, two bits of padding.
    Parsed d({0x05, 0x0D, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x42, 0x09, 0x44,
              0x09, 0x45, 0x09, 0x3C, 0x09, 0x00, 0x09, 0x32, 0x15, 0x00, 0x25, 0x01,
              0x75, 0x01, 0x95, 0x06, 0x81, 0x02, 0x95, 0x02, 0x81, 0x03, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    HIDP_CAPS caps{};
    ASSERT_EQ(hidparse::HidP_GetCaps(d.pp(), &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.NumberInputButtonCaps, 6);
    EXPECT_EQ(hidparse::HidP_MaxUsageListLength(HidP_Input, 0x0D, d.pp()), 6u);
    Bytes report = {0x02, 0x30};  // bits 4 and 5: usage 0 and In Range
    USAGE on[6] = {};
    ULONG n = 6;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 0x0D, 0, on, &n, d.pp(), Chars(report), 2), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<USAGE>(on, on + n), (std::vector<USAGE>{0x32, 0x00}));
}

TEST(RealDeviceItems, ASetOfUsageZeroOnAnArrayFromUsageZeroTakesNoSlot) {
    // One 8-bit slot of keyboard usages 0..255 over logical 0..255.
    Parsed d({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0x00, 0x29, 0xFF,
              0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    Bytes report(2, 0);
    USAGE both[] = {0, 255};
    ULONG n = 2;
    EXPECT_EQ(hidparse::HidP_SetUsages(HidP_Input, 7, 0, both, &n, d.pp(), Chars(report), 2), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(report, (Bytes{0x00, 0xFF}));
}

TEST(RealDeviceItems, AUsageListedAgainPastTheReportCountIsTheFields) {
    // Feature report 3: Input Mode twice over one 8-bit field, then Device Index.
    Parsed d({0x05, 0x0D, 0x09, 0x0E, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x23, 0xA1, 0x02, 0x09, 0x52,
              0x09, 0x52, 0x15, 0x00, 0x25, 0x0A, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0x09, 0x53,
              0x15, 0x00, 0x25, 0x0A, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0xC0, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    HIDP_CAPS caps{};
    ASSERT_EQ(hidparse::HidP_GetCaps(d.pp(), &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.NumberFeatureValueCaps, 2);
    Bytes report = {0x03, 0x02, 0x07};
    ULONG value = 0;
    ASSERT_EQ(hidparse::HidP_GetUsageValue(HidP_Feature, 0x0D, 0, 0x52, &value, d.pp(), Chars(report), 3),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(hidparse::HidP_SetUsageValue(HidP_Feature, 0x0D, 0, 0x52, 9, d.pp(), Chars(report), 3),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, (Bytes{0x03, 0x09, 0x07}));
}

// 256 single 8-bit values in 32 main items of 8 usages each, plus two
// overlapping button ranges: every usage is found at its own byte, whatever
// its place in the index.
TEST(Index, EveryUsageOfAManyCapsDescriptorIsFound) {
    Bytes desc = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    for (int item = 0; item < 32; ++item) {
        for (int k = 0; k < 8; ++k) {
            const int usage = 0x100 + item * 8 + k + 1;
            desc.insert(desc.end(),
                        {0x0A, static_cast<unsigned char>(usage & 0xFF), static_cast<unsigned char>(usage >> 8)});
        }
        desc.insert(desc.end(), {0x95, 0x08, 0x81, 0x02});
    }
    desc.insert(desc.end(), {0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x25, 0x01, 0x75, 0x01, 0x95, 0x10, 0x81, 0x02,
                             0x19, 0x05, 0x29, 0x08, 0x95, 0x04, 0x81, 0x02, 0x95, 0x04, 0x81, 0x03, 0xC0});
    Parsed d(desc);
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    const USHORT length = d.Caps().InputReportByteLength;
    ASSERT_EQ(length, 1 + 256 + 3);
    Bytes report(length, 0);
    for (int i = 0; i < 256; ++i) report[1 + i] = static_cast<unsigned char>(i ^ 0x5A);
    for (int i = 0; i < 256; ++i) {
        const USAGE usage = static_cast<USAGE>(0x100 + i + 1);
        ULONG value = 0;
        ASSERT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 0xFF00, 0, usage, &value, d.pp(), Chars(report), length),
                  HIDP_STATUS_SUCCESS)
            << usage;
        EXPECT_EQ(value, static_cast<ULONG>(i ^ 0x5A)) << usage;
    }
    // Usage 6 lies in both button ranges; the first cap in the list (1..16)
    // takes the set, and a list names it once per field.
    USAGE six[] = {6};
    ULONG n = 1;
    Bytes buttons(length, 0);
    ASSERT_EQ(hidparse::HidP_SetUsages(HidP_Input, 9, 0, six, &n, d.pp(), Chars(buttons), length), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(buttons[257], 0x20);
    EXPECT_EQ(buttons[258], 0);
    EXPECT_EQ(buttons[259], 0);
    buttons[259] = 0x02;  // usage 6 of the second range too
    USAGE list[32] = {};
    n = 32;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 9, 0, list, &n, d.pp(), Chars(buttons), length),
              HIDP_STATUS_SUCCESS);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(list[0], 6);
    EXPECT_EQ(list[1], 6);
}

// A vendor application collection of 8-bit values (0..255, count 1) whose
// main items are `items`.
Bytes VendorValues(const Bytes& items) {
    return Cat({{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01},
                items,
                {0xC0}});
}

// The index answers a call from the first single field of the usage in the
// report only when that is the field the full lookup takes; where it is
// not, the call takes the field the full lookup takes: a range that holds
// the usage comes earlier, the link collection asked for is another, the
// field of the usage is a button (for a value call) or a value (for a usage
// list), or a write to a report that names none yet (byte 0 is 0) finds the
// usage's first field in a report with an ID.
TEST(Index, CallsTakeTheFieldTheFullLookupTakes) {
    const Bytes earlierRange = VendorValues({0x19, 0x10, 0x29, 0x13, 0x95, 0x04, 0x81, 0x02,  // 0x10..0x13: bytes 1..4
                                             0x09, 0x11, 0x95, 0x01, 0x81, 0x02});            // 0x11 again: byte 5
    const Bytes twoLinks = VendorValues({0x09, 0x20, 0xA1, 0x02, 0x09, 0x21, 0x81, 0x02, 0xC0,       // link 1: byte 1
                                         0x09, 0x20, 0xA1, 0x02, 0x09, 0x21, 0x81, 0x02, 0xC0});     // link 2: byte 2
    const Bytes buttonFirst = VendorValues({0x25, 0x01, 0x75, 0x01, 0x09, 0x30, 0x81, 0x02,          // a button: bit 8
                                            0x75, 0x07, 0x81, 0x03,                                  // padding
                                            0x26, 0xFF, 0x00, 0x75, 0x08, 0x09, 0x30, 0x81, 0x02});  // byte 2
    const Bytes valueFirst = VendorValues({0x09, 0x30, 0x81, 0x02,                                   // byte 1
                                           0x25, 0x01, 0x75, 0x01, 0x09, 0x30, 0x81, 0x02,           // a button: bit 16
                                           0x75, 0x07, 0x81, 0x03});                                 // padding
    const Bytes idFirst = VendorValues({0xA4, 0x85, 0x02, 0x09, 0x40, 0x81, 0x02, 0xB4,              // report 2, byte 1
                                        0x09, 0x40, 0x81, 0x02});                                    // report 0, byte 1
    enum Call { kGet, kSet, kSetUsages };
    struct Case {
        const char* name;
        const Bytes& descriptor;
        Call call;
        USAGE usage;
        USHORT link;
        Bytes report;
        ULONG value;  // a get's answer, or what a set writes
        Bytes after;  // the report after a set or a usage list's set
    };
    const Case cases[] = {
        {"get: an earlier range", earlierRange, kGet, 0x11, 0, {0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, 0xA2, {}},
        {"set: an earlier range", earlierRange, kSet, 0x11, 0, {0, 0, 0, 0, 0, 0}, 0x77, {0, 0, 0x77, 0, 0, 0}},
        {"get: any link", twoLinks, kGet, 0x21, 0, {0, 0xB1, 0xB2}, 0xB1, {}},
        {"get: link 1", twoLinks, kGet, 0x21, 1, {0, 0xB1, 0xB2}, 0xB1, {}},
        {"get: link 2", twoLinks, kGet, 0x21, 2, {0, 0xB1, 0xB2}, 0xB2, {}},
        {"set: link 2", twoLinks, kSet, 0x21, 2, {0, 0, 0}, 0x66, {0, 0, 0x66}},
        {"set: no report IDs, byte 0 stays 0", twoLinks, kSet, 0x21, 0, {0, 0, 0}, 0x66, {0, 0x66, 0}},
        {"get: a button first", buttonFirst, kGet, 0x30, 0, {0, 0x01, 0xC3}, 0xC3, {}},
        {"set: a button first", buttonFirst, kSet, 0x30, 0, {0, 0, 0}, 0x3C, {0, 0, 0x3C}},
        {"set usages: a value first", valueFirst, kSetUsages, 0x30, 0, {0, 0, 0}, 0, {0, 0, 0x01}},
        {"set: no report named yet", idFirst, kSet, 0x40, 0, {0, 0}, 0x55, {2, 0x55}},
        {"set: report 0 named", idFirst, kSet, 0x40, 0, {2, 0}, 0x44, {2, 0x44}},
        {"get: report 0", idFirst, kGet, 0x40, 0, {0, 0x33}, 0x33, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed d(c.descriptor);
        ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
        Bytes report = c.report;
        ASSERT_EQ(d.Caps().InputReportByteLength, report.size());
        if (c.call == kSet) {
            EXPECT_EQ(hidparse::HidP_SetUsageValue(HidP_Input, 0xFF00, c.link, c.usage, c.value, d.pp(), Chars(report),
                                                   Length(report)),
                      HIDP_STATUS_SUCCESS);
            EXPECT_EQ(report, c.after);
        } else if (c.call == kSetUsages) {
            USAGE list[] = {c.usage};
            ULONG n = 1;
            EXPECT_EQ(
                hidparse::HidP_SetUsages(HidP_Input, 0xFF00, c.link, list, &n, d.pp(), Chars(report), Length(report)),
                HIDP_STATUS_SUCCESS);
            EXPECT_EQ(report, c.after);
        } else {
            ULONG value = 0;
            EXPECT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 0xFF00, c.link, c.usage, &value, d.pp(), Chars(report),
                                                   Length(report)),
                      HIDP_STATUS_SUCCESS);
            EXPECT_EQ(value, c.value);
        }
    }
}

// A report type whose fields are all ranges has no single usage to index:
// a lookup of a single usage must answer at once, not walk an empty table.
TEST(Index, ATypeOfRangesOnlyAnswersSingleLookups) {
    Parsed d({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08,
              0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0});
    ASSERT_EQ(d.status, HIDP_STATUS_SUCCESS);
    Bytes report = {0x00, 0x05};
    ULONG value = 0;
    char bytes[4] = {};
    USAGE x[] = {0x30};
    ULONG n = 1;
    EXPECT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 1, 0, 0x30, &value, d.pp(), Chars(report), 2),
              HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(hidparse::HidP_SetUsageValue(HidP_Input, 1, 0, 0x30, 1, d.pp(), Chars(report), 2),
              HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(hidparse::HidP_GetUsageValueArray(HidP_Input, 1, 0, 0x30, bytes, 4, d.pp(), Chars(report), 2),
              HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(hidparse::HidP_SetUsages(HidP_Input, 1, 0, x, &n, d.pp(), Chars(report), 2), HIDP_STATUS_USAGE_NOT_FOUND);
    USAGE list[8] = {};
    n = 8;
    ASSERT_EQ(hidparse::HidP_GetUsages(HidP_Input, 9, 0, list, &n, d.pp(), Chars(report), 2), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 3);
}

}  // namespace
}  // namespace hidport::hidparse::test
