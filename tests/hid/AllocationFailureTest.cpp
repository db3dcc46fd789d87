// Allocation failure at every step of construction, enumeration, report
// creation and Read: the standard allocation failure reaches the caller and
// nothing acquired before it stays behind (fds here, memory under
// LeakSanitizer). And what a Read and a report's release allocate and free.
// Its own program: it links the counting operator new.
#include "CountingNew.h"
#include "TestSupport.h"

#include <functional>
#include <new>

using hidport::testsupport::AllocationsFreed;
using hidport::testsupport::AllocationsMade;
using hidport::testsupport::BytesHeld;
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

// A report is one block: the report, the count of the reports sharing its
// bytes, the bytes. A block goes when its report and every report assigned
// its bytes have gone, once; the device keeps one freed block of its input
// length, which the next Read takes instead of a new one. Only a block
// whose report's delete let go of it last is kept.
class ReportBlocks : public AllocationFailure {
protected:
    using Report = HidDevice::Report;

    void SetUp() override {
        path = Make(kNumberedPad, virt);
        device = std::make_unique<HidDevice>(path);
        ASSERT_TRUE(device->Connect());
    }

    // A Read of a fed report that makes `expectMade` blocks.
    Report* Read(long expectMade) {
        virt->FeedInput({0x01, 0x04, 0x00, 0x11, 0x22});
        Report* report = nullptr;
        const Blocks blocks = Across([&] { report = device->Read(); });
        EXPECT_NE(report, nullptr);
        EXPECT_EQ(blocks.made, expectMade);
        return report;
    }

    std::unique_ptr<VirtualDevice> virt;
    std::string path;
    std::unique_ptr<HidDevice> device;
};

TEST_F(ReportBlocks, ReadTakesTheBlockOfTheLastReportDeleted) {
    delete Read(1);  // the first read may grow the layer's reused buffers too
    for (int i = 0; i < 3; ++i) {
        Report* report = Read(0);
        EXPECT_EQ(Across([&] { delete report; }).freed, 0);  // kept
    }

    // Two alive at once: the second is a new block; deleting both keeps the
    // later one and frees the other.
    Report* first = Read(0);
    Report* second = Read(1);
    EXPECT_EQ(Across([&] { delete first; }).freed, 0);
    EXPECT_EQ(Across([&] { delete second; }).freed, 1);
    delete Read(0);
}

TEST_F(ReportBlocks, ABlockWhoseBytesAreSharedIsNotKept) {
    delete Read(1);
    Report* first = Read(0);
    Report* second = Read(1);
    Report* third = Read(1);
    // `first` keeps its own block (it lives there) and holds `second`'s too.
    const Blocks assigned = Across([&] { *first = *second; });
    EXPECT_EQ(assigned.made, 0);
    EXPECT_EQ(assigned.freed, 0);
    EXPECT_EQ(Across([&] { *first = *first; }).freed, 0);
    EXPECT_EQ(Across([&] { delete second; }).freed, 0);  // its bytes are still first's
    Report* fourth = Read(1);                             // so nothing was kept
    EXPECT_NE(fourth->Bytes(), first->Bytes());
    // Moving on to `third`'s bytes lets go of `second`'s block, which goes.
    EXPECT_EQ(Across([&] { *first = *third; }).freed, 1);
    EXPECT_EQ(Across([&] { delete third; }).freed, 0);
    EXPECT_EQ(Across([&] { delete first; }).freed, 2);  // its own block and third's
    EXPECT_EQ(Across([&] { delete fourth; }).freed, 0);
    delete Read(0);
}

// A Read that hands out nothing gives its block back for the next one (the
// failed Read's own allocations are the transfer layer's).
TEST_F(ReportBlocks, AFailedReadGivesItsBlockBack) {
    delete Read(1);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int timeout;
    };
    const Case cases[] = {
        {"short report", [&] { virt->FeedInput({0x01, 0x04}); }, -1},
        {"failed read", [&] { virt->FailNextRead(ERROR_GEN_FAILURE); }, -1},
        {"time out", [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(device->Read(c.timeout), nullptr);
        delete Read(0);
    }
}

// A Read that cannot have its block throws before it takes the report,
// which the next Read then gets.
TEST_F(ReportBlocks, AReadThatCannotAllocateLeavesTheReportQueued) {
    virt->FeedInput({0x01, 0x09, 0x00, 0x11, 0x22});
    SetAllocationsLeft(0);
    EXPECT_THROW(delete device->Read(0), std::bad_alloc);
    SetAllocationsLeft(kNoAllocationLimit);
    std::unique_ptr<Report> report(device->Read(0));  // already there: no wait
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(BytesOf(*report), (Bytes{0x01, 0x09, 0x00, 0x11, 0x22}));
}

// The last copy of the device frees the block it kept.
TEST_F(ReportBlocks, TheDeviceFreesItsKeptBlock) {
    delete Read(1);
    device.reset();  // the layer's buffers have grown: what a device leaves now is its own
    const std::size_t held = BytesHeld();
    {
        HidDevice other(path);
        ASSERT_TRUE(other.Connect());
        HidDevice copy(other);
        virt->FeedInput({0x01, 0x04, 0x00, 0x11, 0x22});
        delete copy.Read();
    }
    EXPECT_EQ(BytesHeld(), held);
}

}  // namespace
}  // namespace hidtest
