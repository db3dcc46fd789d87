// Allocation failure at every step of construction, enumeration and report
// creation: the standard allocation failure reaches the caller and nothing
// acquired before it stays behind (fds here, memory under LeakSanitizer).
// Its own program: it replaces the global operator new.
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The allocations still allowed to succeed; negative: no limit.
std::atomic<long> allocationsLeft{-1};
}  // namespace

void* operator new(std::size_t size) {
    long left = allocationsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            throw std::bad_alloc();
        }
        if (allocationsLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
            allocationsLeft = n;
            try {
                step();
                done = true;
            } catch (const std::bad_alloc&) {
            }
            allocationsLeft = -1;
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

}  // namespace
}  // namespace hidtest
