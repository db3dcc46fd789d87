// Reports and field access: every field operation through the report bytes.
#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace hidtest {
namespace {

using Report = HidDevice::Report;

// The numbered pad, connected, with its descriptors at hand.
class PadReports : public VirtualDeviceTest {
protected:
    void SetUp() override {
        path = Make(kNumberedPad, virt);
        device = std::make_unique<HidDevice>(path);
        device->GetUsageList(HidP_Output, output);
        device->GetUsageList(HidP_Input, input);
        leds = Find(output, 0x08);
        array = Find(output, 0xFF00, 0x01);
        single = Find(output, 0xFF00, 0x03);
        ASSERT_TRUE(leds && array && single);
        report.reset(device->CreateOutputReport());
    }

    Bytes Out() const { return BytesOf(*report); }

    std::unique_ptr<VirtualDevice> virt;
    std::string path;
    std::unique_ptr<HidDevice> device;
    std::vector<const Usage*> output, input;
    const Usage* leds = nullptr;
    const Usage* array = nullptr;
    const Usage* single = nullptr;
    std::unique_ptr<Report> report;
};

TEST_F(PadReports, OutputReportIsZeroFilledOfTheOutputLength) {
    EXPECT_EQ(report->Length(), device->Caps().OutputReportByteLength);
    EXPECT_EQ(Out(), Bytes(7, 0));
    std::vector<const Usage*> list;
    report->GetUsageList(list);
    report->GetUsageList(list);
    EXPECT_EQ(list.size(), 2 * output.size());
    EXPECT_EQ(std::vector<const Usage*>(list.begin(), list.begin() + 3), output);
    EXPECT_EQ(std::vector<const Usage*>(list.begin() + 3, list.end()), output);
}

TEST_F(PadReports, AnInputReportMadeEmptyReadsFieldsOfBytesSetIntoIt) {
    std::unique_ptr<Report> in(device->CreateInputReport());
    EXPECT_EQ(in->Type(), HidP_Input);
    EXPECT_EQ(in->Length(), device->Caps().InputReportByteLength);
    EXPECT_EQ(BytesOf(*in), Bytes(in->Length(), 0));
    ASSERT_FALSE(input.empty());
    const Usage* value = nullptr;
    for (const Usage* u : input) {
        if (u->IsValue() && u->BitSize() == 8) value = u;
    }
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(in->SetValue(value, 0x5A));
    const Bytes written = BytesOf(*in);
    std::unique_ptr<Report> copy(device->CreateInputReport());
    ASSERT_TRUE(copy->SetBytes(written.data(), static_cast<unsigned int>(written.size())));
    unsigned long read = 0;
    ASSERT_TRUE(copy->GetValue(value, read));
    EXPECT_EQ(read, 0x5Au);
}

// The report ID lands in byte 0 on the first set, so the field operations
// alone make a report the device accepts.
TEST_F(PadReports, FieldOperationsAloneFillANumberedReport) {
    ASSERT_TRUE(report->SetUsages(leds, {1, 3, 5}));
    unsigned char bytes[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_TRUE(report->SetValueArray(array, bytes, 4));
    ASSERT_TRUE(report->SetValue(single, 0x7E));
    const Bytes expected = {0x02, 0x15, 0xA1, 0xB2, 0xC3, 0xD4, 0x7E};
    EXPECT_EQ(Out(), expected);

    ASSERT_TRUE(device->Connect());
    ASSERT_TRUE(device->Send(report.get(), -1));
    Bytes written;
    ASSERT_TRUE(virt->TakeOutput(written, 5000));
    EXPECT_EQ(written, expected);
}

TEST_F(PadReports, UsagesRoundTripAndAppend) {
    ASSERT_TRUE(report->SetUsages(leds, {2, 4}));
    std::vector<unsigned short> on = {99};
    ASSERT_TRUE(report->GetUsages(leds, on));
    EXPECT_EQ(on, (std::vector<unsigned short>{99, 2, 4}));  // appended, not cleared
    ASSERT_TRUE(report->UnsetUsages(leds, {2}));
    on.clear();
    ASSERT_TRUE(report->GetUsages(leds, on));
    EXPECT_EQ(on, (std::vector<unsigned short>{4}));
    EXPECT_EQ(Out()[1], 0x08);
    const Bytes before = Out();
    EXPECT_TRUE(report->SetUsages(leds, {}));  // a count of 0 changes nothing
    EXPECT_EQ(Out(), before);
}

TEST_F(PadReports, ClearUsagesWithNoneAndWithSeveralOn) {
    ASSERT_TRUE(report->SetValue(single, 1));  // report ID written, no LED on
    const Bytes none = Out();
    EXPECT_TRUE(report->ClearUsages(leds));
    EXPECT_EQ(Out(), none);

    ASSERT_TRUE(report->SetUsages(leds, {1, 2, 3, 4, 5}));
    EXPECT_EQ(Out()[1], 0x1F);
    EXPECT_TRUE(report->ClearUsages(leds));
    EXPECT_EQ(Out(), none);
    std::vector<unsigned short> on;
    ASSERT_TRUE(report->GetUsages(leds, on));
    EXPECT_TRUE(on.empty());
}

TEST_F(PadReports, ValueRoundTripsAndWideValuesAreRefused) {
    ASSERT_TRUE(report->SetValue(single, 0xC8));
    unsigned long value = 0;
    ASSERT_TRUE(report->GetValue(single, value));
    EXPECT_EQ(value, 0xC8u);
    EXPECT_EQ(Out()[6], 0xC8);
    if (sizeof(unsigned long) > sizeof(ULONG)) {
        const Bytes before = Out();
        EXPECT_FALSE(report->SetValue(single, static_cast<unsigned long>(0x1000000C8ull)));
        EXPECT_EQ(Out(), before);
    }
}

struct ArrayCase {
    const char* name;
    unsigned short size;       // what the caller offers
    unsigned short sizeAfter;  // what GetValueArray leaves in it
    Bytes copied;              // the first bytes of the caller's buffer after the call
};

class ValueArraySizes : public PadReports, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ValueArraySizes, GetCopiesTheSmallerAndShrinksSizeToTheArray) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(report->SetValueArray(array, bytes, 4));
    unsigned char out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    unsigned short size = GetParam().size;
    ASSERT_TRUE(report->GetValueArray(array, out, size));
    EXPECT_EQ(size, GetParam().sizeAfter);
    EXPECT_EQ(Bytes(out, out + GetParam().copied.size()), GetParam().copied);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ValueArraySizes,
                         ::testing::Values(ArrayCase{"larger", 8, 4, {1, 2, 3, 4, 0xEE}},
                                           ArrayCase{"exact", 4, 4, {1, 2, 3, 4, 0xEE}},
                                           ArrayCase{"smaller", 2, 2, {1, 2, 0xEE}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PadReports, SetValueArrayPadsShortInputAndCutsLongInput) {
    unsigned char longer[6] = {9, 8, 7, 6, 5, 4};
    ASSERT_TRUE(report->SetValueArray(array, longer, 6));
    EXPECT_EQ(Out(), (Bytes{0x02, 0x00, 9, 8, 7, 6, 0x00}));
    unsigned char shorter[2] = {0x55, 0x66};
    ASSERT_TRUE(report->SetValueArray(array, shorter, 2));
    EXPECT_EQ(Out(), (Bytes{0x02, 0x00, 0x55, 0x66, 0, 0, 0x00}));
}

// A size of 0 is still the parser's call: a get copies nothing and answers
// as the parser does; a set writes the array as all zeros. No byte of
// `data` is touched, so it may be null.
TEST_F(PadReports, ValueArraysOfSizeZeroAreTheParsersCalls) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(report->SetValueArray(array, bytes, 4));
    unsigned char out[2] = {0xEE, 0xEE};
    unsigned short zero = 0;
    EXPECT_TRUE(report->GetValueArray(array, out, zero));
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(Bytes(out, out + 2), Bytes(2, 0xEE));
    EXPECT_TRUE(report->GetValueArray(array, nullptr, zero));
    EXPECT_FALSE(report->GetValueArray(single, out, zero));  // the parser refuses a single value

    EXPECT_TRUE(report->SetValueArray(array, nullptr, 0));
    EXPECT_EQ(Out(), (Bytes{0x02, 0x00, 0, 0, 0, 0, 0x00}));
    EXPECT_FALSE(report->SetValueArray(single, bytes, 0));
}

TEST_F(PadReports, FailuresLeaveTheOutputsAlone) {
    // A single value is no value array: the parser refuses it.
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    unsigned short size = 4;
    EXPECT_FALSE(report->GetValueArray(single, out, size));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0xEE));
    unsigned long value = 12345;
    EXPECT_FALSE(report->GetValue(array, value));
    EXPECT_EQ(value, 12345u);
    std::vector<unsigned short> on = {7};
    const Usage* inputButtons = Find(input, 0x09);
    EXPECT_FALSE(report->GetUsages(inputButtons, on));  // page 9 has no output field
    EXPECT_EQ(on, (std::vector<unsigned short>{7}));
    EXPECT_FALSE(report->ClearUsages(inputButtons));
}

TEST_F(PadReports, NullDescriptorsAndNullBuffersAreRefused) {
    unsigned long value = 0;
    unsigned char data[4] = {};
    unsigned short size = 4;
    std::vector<unsigned short> numbers = {1};
    EXPECT_FALSE(report->GetValue(nullptr, value));
    EXPECT_FALSE(report->SetValue(nullptr, 1));
    EXPECT_FALSE(report->GetValueArray(nullptr, data, size));
    EXPECT_FALSE(report->SetValueArray(nullptr, data, 4));
    EXPECT_FALSE(report->GetValueArray(array, nullptr, size));
    EXPECT_FALSE(report->SetValueArray(array, nullptr, 4));
    EXPECT_FALSE(report->GetUsages(nullptr, numbers));
    EXPECT_FALSE(report->SetUsages(nullptr, numbers));
    EXPECT_FALSE(report->UnsetUsages(nullptr, numbers));
    EXPECT_FALSE(report->ClearUsages(nullptr));
    EXPECT_EQ(Out(), Bytes(7, 0));
}

TEST_F(PadReports, InputFieldsDecodeFromTheDeviceBytes) {
    ASSERT_TRUE(device->Connect());
    virt->FeedInput({0x01, 0x81, 0x05, 0x7F, 0x80});
    std::unique_ptr<Report> in(device->Read());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Type(), HidP_Input);
    std::vector<unsigned short> buttons, modifiers;
    ASSERT_TRUE(in->GetUsages(Find(input, 0x09), buttons));
    ASSERT_TRUE(in->GetUsages(Find(input, 0x07), modifiers));
    EXPECT_EQ(buttons, (std::vector<unsigned short>{1, 8}));
    EXPECT_EQ(modifiers, (std::vector<unsigned short>{0xE0, 0xE2}));
    unsigned long x = 0, y = 0;
    ASSERT_TRUE(in->GetValue(Find(input, 0x01, 0x30), x));
    ASSERT_TRUE(in->GetValue(Find(input, 0x01, 0x31), y));
    EXPECT_EQ(x, 0x7Fu);
    EXPECT_EQ(y, 0x80u);
}

TEST_F(PadReports, ADescriptorOfAnotherDeviceIsAnsweredByPageAndUsage) {
    std::unique_ptr<VirtualDevice> otherVirt;
    std::string otherPath = Make(kRangeStick, otherVirt);
    HidDevice other(otherPath);
    std::vector<const Usage*> otherOutput;
    other.GetUsageList(HidP_Output, otherOutput);
    // The stick's LED page is this pad's LED page too: it works here.
    ASSERT_TRUE(report->SetUsages(Find(otherOutput, 0x08), {5}));
    EXPECT_EQ(Out()[1], 0x10);
}

TEST_F(PadReports, AssignmentSharesTheBytesAndFreesOnce) {
    std::unique_ptr<Report> second(device->CreateOutputReport());
    ASSERT_TRUE(second->SetValue(single, 0x33));
    *report = *second;  // the first buffer goes; both now write one buffer
    EXPECT_EQ(report->Bytes(), second->Bytes());
    ASSERT_TRUE(report->SetUsages(leds, {1}));
    EXPECT_EQ(BytesOf(*second), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0x33}));
    second.reset();
    EXPECT_EQ(Out(), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0x33}));  // still alive through `report`
    *report = *report;
    EXPECT_EQ(Out()[6], 0x33);
}

// SetBytes fills from byte 0 and zero-fills the rest; a longer input or a
// null one is refused with the report unchanged. ReportId follows byte 0.
TEST_F(PadReports, SetBytesFillsFromByteZeroAndRefusesWhatDoesNotFit) {
    std::unique_ptr<Report> shared(device->CreateOutputReport());
    *shared = *report;
    ASSERT_TRUE(report->SetValue(single, 0x33));
    const unsigned char raw[] = {0x02, 0xAA, 0xBB};
    ASSERT_TRUE(report->SetBytes(raw, sizeof raw));
    EXPECT_EQ(Out(), (Bytes{0x02, 0xAA, 0xBB, 0, 0, 0, 0}));
    EXPECT_EQ(BytesOf(*shared), Out());
    EXPECT_EQ(report->ReportId(), 2u);
    unsigned long value = 0;
    ASSERT_TRUE(report->GetValue(single, value));
    EXPECT_EQ(value, 0u);

    const Bytes full = {0x02, 1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(report->SetBytes(full.data(), static_cast<unsigned int>(full.size())));
    EXPECT_EQ(Out(), full);
    const Bytes tooLong(8, 0x11);
    EXPECT_FALSE(report->SetBytes(tooLong.data(), 8));
    EXPECT_FALSE(report->SetBytes(nullptr, 1));
    EXPECT_EQ(Out(), full);
    ASSERT_TRUE(report->SetBytes(nullptr, 0));
    EXPECT_EQ(Out(), Bytes(7, 0));
    EXPECT_EQ(report->ReportId(), 0u);
}

// Reports sharing one buffer may be released on different threads: the
// bytes go once, with the last of them (a fault here shows under the address
// and thread sanitizers).
TEST_F(PadReports, SharedBytesReleasedOnSeveralThreadsGoOnce) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::unique_ptr<Report>> holders;
        for (int i = 0; i < kThreads; ++i) {
            holders.emplace_back(device->CreateOutputReport());
            *holders.back() = *report;
        }
        std::vector<std::thread> threads;
        for (auto& holder : holders) {
            threads.emplace_back([&holder] { holder.reset(); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(Out()[0], 0x00);  // `report` still holds them
    }
    ASSERT_TRUE(report->SetValue(single, 0x44));
    EXPECT_EQ(Out()[6], 0x44);
}

// The device keeps the block of a deleted input report for its next Read,
// but only once nothing refers to its bytes: a report assigned them keeps
// reading what they held.
TEST_F(PadReports, BytesSharedWithALiveReportAreNotReadOver) {
    ASSERT_TRUE(device->Connect());
    virt->FeedInput({0x01, 0x01, 0x00, 0x11, 0x22});
    std::unique_ptr<Report> first(device->Read());
    virt->FeedInput({0x01, 0x02, 0x00, 0x33, 0x44});
    std::unique_ptr<Report> holder(device->Read());
    ASSERT_TRUE(first && holder);
    *holder = *first;
    first.reset();  // its bytes live on in `holder`
    virt->FeedInput({0x01, 0x03, 0x00, 0x55, 0x66});
    std::unique_ptr<Report> next(device->Read());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(BytesOf(*holder), (Bytes{0x01, 0x01, 0x00, 0x11, 0x22}));
    EXPECT_EQ(BytesOf(*next), (Bytes{0x01, 0x03, 0x00, 0x55, 0x66}));
}

// Unnumbered, one 8-bit value in each report type: input, output and feature
// reports are all 2 bytes with the ID byte, so each may take the block an
// input report left.
const Bytes kEqualLengths = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor collection
                             0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                             0x95, 0x01, 0x09, 0x02, 0x81, 0x02,  // input FF00:02
                             0x09, 0x03, 0x91, 0x02,              // output FF00:03
                             0x09, 0x04, 0xB1, 0x02,              // feature FF00:04
                             0xC0};

// A report made after an input report was deleted holds only its own
// bytes: what was read before does not show through.
TEST_F(PadReports, AReportAfterADeletedOneHoldsOnlyItsOwnBytes) {
    std::unique_ptr<VirtualDevice> equalVirt;
    HidDevice equal(Make(kEqualLengths, equalVirt, 0x0002));
    ASSERT_TRUE(equal.Connect());
    struct Case {
        const char* name;
        std::function<Report*()> make;
        HIDP_REPORT_TYPE type;
        Bytes bytes;
    };
    const Case cases[] = {
        {"read",
         [&] {
             equalVirt->FeedInput({0xCD});
             return equal.Read();
         },
         HidP_Input,
         {0x00, 0xCD}},
        {"output", [&] { return equal.CreateOutputReport(); }, HidP_Output, {0x00, 0x00}},
        {"feature", [&] { return equal.CreateFeatureReport(); }, HidP_Feature, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        equalVirt->FeedInput({0xAB});
        delete equal.Read();
        std::unique_ptr<Report> made(c.make());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Type(), c.type);
        EXPECT_EQ(BytesOf(*made), c.bytes);
    }
}

// One thread reads while two others check and delete its reports, some of
// them after assigning their bytes to a report of their own: reports'
// blocks go back to the device and are read into again while the other
// threads still work on reports (a race shows under the thread sanitizer, a
// block handed out while shared as bytes that change under their holder).
// The reader stays a few reports ahead, told so by a relaxed count, which
// orders nothing: only the reports' own hand-over and the device's kept
// block order the threads' work.
TEST_F(PadReports, ReportsDeletedOnOtherThreadsWhileReading) {
    constexpr int kReports = 3000;
    constexpr int kDeleters = 2;
    constexpr int kAhead = 4;
    std::atomic<int> deleted{0};
    ASSERT_TRUE(device->Connect());
    auto wire = [](int i) {
        return Bytes{0x01, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x11, 0x22};
    };
    std::vector<std::atomic<Report*>> handed(kReports);
    std::atomic<int> wrong{0};
    std::vector<std::thread> deleters;
    for (int k = 0; k < kDeleters; ++k) {
        deleters.emplace_back([&, k] {
            std::unique_ptr<Report> keeper(device->CreateOutputReport());
            Bytes kept = BytesOf(*keeper);
            for (int i = k; i < kReports; i += kDeleters) {
                Report* got = nullptr;
                while ((got = handed[i].load(std::memory_order_acquire)) == nullptr) {
                    std::this_thread::yield();
                }
                wrong += BytesOf(*got) != wire(i);
                if (i % 3 == 0) {
                    *keeper = *got;
                    kept = wire(i);
                }
                delete got;
                deleted.fetch_add(1, std::memory_order_relaxed);
                wrong += BytesOf(*keeper) != kept;
            }
        });
    }
    for (int i = 0; i < kReports; ++i) {
        while (i - deleted.load(std::memory_order_relaxed) > kAhead) {
            std::this_thread::yield();
        }
        virt->FeedInput(wire(i));
        Report* read = device->Read();
        if (read == nullptr) {
            ADD_FAILURE() << "read " << i << " failed";
            read = device->CreateOutputReport();  // lets the deleters finish
        }
        handed[i].store(read, std::memory_order_release);
    }
    for (std::thread& deleter : deleters) {
        deleter.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PadReports, NumberedCorpusMouseDecodesTwelveBitValues) {
    std::unique_ptr<VirtualDevice> mouseVirt;
    std::string mousePath = Make(kCorpusNumberedMouse, mouseVirt);
    HidDevice mouse(mousePath);
    ASSERT_TRUE(mouse.Connect());
    std::vector<const Usage*> list;
    mouse.GetUsageList(HidP_Input, list);
    // ID 2, buttons 2 and 16, X = -2 (0xFFE), Y = 0x123, wheel 1, pan -1.
    mouseVirt->FeedInput({0x02, 0x02, 0x80, 0xFE, 0x3F, 0x12, 0x01, 0xFF});
    std::unique_ptr<Report> in(mouse.Read());
    ASSERT_NE(in, nullptr);
    std::vector<unsigned short> buttons;
    ASSERT_TRUE(in->GetUsages(Find(list, 0x09), buttons));
    EXPECT_EQ(buttons, (std::vector<unsigned short>{2, 16}));
    unsigned long x = 0, y = 0, pan = 0;
    ASSERT_TRUE(in->GetValue(Find(list, 0x01, 0x30), x));
    ASSERT_TRUE(in->GetValue(Find(list, 0x01, 0x31), y));
    ASSERT_TRUE(in->GetValue(Find(list, 0x0C, 0x238), pan));
    EXPECT_EQ(x, 0xFFEu);
    EXPECT_EQ(y, 0x123u);
    EXPECT_EQ(pan, 0xFFu);
}

}  // namespace
}  // namespace hidtest
