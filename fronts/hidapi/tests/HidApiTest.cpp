// hidapi's calls on hidport's virtual devices: what each answers, and how
// each fails.
#include "FrontTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace hidapitest {
namespace {

// Runs hidapi's C calls in the test process against virtual devices and checks return values,
// buffers and error texts. A typical test makes a VirtualDevice, opens its node, plays the
// device's side (feeds input, takes output, sets answers, unplugs) and compares what the caller
// sees. Errors live in three places: hid_read_error for reads on a handle, hid_error with the
// handle for its other calls, and hid_error(nullptr) for calls that have no handle. The device is
// declared before the handle, so scope exit destroys the handle first. Tests give their devices
// distinct product IDs, which keeps a lookup by IDs from finding another test's device.
constexpr unsigned short kVendor = 0x1209;

TEST(HidApiVersion, ReportsTheApiLevelItImplements) {
    const hid_api_version* version = hid_version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->major, 0);
    EXPECT_EQ(version->minor, 15);
    EXPECT_EQ(version->patch, 0);
    EXPECT_STREQ(hid_version_str(), "0.15.0");
    // The macro is fixed when the caller is compiled, while hid_version answers from the library
    // at run time; both have to name the same level.
    EXPECT_EQ(HID_API_VERSION, HID_API_MAKE_VERSION(0, 15, 0));
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid_init(), 0);  // again: harmless
}

// Programs compiled against hidapi's header reach these fields by offset, so a moved field would
// make them read wrong data without any build error.
TEST(HidApiLayout, DeviceInfoHasHidapisLayout) {
    // Offsets of hidapi's struct on LP64: the fields in hidapi's order.
    EXPECT_EQ(offsetof(hid_device_info, path), 0u);
    EXPECT_EQ(offsetof(hid_device_info, vendor_id), 8u);
    EXPECT_EQ(offsetof(hid_device_info, product_id), 10u);
    // The two 2-byte IDs end at 12, and the pointer's 8-byte alignment moves this field to 16.
    EXPECT_EQ(offsetof(hid_device_info, serial_number), 16u);
    EXPECT_EQ(offsetof(hid_device_info, release_number), 24u);
    // release_number takes 24 and 25; padding carries the next pointer to 32.
    EXPECT_EQ(offsetof(hid_device_info, manufacturer_string), 32u);
    EXPECT_EQ(offsetof(hid_device_info, product_string), 40u);
    EXPECT_EQ(offsetof(hid_device_info, usage_page), 48u);
    EXPECT_EQ(offsetof(hid_device_info, usage), 50u);
    // Two 2-byte usages from 48 end at 52, which already suits a 4-byte int, so no padding comes
    // here and next follows at 56.
    EXPECT_EQ(offsetof(hid_device_info, interface_number), 52u);
    EXPECT_EQ(offsetof(hid_device_info, next), 56u);
    EXPECT_EQ(offsetof(hid_device_info, bus_type), 64u);
    // bus_type ends at 68; the struct is rounded up to its 8-byte alignment, giving 72.
    EXPECT_EQ(sizeof(hid_device_info), 72u);
}

// ---- Enumeration ----------------------------------------------------------

TEST(HidApiEnumerate, GivesOneEntryPerCollectionWithTheNodesPath) {
    VirtualDevice one(kUnnumbered, kVendor, 0xA001, 0x0123, "Single");
    VirtualDevice two(kTwoCollections, kVendor, 0xA002, 0x0200, "Double");

    ListPtr single(hid_enumerate(kVendor, 0xA001));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->path, NodePath(one));
    EXPECT_EQ(single->vendor_id, kVendor);
    EXPECT_EQ(single->product_id, 0xA001);
    EXPECT_EQ(single->release_number, 0x0123);
    EXPECT_EQ(Text(single->product_string), L"Single");
    EXPECT_EQ(Text(single->manufacturer_string), L"");
    EXPECT_EQ(Text(single->serial_number), L"");
    EXPECT_EQ(single->usage_page, 0xFF00);
    EXPECT_EQ(single->usage, 1);
    // hidapi uses -1 where there is no USB interface number to report.
    EXPECT_EQ(single->interface_number, -1);
    EXPECT_EQ(single->bus_type, HID_API_BUS_UNKNOWN);
    EXPECT_EQ(single->next, nullptr);

    ListPtr both(hid_enumerate(kVendor, 0xA002));
    ASSERT_TRUE(both);
    // Checked with ASSERT because the lines below dereference the second entry.
    ASSERT_NE(both->next, nullptr);
    EXPECT_EQ(both->next->next, nullptr);
    EXPECT_EQ(both->path, NodePath(two));
    // Both collections sit on one node, so the entries differ in usage but share the path; opening
    // either path opens the same device.
    EXPECT_EQ(both->next->path, NodePath(two));
    EXPECT_EQ(both->usage, 1);  // descriptor order
    EXPECT_EQ(both->next->usage, 5);
}

TEST(HidApiEnumerate, FiltersByVendorAndProduct) {
    // The IDs overlap on purpose: a and b share the vendor, a and c share the product. A filter
    // that looked at one of the two IDs alone would return an extra device.
    VirtualDevice a(kUnnumbered, kVendor, 0xA011);
    VirtualDevice b(kUnnumbered, kVendor, 0xA012);
    VirtualDevice c(kUnnumbered, 0x1234, 0xA011);
    struct Case {
        unsigned short vendor, product;
        std::vector<std::string> expected;
    };
    // Product 0 matches any product, so {0x1234, 0} finds c. In the last row both IDs exist, but
    // on different devices, so the result must be empty.
    const Case cases[] = {
        {kVendor, 0xA011, {NodePath(a)}},
        {kVendor, 0xA012, {NodePath(b)}},
        {0x1234, 0, {NodePath(c)}},
        {0x1234, 0xA012, {}},
    };
    for (const Case& row : cases) {
        ListPtr list(hid_enumerate(row.vendor, row.product));
        std::vector<std::string> found;
        for (const hid_device_info* i = list.get(); i != nullptr; i = i->next) found.push_back(i->path);
        EXPECT_EQ(found, row.expected) << std::hex << row.vendor << ":" << row.product;
        // An empty result is a null list plus a reason in the global error. A result with entries
        // must set that error back to success, or a caller would see a stale reason.
        if (row.expected.empty()) {
            EXPECT_EQ(Text(hid_error(nullptr)), L"No HID devices found");
        } else {
            EXPECT_EQ(Text(hid_error(nullptr)), L"Success");
        }
    }
    // Any vendor: all three are among the rest.
    ListPtr all(hid_enumerate(0, 0xA011));
    // Devices a and c have product 0xA011 under different vendors, while b has 0xA012 and is
    // filtered out, hence 2.
    int count = 0;
    for (const hid_device_info* i = all.get(); i != nullptr; i = i->next) ++count;
    EXPECT_EQ(count, 2);
    // Freeing a null list must be accepted, since that is what an enumeration without matches
    // returns.
    hid_free_enumeration(nullptr);
}

TEST(HidApiEnumerate, AnUnpluggedDeviceIsNotListed) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA021);
    // pad stays in scope, so it is the unplugging and not the destructor that takes it off the
    // list.
    pad.Unplug();
    EXPECT_EQ(hid_enumerate(kVendor, 0xA021), nullptr);
}

// ---- Opening --------------------------------------------------------------

TEST(HidApiOpen, FailsWithAReasonForPathsThatNameNoDevice) {
    // The paths fail for different reasons: no name at all, an existing node that is not a HID
    // device, a virtual number that no device has, and a file that does not exist.
    for (const char* path : {"", "/dev/null", "virtual:999999", "/nonexistent/hidraw0"}) {
        EXPECT_EQ(hid_open_path(path), nullptr) << path;
        // With no handle to ask, the reason has to be in the global error. The test pins down that
        // there is a reason, not its wording.
        EXPECT_NE(Text(hid_error(nullptr)), L"Success") << path;
    }
    EXPECT_EQ(hid_open_path(nullptr), nullptr);
    EXPECT_NE(Text(hid_error(nullptr)), L"Success");
}

TEST(HidApiOpen, OpensByIdsAndSerialNumber) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA031, 0, "Pad");
    DevicePtr dev(hid_open(kVendor, 0xA031, nullptr));
    ASSERT_TRUE(dev);
    EXPECT_EQ(Text(hid_error(nullptr)), L"Success");
    // The handle's own path shows that the lookup by IDs reached pad's node.
    EXPECT_STREQ(hid_get_device_info(dev.get())->path, NodePath(pad).c_str());
    // Virtual devices have no serial number: an empty one matches, another not.
    DevicePtr empty(hid_open(kVendor, 0xA031, L""));
    // dev is still open here, so this also shows that a node can be opened a second time.
    EXPECT_TRUE(empty);
    EXPECT_EQ(hid_open(kVendor, 0xA031, L"12345"), nullptr);
    EXPECT_NE(Text(hid_error(nullptr)), L"Success");
    EXPECT_EQ(hid_open(kVendor, 0xA03F, nullptr), nullptr);
}

TEST(HidApiOpen, DeviceInfoIsTheEnumerationEntry) {
    VirtualDevice pad(kMouse, kVendor, 0xA032, 0x0042, "Mouse");
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // The info belongs to the handle and lasts until hid_close, so it is not freed here.
    const hid_device_info* info = hid_get_device_info(dev.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->path, NodePath(pad));
    EXPECT_EQ(info->vendor_id, kVendor);
    EXPECT_EQ(info->product_id, 0xA032);
    EXPECT_EQ(info->release_number, 0x0042);
    EXPECT_EQ(info->usage_page, 1);
    EXPECT_EQ(info->usage, 2);
    EXPECT_EQ(Text(info->product_string), L"Mouse");
    // The entry stands alone: it is not linked into an enumeration list that a caller could walk
    // or free.
    EXPECT_EQ(info->next, nullptr);
    EXPECT_EQ(hid_get_device_info(nullptr), nullptr);
}

// ---- Reading --------------------------------------------------------------

TEST_F(PlainAndNumbered, ReadGivesReportsAsTheDeviceSentThem) {
    // The devices and handles belong to the fixture; a row refers to them and owns just its byte
    // vectors.
    struct Case {
        const char* name;
        VirtualDevice& device;
        hid_device* dev;
        Bytes fed;
        Bytes read;  // what hid_read hands out
    };
    const Case cases[] = {
        {"unnumbered: no ID byte", plain, p, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"numbered, short report at its own length", numbered, n, {1, 0xA, 0xB}, {1, 0xA, 0xB}},
        {"numbered, long report", numbered, n, {2, 1, 2, 3, 4, 5}, {2, 1, 2, 3, 4, 5}},
    };
    for (const Case& row : cases) {
        ASSERT_TRUE(row.device.FeedInput(row.fed)) << row.name;
        unsigned char buffer[64];
        // The 0xEE fill marks untouched bytes, so a write past the report's end shows up in the
        // check of buffer[got].
        std::memset(buffer, 0xEE, sizeof buffer);
        const int got = hid_read_timeout(row.dev, buffer, sizeof buffer, 1000);
        // This has to stop the test on a mismatch: got bounds the range below, and -1 would make
        // that range invalid.
        ASSERT_EQ(got, static_cast<int>(row.read.size())) << row.name;
        EXPECT_EQ(Bytes(buffer, buffer + got), row.read) << row.name;
        EXPECT_EQ(buffer[got], 0xEE) << row.name << ": nothing written past the report";
        EXPECT_EQ(Text(hid_read_error(row.dev)), L"Success") << row.name;
    }
}

TEST(HidApiRead, AShortBufferGetsTheReportsStartAndTheRestIsDropped) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA043);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // Both reports are queued before the first read, so the second read shows whether the cut
    // bytes were dropped or kept.
    pad.FeedInput({1, 2, 3, 4});
    pad.FeedInput({5, 6, 7, 8});
    unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(hid_read(dev.get(), buffer, 2), 2);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 0xEE, 0xEE}));
    // The next report comes whole. Had the rest been kept, this read would begin with 3 and 4.
    EXPECT_EQ(hid_read(dev.get(), buffer, 4), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{5, 6, 7, 8}));
}

TEST(HidApiRead, TimesOutWithZeroAndFailsWithoutABufferOrDevice) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA044);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    unsigned char buffer[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 50), 0);
    // Just the lower bound is checked, as a busy machine may wake the thread much later than 50
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 0), 0);
    // Running out of time is not an error: the answer is 0 and the read error stays at success.
    // Callers tell it from a failure by the -1.
    EXPECT_EQ(Text(hid_read_error(dev.get())), L"Success");

    EXPECT_EQ(hid_read(dev.get(), nullptr, 8), -1);
    EXPECT_NE(Text(hid_read_error(dev.get())), L"Success");
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, 0, 0), -1);
    // A read failure leaves hid_error to the other calls.
    EXPECT_EQ(Text(hid_error(dev.get())), L"Success");
    // Without a handle there is no place for a read error, so the reason goes to the global one.
    EXPECT_EQ(hid_read(nullptr, buffer, 8), -1);
    EXPECT_EQ(hid_read_timeout(nullptr, buffer, 8, 0), -1);
    EXPECT_NE(Text(hid_error(nullptr)), L"Success");
}

TEST(HidApiRead, NonBlockingAnswersZeroAtOnceThenTheReport) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA045);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // From here hid_read acts like a read with timeout 0 until the mode is switched back.
    EXPECT_EQ(hid_set_nonblocking(dev.get(), 1), 0);
    unsigned char buffer[8];
    EXPECT_EQ(hid_read(dev.get(), buffer, sizeof buffer), 0);
    pad.FeedInput({9, 8, 7, 6});
    EXPECT_EQ(hid_read(dev.get(), buffer, sizeof buffer), 4);
    EXPECT_EQ(hid_set_nonblocking(dev.get(), 0), 0);
    // Fed before the read because the handle blocks again; with an empty queue hid_read would wait
    // without end.
    pad.FeedInput({1, 1, 1, 1});
    EXPECT_EQ(hid_read(dev.get(), buffer, sizeof buffer), 4);
    EXPECT_EQ(hid_set_nonblocking(nullptr, 1), -1);
}

// As hidraw hands them over: a report shorter than the descriptor's comes
// short, a longer buffer than the report takes the report's bytes alone,
// a shorter one cuts the report.
TEST(HidApiRead, AReportArrivesAsTheDeviceSentIt) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA04A);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // -2 is neither a length nor the error value, so a reader that stored nothing cannot pass for
    // one that did.
    std::atomic<int> got{-2};
    unsigned char buffer[8] = {0};
    std::thread reader([&] { got = hid_read(dev.get(), buffer, sizeof buffer); });
    // Gives the reader time to be waiting inside hid_read. If it starts late, the report is queued
    // and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pad.FeedInput({1, 2});
    reader.join();
    EXPECT_EQ(got, 2);
    // The join above orders the reader's writes to buffer before this access; buffer has no other
    // synchronization.
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{1, 2}));
    pad.FeedInput({5, 6, 7, 8});
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 50), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{5, 6, 7, 8}));
    pad.FeedInput({9, 10, 11, 12});
    unsigned char small[3] = {0};
    EXPECT_EQ(hid_read_timeout(dev.get(), small, sizeof small, 50), 3);
    EXPECT_EQ(Bytes(small, small + 3), (Bytes{9, 10, 11}));
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 0), 0);  // the rest went with it
}

TEST(HidApiRead, AGoneDeviceFailsEveryReadFromThenOn) {
    // Covers the three kinds of wait: without end, a poll, and a bounded wait that is still
    // running when the device goes after about 30 ms.
    for (int timeout : {-1, 0, 200}) {
        VirtualDevice pad(kUnnumbered, kVendor, 0xA046);
        DevicePtr dev = OpenNode(pad);
        ASSERT_TRUE(dev);
        std::atomic<int> got{1};
        std::thread reader([&] {
            unsigned char buffer[8];
            got = hid_read_timeout(dev.get(), buffer, sizeof buffer, timeout);
        });
        if (timeout != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        pad.Unplug();
        reader.join();
        // With timeout 0 the reader may poll before or after the unplugging, so 0 and -1 are both
        // possible and its answer is not checked.
        if (timeout != 0) {
            EXPECT_EQ(got, -1) << timeout;
        }
        unsigned char buffer[8];
        // Must fail at once even with timeout -1, where a read that ignored the loss would hang
        // the test.
        EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, timeout), -1) << timeout;
        EXPECT_EQ(Text(hid_read_error(dev.get())), L"The device is gone") << timeout;
        // A poll must say -1 too. An answer of 0 would read as "no report yet", and a polling
        // program would never learn of the loss.
        EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 0), -1) << timeout;
    }
}

TEST(HidApiRead, ANodeOfSeveralCollectionsGivesAllTheirReports) {
    VirtualDevice pad(kTwoCollections, kVendor, 0xA047);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // One report for each collection: ID 1 belongs to the first and ID 2 to the second, yet one
    // handle has to deliver both.
    pad.FeedInput({1, 0x11, 0x12});
    pad.FeedInput({2, 0x21, 0x22, 0x23});
    std::vector<Bytes> reports;
    unsigned char buffer[16];
    for (int i = 0; i < 2; ++i) {
        const int got = hid_read_timeout(dev.get(), buffer, sizeof buffer, 1000);
        ASSERT_GT(got, 0);
        reports.emplace_back(buffer, buffer + got);
    }
    // The order between collections is not part of the check, so the reports are sorted; their
    // first byte, the ID, decides.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<Bytes>{{1, 0x11, 0x12}, {2, 0x21, 0x22, 0x23}}));
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 20), 0);
    // A report that arrives while the read waits wakes it.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pad.FeedInput({2, 1, 2, 3});
    });
    // The 2000 ms are an upper limit; the feeder's report should end the wait after about 30 ms.
    // The 4 bytes are the ID and three data bytes.
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 2000), 4);
    feeder.join();
    pad.Unplug();
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 100), -1);
}

TEST(HidApiRead, CloseFromAnotherThreadWakesABlockedRead) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA048);
    // A raw handle, because the test closes it itself; an owning pointer would close it a second
    // time at scope exit.
    hid_device* dev = hid_open_path(NodePath(pad).c_str());
    ASSERT_NE(dev, nullptr);
    std::atomic<int> got{1};
    std::thread reader([&] {
        unsigned char buffer[8];
        got = hid_read(dev, buffer, sizeof buffer);
    });
    // The read has to be waiting before the close, as the test is about waking a read already in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hid_close(dev);
    reader.join();
    EXPECT_EQ(got, -1);
    hid_close(nullptr);
}

TEST(HidApiRead, OneThreadReadsWhileAnotherWrites) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA049);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    constexpr int kReports = 200;
    // Counts the reports the reader has taken. The writing thread uses it to limit how far it runs
    // ahead.
    std::atomic<int> read{0};
    std::thread reader([&] {
        unsigned char buffer[8];
        for (int i = 0; i < kReports; ++i) {
            ASSERT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 2000), 4);
            // The index travels as the first data byte, so a lost, doubled or reordered report
            // shows at once. 200 reports fit in a byte without repeating a value.
            EXPECT_EQ(buffer[0], static_cast<unsigned char>(i));
            ++read;
        }
    });
    for (int i = 0; i < kReports; ++i) {
        // Output starts with the report ID, 0 for a device without IDs, then the four data bytes.
        // The count of 5 includes the ID, and the index is therefore at taken[1].
        const unsigned char out[5] = {0, static_cast<unsigned char>(i), 0, 0, 0};
        EXPECT_EQ(hid_write(dev.get(), out, sizeof out), 5);
        Bytes taken;
        ASSERT_TRUE(pad.TakeOutput(taken, 1000));
        EXPECT_EQ(taken[1], static_cast<unsigned char>(i));
        // Never more waiting than the queue holds (32), so none is dropped.
        while (i - read.load() > 16) std::this_thread::yield();
        // Input from a device without IDs has no ID byte, so the index is at position 0 here.
        // After the wait above at most 16 earlier reports are unread, which makes 17 with this
        // one.
        pad.FeedInput({static_cast<unsigned char>(i), 0, 0, 0});
    }
    reader.join();
}

// ---- Writing --------------------------------------------------------------

TEST_F(PlainAndNumbered, WriteSendsTheReportTheDeviceDeclares) {
    struct Case {
        const char* name;
        VirtualDevice& device;
        hid_device* dev;
        Bytes written;
        // What the call returns: the length the caller passed, not the length the device receives.
        // For {0, 7} it is 2, although five bytes arrive.
        int answer;
        Bytes received;  // empty: the device got nothing
    };
    // Short reports are filled with zeros to the declared size, but longer ones are refused rather
    // than cut. An ID counts just for its own kind of report, so input report 1 cannot be written.
    const Case cases[] = {
        {"whole report", plain, p, {0, 1, 2, 3, 4}, 5, {0, 1, 2, 3, 4}},
        {"short report, padded", plain, p, {0, 7}, 2, {0, 7, 0, 0, 0}},
        {"report ID only", plain, p, {0}, 1, {0, 0, 0, 0, 0}},
        {"longer than the report", plain, p, {0, 1, 2, 3, 4, 5}, -1, {}},
        {"an ID the device has no output report of", plain, p, {9, 1, 2, 3, 4}, -1, {}},
        {"numbered", numbered, n, {3, 1, 2, 3, 4}, 5, {3, 1, 2, 3, 4}},
        {"an input report's ID", numbered, n, {1, 1, 2}, -1, {}},
    };
    for (const Case& row : cases) {
        // Both calls have the same signature and must behave alike, so each row is run through
        // each of them.
        for (auto send : {hid_write, hid_send_output_report}) {
            EXPECT_EQ(send(row.dev, row.written.data(), row.written.size()), row.answer) << row.name;
            Bytes got;
            // A timeout of 0 suffices because the report has arrived by the time the call returns.
            // Taking it also leaves the queue empty for the next call.
            EXPECT_EQ(row.device.TakeOutput(got, 0), !row.received.empty()) << row.name;
            if (!row.received.empty()) {
                EXPECT_EQ(got, row.received) << row.name;
                EXPECT_EQ(Text(hid_error(row.dev)), L"Success") << row.name;
            } else {
                EXPECT_NE(Text(hid_error(row.dev)), L"Success") << row.name;
            }
        }
    }
}

TEST(HidApiWrite, FailsWithoutDataAndClearsTheErrorOnSuccess) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA053);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    const unsigned char report[5] = {0, 1, 2, 3, 4};
    // A null pointer with a length and a valid pointer with length 0 are separate failures; the
    // text below is checked after the second.
    EXPECT_EQ(hid_write(dev.get(), nullptr, 5), -1);
    EXPECT_EQ(hid_write(dev.get(), report, 0), -1);
    EXPECT_EQ(Text(hid_error(dev.get())), L"No report to send");
    EXPECT_EQ(hid_write(dev.get(), report, sizeof report), 5);
    EXPECT_EQ(Text(hid_error(dev.get())), L"Success");
    // The null handle's failure cannot touch dev's own error.
    EXPECT_EQ(hid_write(nullptr, report, sizeof report), -1);
    pad.Unplug();
    EXPECT_EQ(hid_write(dev.get(), report, sizeof report), -1);
    EXPECT_EQ(Text(hid_error(dev.get())), L"The device is gone");
}

// ---- Feature reports ------------------------------------------------------

TEST_F(PlainAndNumbered, FeatureReportsAreSetAndGot) {
    const unsigned char set[4] = {0, 5, 6, 7};
    EXPECT_EQ(hid_send_feature_report(p, set, sizeof set), 4);
    Bytes taken;
    ASSERT_TRUE(plain.TakeFeatureSet(taken));
    EXPECT_EQ(taken, (Bytes{0, 5, 6, 7}));
    const unsigned char shortSet[2] = {0, 9};
    // As with output reports, the answer is the caller's 2 bytes while the device receives the
    // report padded to its full size.
    EXPECT_EQ(hid_send_feature_report(p, shortSet, sizeof shortSet), 2);
    ASSERT_TRUE(plain.TakeFeatureSet(taken));
    EXPECT_EQ(taken, (Bytes{0, 9, 0, 0}));

    // Sets what the device will answer; nothing reaches the caller until it asks.
    plain.SetFeatureReport({0, 0x31, 0x32, 0x33});
    // The first byte is input as well as output: it names the report wanted, here 0, and the
    // answer overwrites the buffer from there.
    unsigned char buffer[16] = {0};
    EXPECT_EQ(hid_get_feature_report(p, buffer, sizeof buffer), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0, 0x31, 0x32, 0x33}));
    // A short buffer gets the report's start.
    unsigned char two[2] = {0, 0};
    EXPECT_EQ(hid_get_feature_report(p, two, sizeof two), 2);
    EXPECT_EQ(Bytes(two, two + 2), (Bytes{0, 0x31}));

    numbered.SetFeatureReport({4, 0x41, 0x42});
    // Sets the first byte to ID 4 and the rest to zero, which is the request for report 4.
    unsigned char id4[8] = {4};
    EXPECT_EQ(hid_get_feature_report(n, id4, sizeof id4), 3);
    EXPECT_EQ(Bytes(id4, id4 + 3), (Bytes{4, 0x41, 0x42}));
}

TEST(HidApiFeature, Failures) {
    VirtualDevice pad(kNumbered, kVendor, 0xA063);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    unsigned char buffer[8] = {4};
    // The device holds no answer for ID 4 yet.
    EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, sizeof buffer), -1);
    EXPECT_NE(Text(hid_error(dev.get())), L"Success");
    buffer[0] = 1;  // an input report's ID
    EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, sizeof buffer), -1);
    // The first byte is still 1, so sending is refused for the same reason as getting.
    EXPECT_EQ(hid_send_feature_report(dev.get(), buffer, 3), -1);
    EXPECT_EQ(hid_get_feature_report(dev.get(), nullptr, 8), -1);
    EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, 0), -1);
    EXPECT_EQ(hid_send_feature_report(dev.get(), nullptr, 3), -1);
    // Feature report 4 has two data bytes, 3 bytes with its ID, so 4 bytes are one too many.
    const unsigned char tooLong[4] = {4, 1, 2, 3};
    EXPECT_EQ(hid_send_feature_report(dev.get(), tooLong, sizeof tooLong), -1);
    EXPECT_EQ(hid_get_feature_report(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(hid_send_feature_report(nullptr, tooLong, 3), -1);
    // With an answer set, the call that failed first now succeeds, and the error from the failures
    // before it is cleared.
    pad.SetFeatureReport({4, 1, 2});
    buffer[0] = 4;
    EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, sizeof buffer), 3);
    EXPECT_EQ(Text(hid_error(dev.get())), L"Success");
    pad.Unplug();
    EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, sizeof buffer), -1);
    EXPECT_EQ(hid_send_feature_report(dev.get(), buffer, 3), -1);
}

// Input reports on request, at the report's own length (the ID byte first,
// 0 for a device without IDs), beside the stream hid_read takes.
TEST(HidApiFeature, InputReportsAreAskedOfTheDevice) {
    VirtualDevice plain(kUnnumbered, kVendor, 0xA065);
    DevicePtr p = OpenNode(plain);
    ASSERT_TRUE(p);
    plain.SetInputReport({0, 0x11, 0x12, 0x13, 0x14});
    unsigned char buffer[16] = {0};
    // 5 bytes, where hid_read gives 4 for the same device: a requested report carries the ID byte
    // even when the device has no IDs.
    EXPECT_EQ(hid_get_input_report(p.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0, 0x11, 0x12, 0x13, 0x14}));
    unsigned char two[2] = {0, 0};
    EXPECT_EQ(hid_get_input_report(p.get(), two, sizeof two), 2);
    EXPECT_EQ(Bytes(two, two + 2), (Bytes{0, 0x11}));
    // The request took nothing from the stream.
    EXPECT_EQ(hid_read_timeout(p.get(), buffer, sizeof buffer, 0), 0);

    VirtualDevice numbered(kNumbered, kVendor, 0xA066);
    DevicePtr n = OpenNode(numbered);
    ASSERT_TRUE(n);
    // The device keeps one answer for each ID, so setting report 2 next does not replace report 1.
    numbered.SetInputReport({1, 0x21, 0x22});
    numbered.SetInputReport({2, 0x31, 0x32, 0x33, 0x34, 0x35});
    unsigned char id1[8] = {1};
    EXPECT_EQ(hid_get_input_report(n.get(), id1, sizeof id1), 3);
    EXPECT_EQ(Bytes(id1, id1 + 3), (Bytes{1, 0x21, 0x22}));
    unsigned char id2[8] = {2};
    EXPECT_EQ(hid_get_input_report(n.get(), id2, sizeof id2), 6);
    EXPECT_EQ(Bytes(id2, id2 + 6), (Bytes{2, 0x31, 0x32, 0x33, 0x34, 0x35}));
    EXPECT_EQ(Text(hid_error(n.get())), L"Success");
}

TEST(HidApiFeature, InputReportFailures) {
    VirtualDevice pad(kNumbered, kVendor, 0xA064);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    unsigned char buffer[8] = {1};
    // The device holds no answer for ID 1 yet.
    EXPECT_EQ(hid_get_input_report(dev.get(), buffer, sizeof buffer), -1);
    EXPECT_NE(Text(hid_error(dev.get())), L"Success");
    buffer[0] = 4;  // a feature report's ID
    // Report 1 now has an answer, so the next failure comes from asking for ID 4 and not from a
    // device that holds nothing.
    pad.SetInputReport({1, 5, 6});
    EXPECT_EQ(hid_get_input_report(dev.get(), buffer, sizeof buffer), -1);
    EXPECT_NE(Text(hid_error(dev.get())), L"Success");
    EXPECT_EQ(hid_get_input_report(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(hid_get_input_report(dev.get(), nullptr, sizeof buffer), -1);
    EXPECT_EQ(hid_get_input_report(dev.get(), buffer, 0), -1);
    // Back to the ID that has an answer: the refused calls above must not have used it up or
    // spoiled the handle.
    buffer[0] = 1;
    EXPECT_EQ(hid_get_input_report(dev.get(), buffer, sizeof buffer), 3);
    pad.Unplug();
    EXPECT_EQ(hid_get_input_report(dev.get(), buffer, sizeof buffer), -1);
    EXPECT_NE(Text(hid_error(dev.get())), L"Success");
}

// ---- Strings and the descriptor ------------------------------------------

TEST(HidApiStrings, CopiesAndCutsToTheCallersBuffer) {
    // The name ends in two characters of 2 and 3 UTF-8 bytes; each must come out as one wide
    // character.
    VirtualDevice pad(kUnnumbered, kVendor, 0xA071, 0, "A product name \xC3\xA9\xE2\x82\xAC");
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    wchar_t text[64];
    EXPECT_EQ(hid_get_product_string(dev.get(), text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"A product name \u00E9\u20AC");
    wchar_t shortText[4] = {L'x', L'x', L'x', L'x'};
    // The length counts wide characters, terminator included: 3 leaves room for "A " and the zero.
    // The fourth element keeps its x, which shows that nothing was written past the limit.
    EXPECT_EQ(hid_get_product_string(dev.get(), shortText, 3), 0);
    EXPECT_EQ(std::wstring(shortText), L"A ");
    EXPECT_EQ(shortText[3], L'x');
    // A string the device lacks is an empty text with success, not a failure.
    EXPECT_EQ(hid_get_manufacturer_string(dev.get(), text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"");
    EXPECT_EQ(hid_get_serial_number_string(dev.get(), text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"");
    for (auto get : {hid_get_product_string, hid_get_manufacturer_string, hid_get_serial_number_string}) {
        EXPECT_EQ(get(dev.get(), nullptr, 64), -1);
        EXPECT_EQ(get(dev.get(), text, 0), -1);
        EXPECT_EQ(get(nullptr, text, 64), -1);
    }
    // Virtual devices have no string table to index, so this fails with a reason even though the
    // product name can be read.
    EXPECT_EQ(hid_get_indexed_string(dev.get(), 1, text, 64), -1);
    EXPECT_NE(Text(hid_error(dev.get())), L"Success");
}

TEST(HidApiDescriptor, CopiesTheWholeNodesDescriptor) {
    VirtualDevice pad(kTwoCollections, kVendor, 0xA081);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    unsigned char buffer[HID_API_MAX_REPORT_DESCRIPTOR_SIZE];
    // The answer is the descriptor's real length, not the buffer's size, and covers both
    // collections.
    EXPECT_EQ(hid_get_report_descriptor(dev.get(), buffer, sizeof buffer), static_cast<int>(kTwoCollections.size()));
    EXPECT_EQ(Bytes(buffer, buffer + kTwoCollections.size()), kTwoCollections);
    // A short buffer gets the first bytes, and the answer is the number copied, so a result equal
    // to the buffer's size may mean a cut descriptor.
    EXPECT_EQ(hid_get_report_descriptor(dev.get(), buffer, 5), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes(kTwoCollections.begin(), kTwoCollections.begin() + 5));
    EXPECT_EQ(hid_get_report_descriptor(dev.get(), nullptr, 5), -1);
    EXPECT_EQ(hid_get_report_descriptor(dev.get(), buffer, 0), -1);
    EXPECT_EQ(hid_get_report_descriptor(nullptr, buffer, sizeof buffer), -1);
}

// ---- The library's lifetime -------------------------------------------------

TEST(HidApiExit, DevicesOpenStayUsable) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xA091);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // Called while dev is open: the handle must keep what it needs, since both the read and the
    // write below go through it.
    EXPECT_EQ(hid_exit(), 0);
    pad.FeedInput({1, 2, 3, 4});
    unsigned char buffer[8];
    EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 1000), 4);
    const unsigned char out[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(hid_write(dev.get(), out, sizeof out), 5);
    // After an exit the library can be initialized again.
    EXPECT_EQ(hid_init(), 0);
}

}  // namespace
}  // namespace hidapitest
