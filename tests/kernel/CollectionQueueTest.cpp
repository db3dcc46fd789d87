// The input queues of a device's top-level collections on a real hidraw
// node: each collection path holds its own reports however busy the others
// are, drops its oldest when full, and holds as many as it is told to.
#include "GuestSupport.h"
#include "KernelDescriptors.h"
#include "UhidDevice.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace hidport::kerneltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVendor = 0x1209;
constexpr DWORD kReportLength = 3;  // of both collections, report ID included

// Report `id` of the two-collection device carrying the sequence number `n`.
Bytes Numbered(std::uint8_t id, unsigned n) {
    return {id, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
}

// An overlapped read handle on one path, read one report at a time.
class Reader {
public:
    explicit Reader(const std::string& path)
        : file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)),
          event(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Reader() {
        if (Valid()) {
            CloseHandle(file);
        }
        CloseHandle(event);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Valid() const { return file != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return file; }

    // The next report within `timeoutMs`; false when none came (the read is
    // cancelled and waited for) or the read failed.
    bool Next(Bytes& report, DWORD timeoutMs = kSettleMs) {
        report.assign(kReportLength, 0);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD bytes = 0;
        if (!ReadFile(file, report.data(), kReportLength, &bytes, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            if (WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0) {
                CancelIoEx(file, &overlapped);
            }
            if (!GetOverlappedResult(file, &overlapped, &bytes, TRUE)) {
                return false;
            }
        }
        report.resize(bytes);
        return true;
    }

private:
    HANDLE file;
    HANDLE event;
};

// A uhid device with the two vendor collections, and its two paths.
class TwoCollections : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Make(0x0061)); }
    void TearDown() override { Remove(); }

    void Make(std::uint16_t productId) {
        product = productId;
        std::string error;
        device = UhidDevice::Create(kTwoVendorCollections, kVendor, product, "hidport queues", error);
        ASSERT_NE(device, nullptr) << error;
        ASSERT_TRUE(device->WaitStarted(kSettleMs));
        std::vector<std::string> nodes;
        ASSERT_TRUE(WaitUntil([&] {
            nodes = HidrawNodes(kVendor, product);
            return nodes.size() == 1;
        }));
        node = nodes[0];
        first = "/dev/" + node + "&col01";
        second = "/dev/" + node + "&col02";
    }
    void Remove() {
        device.reset();
        EXPECT_TRUE(WaitUntil([&] { return HidrawNodes(kVendor, product).empty(); }));
    }

    // Sends `count` reports of collection `id`, numbered from `from`.
    void Send(std::uint8_t id, unsigned from, unsigned count) {
        for (unsigned n = from; n < from + count; ++n) {
            ASSERT_TRUE(device->Input(Numbered(id, n)));
        }
    }
    // Reads reports `from`..`from + count - 1` of collection `id`, in order.
    static void Expect(Reader& reader, std::uint8_t id, unsigned from, unsigned count) {
        Bytes report;
        for (unsigned n = from; n < from + count; ++n) {
            ASSERT_TRUE(reader.Next(report)) << "report " << n << " of " << int(id) << " lost";
            ASSERT_EQ(report, Numbered(id, n));
        }
    }

    std::unique_ptr<UhidDevice> device;
    std::uint16_t product = 0;
    std::string node, first, second;
};

// The kernel holds 64 unread reports per open file; the second collection's
// reports must not be pushed out of its path by the first collection's.
TEST_F(TwoCollections, AFloodOfOneCollectionLosesNothingOfAnotherThatWaits) {
    Reader one(first), two(second);
    ASSERT_TRUE(one.Valid() && two.Valid());
    Send(2, 0, 1);
    for (unsigned batch = 0; batch < 5; ++batch) {  // 100 reports, read as they come
        Send(1, batch * 20, 20);
        Expect(one, 1, batch * 20, 20);
    }
    Send(2, 1, 1);
    Expect(two, 2, 0, 2);
    Bytes none;
    EXPECT_FALSE(two.Next(none, 50));
}

// Each collection read on its own thread while the reports of both arrive
// interleaved; the sender keeps within the queues' size, so nothing may go.
TEST_F(TwoCollections, BothCollectionsReadOnTheirOwnThreadsGetAllTheirReports) {
    constexpr unsigned kEach = 300;
    constexpr unsigned kAhead = 16;
    Reader one(first), two(second);
    ASSERT_TRUE(one.Valid() && two.Valid());
    std::atomic<unsigned> got[2] = {0, 0};
    auto readAll = [&](Reader& reader, std::uint8_t id) {
        Bytes report;
        for (unsigned n = 0; n < kEach; ++n) {
            if (!reader.Next(report) || report != Numbered(id, n)) {
                ADD_FAILURE() << "collection " << int(id) << " report " << n << " lost or wrong";
                return;
            }
            ++got[id - 1];
        }
    };
    std::thread readOne(readAll, std::ref(one), 1), readTwo(readAll, std::ref(two), 2);
    for (unsigned n = 0; n < kEach; ++n) {
        const bool keptUp = WaitUntil([&] { return n - got[0] < kAhead && n - got[1] < kAhead; });
        if (!keptUp) {
            ADD_FAILURE() << "the readers stopped at " << got[0] << " and " << got[1];
            break;
        }
        ASSERT_TRUE(device->Input(Numbered(1, n)));
        ASSERT_TRUE(device->Input(Numbered(2, n)));
    }
    readOne.join();
    readTwo.join();
    EXPECT_EQ(got[0], kEach);
    EXPECT_EQ(got[1], kEach);
}

// A path opened while the node is already being read gets only the reports
// that arrive after it opened, as a Windows handle's buffer starts empty.
TEST_F(TwoCollections, APathOpenedLateGetsOnlyTheReportsAfterItsOpen) {
    Reader one(first);
    ASSERT_TRUE(one.Valid());
    Send(2, 0, 1);  // nobody reads the second collection yet
    Send(1, 0, 1);
    Reader two(second);
    ASSERT_TRUE(two.Valid());
    Send(2, 1, 1);
    Expect(two, 2, 1, 1);
    Expect(one, 1, 0, 1);
    Bytes none;
    EXPECT_FALSE(two.Next(none, 50));
}

}  // namespace
}  // namespace hidport::kerneltest
