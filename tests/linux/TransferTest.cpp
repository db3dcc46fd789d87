// Overlapped reads and writes on virtual devices: how each ends, what the
// event and GetOverlappedResult say, and that an ended transfer's buffer is
// left alone.
#include "LinuxTestSupport.h"
#include "OpenFds.h"
#include "linux/Io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>

namespace hidport::linuxtest {
namespace {

using linuxhid::VirtualDevice;

// Gives the main thread time to reach its wait before a helper thread acts. Nothing checked
// depends on the delay being long enough: if the helper acts first, the event is already set and
// the wait returns at once.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The report as the device sends it, with no ID byte. A read delivers it as kShapedInput, with a 0
// in front, so 4 bytes fed become 5 bytes read.
const std::vector<std::uint8_t> kWireInput = {1, 2, 3, 4};
const std::vector<std::uint8_t> kShapedInput = {0, 1, 2, 3, 4};
// As long as one input report and filled with a value that the reports fed in these tests do not
// contain, so a stray byte written into the buffer shows up in a comparison.
const std::vector<std::uint8_t> kUntouched(5, 0xEE);

// ---- How a transfer ends, in each direction ---------------------------------

enum class Direction { Read, Write };
// What brings the transfer to its end. AtOnce finishes inside the starting call; Later,
// ClosedElsewhere and DeviceRemoved come from a helper thread; Cancelled comes from the test's own
// thread. Never means nothing happens within the wait, and the test cancels the transfer
// afterwards.
enum class End { AtOnce, Later, Never, Cancelled, ClosedElsewhere, DeviceRemoved };

struct EndCase {
    const char* name;
    End end;
    // Also states how soon the event must be set: 0 for ends that are complete before the wait
    // begins, INFINITE where a helper thread causes the end, and 50 for the transfer that must
    // still be pending.
    DWORD waitMs;
    DWORD waitResult;
    DWORD resultError;  // of GetOverlappedResult; ERROR_SUCCESS when it succeeds
    bool done;          // the read filled the buffer, or the device received the write
};

// Byte 0 is the report ID, 0 because the descriptor is unnumbered; four data bytes follow. Its 5
// bytes are exactly the output length of kUnnumbered, and the device is expected to hand back all
// five.
const std::vector<std::uint8_t> kOutputReport = {0, 0x11, 0x22, 0x33, 0x44};

class TransferEnds : public testing::TestWithParam<std::tuple<Direction, EndCase>> {};

// One body serves both directions: start the transfer, check what is known immediately, bring
// about the end, wait on the event, ask for the result, and finally check that the ended transfer
// has no later effect on the buffer, the device or the event.
TEST_P(TransferEnds, EndAsTheyShould) {
    const auto [direction, c] = GetParam();
    // A plain bool rather than the structured binding, because the helper lambda below uses it,
    // and C++17 does not let a lambda capture a structured binding.
    const bool reading = direction == Direction::Read;
    // The buffer and OVERLAPPED outlive the handle, as callers must keep them.
    std::vector<std::uint8_t> buffer = reading ? kUntouched : kOutputReport;
    OVERLAPPED overlapped{};
    // Held by pointer so that the DeviceRemoved case can destroy it in mid-transfer. The later
    // tests of `device` for null tell whether there is still a device to feed or to take output
    // from.
    auto device = std::make_unique<VirtualDevice>(kUnnumbered, 0x1234, 0x5678, 0x0100);
    Handle file(Open(device->Paths()[0], reading ? GENERIC_READ : GENERIC_WRITE));
    Handle event(NewEvent());
    ASSERT_TRUE(file.Valid());
    overlapped.hEvent = event.Get();

    // Only a report already waiting, or a device taking writes, ends it at once.
    if (reading && c.end == End::AtOnce) {
        device->FeedInput(kWireInput);
    }
    if (!reading) {
        // With writes stalled, WriteFile has to stay pending, which gives the write the same
        // unfinished state that a read has when no report is waiting.
        device->StallWrites(c.end != End::AtOnce);
    }
    // 99 is no possible length for a 5-byte transfer, so the later check for 5 proves that the
    // call stored the count.
    DWORD bytes = 99;
    const BOOL started = reading ? ReadFile(file.Get(), buffer.data(), 5, &bytes, &overlapped)
                                 : WriteFile(file.Get(), buffer.data(), 5, &bytes, &overlapped);
    ASSERT_EQ(started != FALSE, c.end == End::AtOnce);
    if (!started) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        // With FALSE as the last argument the call must not wait: a transfer still under way is
        // reported as ERROR_IO_INCOMPLETE, and asking does not end it.
        EXPECT_FALSE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    } else {
        EXPECT_EQ(bytes, 5u);
    }

    // Left empty unless the case needs a second thread, which is why the join further down asks
    // joinable() first.
    std::thread actor;
    switch (c.end) {
        case End::Later:
            actor = std::thread([&] {
                Pause();
                if (reading) {
                    device->FeedInput(kWireInput);
                } else {
                    device->StallWrites(false);
                }
            });
            break;
        case End::Cancelled:
            // A read is cancelled by its OVERLAPPED, a write with all of the handle's.
            EXPECT_TRUE(CancelIoEx(file.Get(), reading ? &overlapped : nullptr));
            break;
        // Release() takes the handle away from its owner, so that it is not closed a second time
        // when `file` goes out of scope. The main thread waits on the event alone meanwhile and
        // does not touch `file` until the join.
        case End::ClosedElsewhere: actor = std::thread([&] { Pause(), CloseHandle(file.Release()); }); break;
        case End::DeviceRemoved: actor = std::thread([&] { Pause(), device.reset(); }); break;
        default: break;
    }
    // By default NewEvent gives an event that a successful wait resets. The signal of the
    // transfer's end is therefore used up here, and the WAIT_TIMEOUT checks at the end would
    // notice a second one.
    EXPECT_EQ(WaitForSingleObject(event.Get(), c.waitMs), c.waitResult);
    // The helper changes `file` or `device`, so it must have finished before the code below uses
    // either of them.
    if (actor.joinable()) {
        actor.join();
    }

    bytes = 99;
    // Asked after the wait, so the answer is final except in the Never case, where
    // ERROR_IO_INCOMPLETE confirms that the timeout left the transfer running.
    const BOOL finished = GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE);
    EXPECT_EQ(finished != FALSE, c.resultError == ERROR_SUCCESS);
    if (finished) {
        EXPECT_EQ(bytes, 5u);
    } else {
        EXPECT_EQ(GetLastError(), c.resultError);
    }

    // This transfer is still pending and still refers to `buffer` and `overlapped`. Cancelling it
    // ends that use and lets the checks below treat it like the other ended transfers.
    if (c.end == End::Never) {
        EXPECT_TRUE(CancelIoEx(file.Get(), &overlapped));
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);  // set by the cancel
    }
    if (reading) {
        // Input arriving after the end must not reach the buffer.
        if (device) {
            // If the ended read were still attached, its buffer would become 0, 9, 9, 9, 9 and its
            // event would be set again; the two checks that follow cover both effects.
            device->FeedInput({9, 9, 9, 9});
            EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
        }
        EXPECT_EQ(buffer, c.done ? kShapedInput : kUntouched);
    } else if (device) {
        // Nothing ended reaches the device later, once writes flow again.
        device->StallWrites(false);
        std::vector<std::uint8_t> written;
        // A write that succeeded gets up to a second to show up. For one that failed, 50 ms
        // without output after the stall is lifted shows that it was dropped and not merely
        // delayed.
        EXPECT_EQ(device->TakeOutput(written, c.done ? 1000 : 50), c.done);
        if (c.done) {
            EXPECT_EQ(written, kOutputReport);
        }
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    }
}

// Combine pairs both directions with the six ends, which makes twelve tests. The expected values
// are the same for reading and writing, so a new EndCase has to hold in both directions.
INSTANTIATE_TEST_SUITE_P(
    Transfers, TransferEnds,
    testing::Combine(testing::Values(Direction::Read, Direction::Write),
                     testing::Values(EndCase{"AtOnce", End::AtOnce, 0, WAIT_OBJECT_0, ERROR_SUCCESS, true},
                                     EndCase{"Later", End::Later, INFINITE, WAIT_OBJECT_0, ERROR_SUCCESS, true},
                                     EndCase{"Never", End::Never, 50, WAIT_TIMEOUT, ERROR_IO_INCOMPLETE, false},
                                     EndCase{"Cancelled", End::Cancelled, 0, WAIT_OBJECT_0, ERROR_OPERATION_ABORTED,
                                             false},
                                     // The handle is gone, so its result can no longer be asked for.
                                     EndCase{"ClosedByAnotherThread", End::ClosedElsewhere, INFINITE, WAIT_OBJECT_0,
                                             ERROR_INVALID_HANDLE, false},
                                     EndCase{"DeviceRemoved", End::DeviceRemoved, INFINITE, WAIT_OBJECT_0,
                                             ERROR_DEVICE_NOT_CONNECTED, false})),
    [](const testing::TestParamInfo<std::tuple<Direction, EndCase>>& p) {
        // Joins direction and case into names such as ReadAtOnce and WriteDeviceRemoved.
        // GoogleTest needs these to be unique and without spaces, so the case names must be too.
        const char* direction = std::get<0>(p.param) == Direction::Read ? "Read" : "Write";
        return std::string(direction) + std::get<1>(p.param).name;
    });

// ---- Calls refused at once --------------------------------------------------

struct RefusedCase {
    const char* name;
    const std::vector<std::uint8_t>* descriptor;
    // Index into the device's paths, one for each top-level collection: 1 picks the second
    // collection of kTwoCollections, and the other descriptors have index 0 alone.
    std::size_t path;
    DWORD access;
    bool write;
    std::vector<std::uint8_t> data;  // written, or sized for the read
    DWORD error;
};

class RefusedCalls : public testing::TestWithParam<RefusedCase> {};

// The handle opens properly in these cases; it is the transfer that must be turned down, by the
// call itself and not later through the event.
TEST_P(RefusedCalls, FailAtOnceWithTheirError) {
    const RefusedCase& c = GetParam();
    VirtualDevice device(*c.descriptor, 1, 2, 3);
    Handle file(Open(device.Paths()[c.path], c.access));
    // Starts signalled. Starting a transfer resets its event, so finding it still set after the
    // call shows that the refusal came before that step.
    Handle event(NewEvent(false, true));
    ASSERT_TRUE(file.Valid());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    // A copy, because ReadFile needs a buffer it may write to while the test parameter is const.
    std::vector<std::uint8_t> data = c.data;
    const DWORD size = static_cast<DWORD>(data.size());
    const BOOL result = c.write ? WriteFile(file.Get(), data.data(), size, nullptr, &overlapped)
                                : ReadFile(file.Get(), data.data(), size, nullptr, &overlapped);
    EXPECT_FALSE(result);
    EXPECT_EQ(GetLastError(), c.error);
    // Refused before it started: the event was not touched.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
}

// Exactly the report length of kUnnumbered in both directions, with ID 0, so that the handle's
// access is the one thing wrong in the cases that use it.
const std::vector<std::uint8_t> kFive(5, 0);

// Each case breaks one rule and keeps the others. {1, 7, 7} has the 3 bytes that kNumbered's
// output needs, but ID 1 is an input report there; {1, 1, 2, 3, 4} has the 5 bytes kUnnumbered
// needs, but its first byte is not 0. Keep new cases like this, or the expected error may come
// from a different check.
INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedCalls,
    testing::Values(
        RefusedCase{"ReadOnWriteHandle", &kUnnumbered, 0, GENERIC_WRITE, false, kFive, ERROR_ACCESS_DENIED},
        RefusedCase{"ReadOnQueryHandle", &kUnnumbered, 0, 0, false, kFive, ERROR_ACCESS_DENIED},
        RefusedCase{"WriteOnReadHandle", &kUnnumbered, 0, GENERIC_READ, true, kFive, ERROR_ACCESS_DENIED},
        RefusedCase{"ReadBufferShorterThanReport",
                    &kUnnumbered,
                    0,
                    GENERIC_READ,
                    false,
                    {0, 0, 0, 0},
                    ERROR_INVALID_USER_BUFFER},
        RefusedCase{
            "WriteShorterThanReport", &kUnnumbered, 0, GENERIC_WRITE, true, {0, 1, 2, 3}, ERROR_INVALID_PARAMETER},
        RefusedCase{
            "WriteLongerThanReport", &kUnnumbered, 0, GENERIC_WRITE, true, {0, 1, 2, 3, 4, 5}, ERROR_INVALID_PARAMETER},
        RefusedCase{"WriteNumberedToUnnumbered",
                    &kUnnumbered,
                    0,
                    GENERIC_WRITE,
                    true,
                    {1, 1, 2, 3, 4},
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"WriteInputOnlyId", &kNumbered, 0, GENERIC_WRITE, true, {1, 7, 7}, ERROR_INVALID_PARAMETER},
        RefusedCase{"WriteIdZeroToNumbered", &kNumbered, 0, GENERIC_WRITE, true, {0, 7, 7}, ERROR_INVALID_PARAMETER},
        RefusedCase{"WriteToCollectionWithoutOutput",
                    &kTwoCollections,
                    1,
                    GENERIC_WRITE,
                    true,
                    {2, 7, 7, 7},
                    ERROR_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The fault is used up by one read: the first call fails immediately with the given error, and the
// second finds neither fault nor report and stays pending.
TEST(ReadFault, FailsTheNextReadOnlyWithItsError) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    Handle event(NewEvent());
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    device.FailNextRead(ERROR_GEN_FAILURE);
    EXPECT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // `buffer` and `overlapped` are destroyed before `file` closes, so the pending read has to be
    // ended while both still exist.
    EXPECT_TRUE(CancelIoEx(file.Get(), &overlapped));
}

// Here the read is already pending when the fault is set. The fault must end it like any
// completion: the event wakes the wait, and the error comes out of GetOverlappedResult.
TEST(ReadFault, PendingReadFailsWhenTheFaultArrives) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    Handle event(NewEvent());
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    ASSERT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    device.FailNextRead(ERROR_GEN_FAILURE);
    EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
    DWORD bytes;
    EXPECT_FALSE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

// ---- The event and the result ------------------------------------------------

// A file keeps the event of its last transfer; a closed one must not serve
// the transfers after it, in either direction.
TEST(TransferEvent, AClosedEventFailsTheNextTransfer) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ | GENERIC_WRITE));
    // A bare HANDLE, since the test closes it halfway through and an owner would close it again.
    HANDLE event = NewEvent();
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    device.FeedInput(kWireInput);
    // A transfer in each direction completes with this event, so that the file has it as the last
    // one used both for reading and for writing when it is closed below.
    ASSERT_TRUE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    ASSERT_TRUE(WriteFile(file.Get(), kOutputReport.data(), 5, nullptr, &overlapped));
    ASSERT_TRUE(CloseHandle(event));
    // With a report waiting, the read could finish at once if the stale event were accepted, so
    // its failure can be put down to the event.
    device.FeedInput(kWireInput);
    EXPECT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(file.Get(), kOutputReport.data(), 5, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Another event serves them again.
    Handle other(NewEvent());
    overlapped.hEvent = other.Get();
    // Succeeds without another FeedInput, which shows that the refused read left the waiting
    // report in place.
    EXPECT_TRUE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    EXPECT_EQ(buffer, kShapedInput);
}

// ReadFile, WriteFile, GetOverlappedResult and WaitForSingleObject find
// their object through the last one each found on the thread. A closed
// handle still fails the next call with the handle's error before any other,
// also while something else holds its object (here the test holds the file,
// as a wait of another thread would, and the file keeps its last event), and
// the cache keeps none of the file's fds open.
TEST(TransferFile, AClosedHandleFailsTheNextCallAndKeepsNoFd) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle event(NewEvent());
    // Counted with the device and `event` already open and the file not yet, so the final
    // comparison covers the file and its kept event.
    const int before = testsupport::OpenFdCount();
    HANDLE file = Open(device.Paths()[0], GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE kept = NewEvent();
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = kept;
    device.FeedInput(kWireInput);
    DWORD bytes = 0;
    // This call and the three after it each succeed once, so that this thread has a last-found
    // object for each of the four functions before the handles are closed.
    ASSERT_TRUE(ReadFile(file, buffer.data(), 5, nullptr, &overlapped));
    ASSERT_TRUE(WriteFile(file, kOutputReport.data(), 5, nullptr, &overlapped));
    ASSERT_TRUE(GetOverlappedResult(file, &overlapped, &bytes, FALSE));
    ASSERT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(kept));  // the file still keeps the event
    // Clears the thread's error, so that the check after the call cannot pass on a value left by
    // an earlier one. The loops below do the same on each pass.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // `kept` is closed by now and would itself give ERROR_INVALID_HANDLE. With a live event in its
    // place, the file handle is the one remaining cause for that error.
    overlapped.hEvent = event.Get();
    // Shared ownership keeps the File object alive past CloseHandle. Lookups must go by whether
    // the handle is open, not by whether the object still exists.
    std::shared_ptr<linuxhid::File> held = linuxhid::Lookup<linuxhid::File>(file).Share();
    ASSERT_TRUE(CloseHandle(file));
    device.FeedInput(kWireInput);
    // The null buffer is a second fault in the same call. The closed handle must be reported ahead
    // of it, and likewise ahead of the short length and the null OVERLAPPED in the next two loops.
    for (std::uint8_t* into : {buffer.data(), static_cast<std::uint8_t*>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(ReadFile(file, into, 5, nullptr, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // 5 is a valid length, while 4 would give ERROR_INVALID_PARAMETER on an open handle.
    for (DWORD length : {5, 4}) {
        SetLastError(0);
        EXPECT_FALSE(WriteFile(file, kOutputReport.data(), length, nullptr, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    for (LPOVERLAPPED asked : {&overlapped, static_cast<LPOVERLAPPED>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(GetOverlappedResult(file, asked, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(buffer, kShapedInput);
    // A new thread has found no object yet, so this goes through the lookup without a remembered
    // one and must give the same answer.
    std::thread other([&] {
        EXPECT_FALSE(ReadFile(file, buffer.data(), 5, nullptr, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
    other.join();
    // Drops the test's own hold before counting. If the thread's remembered lookup owned the file
    // or its event, their fds would still be open and the count would be above `before`.
    held.reset();
    EXPECT_EQ(testsupport::OpenFdCount(), before);
}

TEST(TransferEvent, IsResetWhenATransferStarts) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    // Already signalled at the start, so that the WAIT_TIMEOUT after ReadFile can only come from
    // the read having reset it.
    Handle event(NewEvent(true, true));
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    ASSERT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CancelIoEx(file.Get(), &overlapped));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    // Nothing left to cancel.
    EXPECT_FALSE(CancelIoEx(file.Get(), &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST(TransferEvent, SetEventWakesTheWaitWhileTheReadStaysPending) {
    // What a disconnect does: the reader wakes and finds its read unfinished.
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    Handle event(NewEvent());
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    ASSERT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    std::thread waker([&] { Pause(), SetEvent(event.Get()); });
    EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
    waker.join();
    DWORD bytes;
    // A set event alone does not mean that the transfer is over. A woken reader has to ask for the
    // result, and ERROR_IO_INCOMPLETE tells it that the wake-up had another cause.
    EXPECT_FALSE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
}

TEST(TransferResult, WaitingForTheResultCompletesTheRead) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    Handle event(NewEvent());
    std::vector<std::uint8_t> buffer(5);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    ASSERT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
    std::thread feeder([&] { Pause(), device.FeedInput(kWireInput); });
    DWORD bytes = 0;
    // TRUE makes the call itself wait for the end, so no separate wait on the event is needed, and
    // the count and buffer are final when it returns.
    EXPECT_TRUE(GetOverlappedResult(file.Get(), &overlapped, &bytes, TRUE));
    feeder.join();
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(buffer, kShapedInput);
}

// After a read that had to wait, the next ReadFile may leave the source
// unread and pend; a report already there must still reach every way of
// finishing the read, at once.
enum class Finish { WaitZero, ResultWithoutWait, ResultWithWait };

class AfterAWaitedRead : public testing::TestWithParam<Finish> {};

// Read 0 has to wait for its report, which puts the handle in the state under test. For reads 1
// and 2 the report is fed before ReadFile, and the parameter chooses how a read that pends even so
// is finished.
TEST_P(AfterAWaitedRead, AReportAlreadyThereIsTakenAtOnce) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    Handle event(NewEvent());
    std::vector<std::uint8_t> buffer(5);
    DWORD bytes = 0;
    for (int read = 0; read < 3; ++read) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        if (read == 0) {  // waits for its report
            ASSERT_FALSE(ReadFile(file.Get(), buffer.data(), 5, nullptr, &overlapped));
            std::thread feeder([&] { Pause(), device.FeedInput(kWireInput); });
            ASSERT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
            feeder.join();
            ASSERT_TRUE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
            continue;
        }
        // The last byte carries the read's number: read 1 must deliver 0, 1, 2, 3, 1 and read 2
        // must deliver 0, 1, 2, 3, 2. A repeated or stale report therefore fails the comparison.
        device.FeedInput({1, 2, 3, static_cast<std::uint8_t>(read)});
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        // Both answers are accepted, since a pending start is allowed here. What is checked is
        // that the report arrives through either of them.
        if (ReadFile(file.Get(), buffer.data(), 5, &bytes, &overlapped)) {
            EXPECT_EQ(bytes, 5u);
        } else {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            switch (GetParam()) {
                case Finish::WaitZero:
                    // A wait of 0 has no time for anything to arrive, so it has to pick up the
                    // waiting report itself before it looks at the event.
                    ASSERT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
                    ASSERT_TRUE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
                    break;
                case Finish::ResultWithoutWait:
                    // No wait comes first, so GetOverlappedResult has to collect the report on its
                    // own instead of answering ERROR_IO_INCOMPLETE.
                    ASSERT_TRUE(GetOverlappedResult(file.Get(), &overlapped, &bytes, FALSE));
                    break;
                case Finish::ResultWithWait:
                    ASSERT_TRUE(GetOverlappedResult(file.Get(), &overlapped, &bytes, TRUE));
                    break;
            }
        }
        EXPECT_EQ(bytes, 5u);
        EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0, 1, 2, 3, static_cast<std::uint8_t>(read)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Finishes, AfterAWaitedRead,
                         testing::Values(Finish::WaitZero, Finish::ResultWithoutWait, Finish::ResultWithWait));

TEST(TransferResult, ANonOverlappedHandleReadsSynchronously) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    // The 0 opens the file without the overlapped flag, which is what allows a null OVERLAPPED
    // below: ReadFile then blocks until the feeder's report is in the buffer.
    Handle file(Open(device.Paths()[0], GENERIC_READ, 0));
    std::vector<std::uint8_t> buffer(5);
    std::thread feeder([&] { Pause(), device.FeedInput(kWireInput); });
    DWORD bytes = 0;
    EXPECT_TRUE(ReadFile(file.Get(), buffer.data(), 5, &bytes, nullptr));
    feeder.join();
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(buffer, kShapedInput);

    Handle overlappedFile(Open(device.Paths()[0], GENERIC_READ));
    // The reverse mix: a handle opened for overlapped use needs an OVERLAPPED, and the call is
    // refused instead of blocking.
    EXPECT_FALSE(ReadFile(overlappedFile.Get(), buffer.data(), 5, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- Opening ----------------------------------------------------------------

TEST(OpenFault, FailsOnlyTheAccessItNames) {
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    const std::string path = device.Paths()[0];
    // The fault applies to an open that asks for reading, also together with writing, so of the
    // four cases the first two fail while write-only and query opens succeed.
    device.FailOpen(GENERIC_READ, ERROR_ACCESS_DENIED);
    const struct {
        DWORD access;
        bool opens;
    } cases[] = {{GENERIC_READ, false}, {GENERIC_READ | GENERIC_WRITE, false}, {GENERIC_WRITE, true}, {0, true}};
    for (const auto& c : cases) {
        SetLastError(0);
        Handle file(Open(path, c.access));
        EXPECT_EQ(file.Valid(), c.opens) << "access " << std::hex << c.access;
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
    }
    // An error of 0 removes the fault set above.
    device.FailOpen(GENERIC_READ, 0);
    Handle cleared(Open(path, GENERIC_READ));
    EXPECT_TRUE(cleared.Valid());

    // Access 0 names the query open, which asks for neither reading nor writing, so it can be made
    // to fail as well.
    device.FailOpen(0, ERROR_SHARING_VIOLATION);
    Handle query(Open(path, 0));
    EXPECT_FALSE(query.Valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

TEST(Open, PathsThatNameNoCollectionAreNotFound) {
    VirtualDevice single(kUnnumbered, 1, 2, 3);
    VirtualDevice two(kTwoCollections, 1, 2, 3);
    // Cuts off "&col01", which is 6 characters, to leave the part that both collection paths
    // share.
    const std::string twoBase = two.Paths()[0].substr(0, two.Paths()[0].size() - 6);
    // Near misses beside plain nonsense: a suffix on a device whose single collection has none, a
    // two-collection device without its suffix, and the numbers 00 and 03 on either side of the
    // valid 01 and 02.
    const std::string paths[] = {single.Paths()[0] + "&col01",
                                 twoBase,
                                 twoBase + "&col03",
                                 twoBase + "&col00",
                                 "virtual:999999",
                                 "/dev/null",
                                 "",
                                 "virtual:"};
    for (const std::string& path : paths) {
        SetLastError(0);
        Handle file(Open(path, 0));
        EXPECT_FALSE(file.Valid()) << path;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
    }
    std::string removedPath;
    {
        // Lives just for this block, so the path was valid and its device is gone by the time it
        // is opened.
        VirtualDevice removed(kUnnumbered, 1, 2, 3);
        removedPath = removed.Paths()[0];
    }
    Handle gone(Open(removedPath, 0));
    EXPECT_FALSE(gone.Valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The path itself exists, so the refusal is about the creation mode, and it has its own error
    // instead of ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(CreateFileA(single.Paths()[0].c_str(), 0, 0, nullptr, 1 /* CREATE_NEW */, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- Threads ----------------------------------------------------------------

TEST(Concurrency, ReaderWriterAndFeederRunTogether) {
    const int kReports = StressRounds(2000);
    VirtualDevice device(kNumbered, 1, 2, 3);
    // Two handles on one device, each with its own event, so that neither transfer's signal can
    // wake the other thread.
    Handle reader(Open(device.Paths()[0], GENERIC_READ));
    Handle writer(Open(device.Paths()[0], GENERIC_WRITE));
    Handle readEvent(NewEvent()), writeEvent(NewEvent());

    std::atomic<int> received{0};
    std::thread readLoop([&] {
        std::vector<std::uint8_t> buffer(5);
        for (int i = 0; i < kReports; ++i) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = readEvent.Get();
            DWORD bytes = 0;
            if (!ReadFile(reader.Get(), buffer.data(), 5, &bytes, &overlapped)) {
                ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            }
            // Waits whether the read finished at once or is pending, since the event is set in
            // both cases; this also resets it for the next round.
            ASSERT_EQ(WaitForSingleObject(readEvent.Get(), INFINITE), WAIT_OBJECT_0);
            ASSERT_TRUE(GetOverlappedResult(reader.Get(), &overlapped, &bytes, FALSE));
            ASSERT_EQ(bytes, 5u);
            ASSERT_EQ(buffer[0], 2);
            // Reports carry the low byte of their number, so number 300 arrives as 44. Comparing
            // it in order catches a report that is lost, repeated or out of place.
            ASSERT_EQ(buffer[1], static_cast<std::uint8_t>(i));
            received++;
        }
    });
    std::thread writeLoop([&] {
        for (int i = 0; i < kReports; ++i) {
            // ID 3 is the output report of kNumbered and has 2 data bytes, which makes the 3 bytes
            // passed to WriteFile.
            const std::uint8_t report[3] = {3, static_cast<std::uint8_t>(i), 0};
            OVERLAPPED overlapped{};
            overlapped.hEvent = writeEvent.Get();
            DWORD bytes = 0;
            if (!WriteFile(writer.Get(), report, 3, &bytes, &overlapped)) {
                ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            }
            ASSERT_EQ(WaitForSingleObject(writeEvent.Get(), INFINITE), WAIT_OBJECT_0);
            ASSERT_TRUE(GetOverlappedResult(writer.Get(), &overlapped, &bytes, FALSE));
        }
    });
    // The feeder keeps within the reader's queue (32 reports), as a device
    // that outruns its reader loses reports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < kReports; ++i) {
        // Feeding goes on while fewer than 16 reports are outstanding, so at most 16 are, half of
        // what the queue holds. The deadline stops a reader that has given up from blocking this
        // loop for good.
        while (i - received.load() >= 16 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        device.FeedInput({2, static_cast<std::uint8_t>(i), 0, 0, 0});
    }
    // The output is collected after all input has been fed, and must come out in the order
    // written, again compared by low byte.
    for (int i = 0; i < kReports; ++i) {
        std::vector<std::uint8_t> written;
        ASSERT_TRUE(device.TakeOutput(written, 5000));
        EXPECT_EQ(written[1], static_cast<std::uint8_t>(i));
    }
    readLoop.join();
    writeLoop.join();
    EXPECT_EQ(received.load(), kReports);
}

TEST(Concurrency, ReadersWithShortLivedEventsShareAHandle) {
    // Each reader names a new event per read and closes it after, so that the
    // event the handle keeps changes and is closed while the other reads.
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    Handle file(Open(device.Paths()[0], GENERIC_READ));
    const int rounds = StressRounds(500);
    std::atomic<bool> stop{false};
    // Feeds without regard to the queue's limit. Lost reports do no harm here, as the readers
    // check how each read ends and not which report it got.
    std::thread feeder([&] {
        while (!stop) {
            device.FeedInput(kWireInput);
            std::this_thread::yield();
        }
    });
    auto readLoop = [&] {
        std::vector<std::uint8_t> buffer(5);
        for (int i = 0; i < rounds; ++i) {
            HANDLE event = NewEvent();
            OVERLAPPED overlapped{};
            overlapped.hEvent = event;
            DWORD bytes = 0;
            if (!ReadFile(file.Get(), buffer.data(), 5, &bytes, &overlapped)) {
                ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
                // The other reader takes reports from the same handle, so this read may go without
                // one. After a second it is cancelled, and the result of the cancel is ignored
                // because a report may complete the read just before it.
                if (WaitForSingleObject(event, 1000) != WAIT_OBJECT_0) {
                    CancelIoEx(file.Get(), &overlapped);
                }
                // Whichever way it ended, it has ended once the result is in.
                if (GetOverlappedResult(file.Get(), &overlapped, &bytes, TRUE)) {
                    EXPECT_EQ(bytes, 5u);
                } else {
                    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
                }
            }
            // Closed after the result is in, when this read no longer needs its event, though the
            // handle may still have it as the last one used.
            ASSERT_TRUE(CloseHandle(event));
        }
    };
    std::thread first(readLoop), second(readLoop);
    // Both readers finish before the feeder is stopped; otherwise their remaining reads would each
    // run into the one-second timeout.
    first.join();
    second.join();
    stop = true;
    feeder.join();
}

TEST(Concurrency, SignalAndCloseWhileAReaderWaitsAreSafe) {
    // Over and over: one thread waits in a read, another signals the event
    // and closes the handle, as a disconnect does.
    VirtualDevice device(kUnnumbered, 1, 2, 3);
    for (int round = 0, rounds = StressRounds(300); round < rounds; ++round) {
        std::vector<std::uint8_t> buffer = kUntouched;
        OVERLAPPED overlapped{};
        Handle event(NewEvent());
        // A bare HANDLE because this thread closes it in the middle of the round, while the reader
        // may still be using its value.
        HANDLE file = Open(device.Paths()[0], GENERIC_READ);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        overlapped.hEvent = event.Get();
        // Holds back the signal and the close until ReadFile has returned, so that there is a
        // pending read for them to hit.
        std::atomic<bool> started{false};
        std::thread readerThread([&] {
            if (!ReadFile(file, buffer.data(), 5, nullptr, &overlapped)) {
                EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
            }
            started = true;
            EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
            DWORD bytes;
            // Closed meanwhile or not: either way no report.
            EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &bytes, FALSE));
        });
        while (!started) {
            std::this_thread::yield();
        }
        // Odd rounds leave the reader time to settle into its wait; even rounds go on at once, so
        // that the signal and the close may come before or during the start of the wait.
        if (round % 2) {
            Pause();
        }
        SetEvent(event.Get());
        CloseHandle(file);
        readerThread.join();
        // The device is still there and takes the report, but the read ended with its handle, so
        // the buffer must keep its fill. Joining first means that nothing else touches the buffer
        // during the comparison.
        device.FeedInput(kWireInput);
        EXPECT_EQ(buffer, kUntouched);
    }
}

}  // namespace
}  // namespace hidport::linuxtest
