// Allocation failure at every step of construction, enumeration, report
// creation and Read: the standard allocation failure reaches the caller and
// nothing acquired before it stays behind (fds here, memory under
// LeakSanitizer). And what a Read and a report's release allocate and free.
// Its own program: it links the counting operator new.
#include "CountingNew.h"
#include "TestSupport.h"

#include <new>

using hidport::testsupport::AllocationsFreed;
using hidport::testsupport::AllocationsMade;
using hidport::testsupport::kNoAllocationLimit;
using hidport::testsupport::SetAllocationsLeft;

namespace hidtest {
namespace {

class AllocationFailure : public VirtualDeviceTest {
protected:
    // Runs `step` with the n-th allocation failing, for n = 0, 1, ... until it
    // runs through; after every failure the fd count is what it was before.
    template <typename Step>
    void FailEachAllocation(Step step) {
        const int fds = OpenFdCount();
        for (long n = 0;; ++n) {
            bool done = false;
            SetAllocationsLeft(n);
            try {
                step();
                done = true;
            } catch (const std::bad_alloc&) {}
            SetAllocationsLeft(kNoAllocationLimit);
            ASSERT_EQ(OpenFdCount(), fds) << "allocation " << n;
            if (done) {
                ASSERT_GT(n, 0) << "the step allocates nothing";
                return;
            }
        }
    }
};

TEST_F(AllocationFailure, ConstructionAndCopiesReleaseWhatTheyAcquired) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    FailEachAllocation([&] {
        HidDevice device(path);
        HidDevice copy(device);
        std::unique_ptr<HidDevice::Report> report(copy.CreateOutputReport());
    });
}

// An assignment that runs out of memory part way leaves its target as it
// was, whole: its path, caps and lists still agree with the resources it
// holds, so that its reports stay usable once the source has gone.
TEST_F(AllocationFailure, AssignmentIsAllOrNothing) {
    std::unique_ptr<VirtualDevice> sourceVirt, targetVirt;
    std::string sourcePath = Make(kRangeStick, sourceVirt, 0x0001);
    std::string targetPath = Make(kNumberedPad, targetVirt, 0x0002);
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        auto source = std::make_unique<HidDevice>(sourcePath);
        HidDevice target(targetPath);
        bool assigned = false;
        SetAllocationsLeft(n);
        try {
            target = *source;
            assigned = true;
        } catch (const std::bad_alloc&) {}
        SetAllocationsLeft(kNoAllocationLimit);
        source.reset();

        HidDevice expected(assigned ? sourcePath : targetPath);
        ASSERT_EQ(target.Path(), expected.Path());
        ASSERT_EQ(target.Caps().OutputReportByteLength, expected.Caps().OutputReportByteLength);
        std::vector<const Usage*> output;
        target.GetUsageList(HidP_Output, output);
        std::vector<const Usage*> expectedOutput;
        expected.GetUsageList(HidP_Output, expectedOutput);
        ASSERT_EQ(output.size(), expectedOutput.size());
        // The target's own descriptors and preparsed data, still alive.
        std::unique_ptr<HidDevice::Report> report(target.CreateOutputReport());
        for (const Usage* u : output) {
            unsigned long value = 0;
            std::vector<unsigned short> on;
            if (u->IsButton()) {
                report->GetUsages(u, on);
            } else {
                report->GetValue(u, value);
            }
        }
        if (assigned) {
            ASSERT_GT(n, 0) << "the assignment allocates nothing";
            return;
        }
    }
}

TEST_F(AllocationFailure, EnumerationReleasesTheSetAndBuffers) {
    std::unique_ptr<VirtualDevice> first, second;
    Make(kNumberedPad, first, 0x0001);
    Make(kRangeStick, second, 0x0002);
    FailEachAllocation([&] {
        std::vector<std::string> paths;
        HidDevice::DevicePaths(paths);
    });
}

TEST_F(AllocationFailure, FieldOperationsReleaseTheirScratchBuffers) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    HidDevice device(path);
    std::vector<const Usage*> output;
    device.GetUsageList(HidP_Output, output);
    std::unique_ptr<HidDevice::Report> report(device.CreateOutputReport());
    FailEachAllocation([&] {
        std::vector<unsigned short> on;
        report->SetUsages(Find(output, 0x08), {1, 2});
        report->ClearUsages(Find(output, 0x08));
        report->GetUsages(Find(output, 0x08), on);
        unsigned char bytes[4] = {1, 2, 3, 4};
        report->SetValueArray(Find(output, 0xFF00, 0x01), bytes, 4);
    });
}

TEST_F(AllocationFailure, ReadReleasesWhatItAcquired) {
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    HidDevice device(path);
    ASSERT_TRUE(device.Connect());
    FailEachAllocation([&] {
        virt->FeedInput({0x01, 0x04, 0x00, 0x11, 0x22});
        std::unique_ptr<HidDevice::Report> report(device.Read());
        ASSERT_NE(report, nullptr);
    });
}

// The blocks made and given back over a step.
struct Blocks {
    long made;
    long freed;
};
template <typename Step>
Blocks Across(Step step) {
    const std::size_t madeBefore = AllocationsMade();
    const std::size_t freedBefore = AllocationsFreed();
    step();
    return {static_cast<long>(AllocationsMade() - madeBefore), static_cast<long>(AllocationsFreed() - freedBefore)};
}

// A Read makes one block: the report, the count of the reports sharing its
// bytes, the bytes. A block goes when its report and every report assigned
// its bytes have gone, once.
TEST_F(AllocationFailure, ReadMakesOneBlockAndTheLastHolderFreesIt) {
    using Report = HidDevice::Report;
    std::unique_ptr<VirtualDevice> virt;
    std::string path = Make(kNumberedPad, virt);
    HidDevice device(path);
    ASSERT_TRUE(device.Connect());
    auto read = [&] {
        virt->FeedInput({0x01, 0x04, 0x00, 0x11, 0x22});
        Report* report = nullptr;
        const Blocks blocks = Across([&] { report = device.Read(); });
        EXPECT_NE(report, nullptr);
        EXPECT_EQ(blocks.made, 1);
        return report;
    };
    for (int i = 0; i < 3; ++i) {  // the first reads may grow the layer's reused buffers
        delete read();
    }

    Report* alone = read();
    EXPECT_EQ(Across([&] { delete alone; }).freed, 1);

    Report* first = read();
    Report* second = read();
    Report* third = read();
    // `first` keeps its own block (it lives there) and holds `second`'s too.
    const Blocks assigned = Across([&] { *first = *second; });
    EXPECT_EQ(assigned.made, 0);
    EXPECT_EQ(assigned.freed, 0);
    EXPECT_EQ(Across([&] { *first = *first; }).freed, 0);
    EXPECT_EQ(Across([&] { delete second; }).freed, 0);  // its bytes are still first's
    // Moving on to `third`'s bytes lets go of `second`'s block.
    EXPECT_EQ(Across([&] { *first = *third; }).freed, 1);
    EXPECT_EQ(Across([&] { delete third; }).freed, 0);
    EXPECT_EQ(Across([&] { delete first; }).freed, 2);  // its own block and third's
}

}  // namespace
}  // namespace hidtest
