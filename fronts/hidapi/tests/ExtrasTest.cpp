// hidport's additions to hidapi's interface, on virtual devices.
#include <hidapi/hidport_hidapi.h>

#include "FrontTestSupport.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace hidapitest {
namespace {

constexpr unsigned short kVendor = 0x1209;

TEST(HidportCollections, EachEntryHasItsCollectionsPathWhichOpensItAlone) {
    VirtualDevice pad(kTwoCollections, kVendor, 0xB001);
    ListPtr list(hidport_hid_enumerate_collections(kVendor, 0xB001));
    ASSERT_TRUE(list);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->path, pad.Paths().at(0));
    EXPECT_EQ(list->next->path, pad.Paths().at(1));
    EXPECT_EQ(list->next->usage, 5);

    DevicePtr second(hid_open_path(list->next->path));
    ASSERT_TRUE(second);
    EXPECT_STREQ(hid_get_device_info(second.get())->path, list->next->path);
    pad.FeedInput({1, 0x11, 0x12});        // the first collection's
    pad.FeedInput({2, 0x21, 0x22, 0x23});  // the second's
    unsigned char buffer[8];
    EXPECT_EQ(hid_read_timeout(second.get(), buffer, sizeof buffer, 1000), 4);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(hid_read_timeout(second.get(), buffer, sizeof buffer, 20), 0);
    // Writes go to the collection's own output report only.
    const unsigned char out[3] = {3, 1, 2};
    EXPECT_EQ(hid_write(second.get(), out, sizeof out), 3);
    Bytes taken;
    ASSERT_TRUE(pad.TakeOutput(taken, 1000));
    EXPECT_EQ(taken, (Bytes{3, 1, 2}));

    EXPECT_EQ(hidport_hid_enumerate_collections(kVendor, 0xB00F), nullptr);
}

// The queue holds reports where another handle reads the same node (a
// handle alone on its node reads the node itself): here a second device on
// the node takes every report, and the first keeps the newest two.
TEST(HidportQueueLength, KeepsTheNewestReports) {
    VirtualDevice pad(kUnnumbered, kVendor, 0xB011);
    DevicePtr dev = OpenNode(pad);
    DevicePtr other = OpenNode(pad);
    ASSERT_TRUE(dev && other);
    EXPECT_EQ(hidport_hid_set_queue_length(dev.get(), 2), 0);
    for (unsigned char i = 1; i <= 5; ++i) pad.FeedInput({i, 0, 0, 0});
    unsigned char buffer[8];
    std::vector<int> firsts;
    while (hid_read_timeout(other.get(), buffer, sizeof buffer, 20) > 0) firsts.push_back(buffer[0]);
    EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3, 4, 5}));
    firsts.clear();
    while (hid_read_timeout(dev.get(), buffer, sizeof buffer, 20) > 0) firsts.push_back(buffer[0]);
    EXPECT_EQ(firsts, (std::vector<int>{4, 5}));
    for (int refused : {0, 1, 513, -1}) {
        EXPECT_EQ(hidport_hid_set_queue_length(dev.get(), refused), -1) << refused;
        EXPECT_NE(Text(hid_error(dev.get())), L"Success");
    }
    EXPECT_EQ(hidport_hid_set_queue_length(nullptr, 8), -1);
}

struct Seen {
    std::vector<std::pair<hidport_hid_event, std::string>> events;
};

void Record(hidport_hid_event event, const hid_device_info* device, void* data) {
    static_cast<Seen*>(data)->events.emplace_back(event, device != nullptr ? device->path : "");
}

TEST(HidportWatcher, ReportsArrivalsAndRemovalsOfItsFilter) {
    Seen seen;
    hidport_hid_watcher* watcher = hidport_hid_watcher_open(kVendor, 0xB021, 0, 0, 0, Record, &seen);
    ASSERT_NE(watcher, nullptr);
    const int fd = hidport_hid_watcher_fd(watcher);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(hidport_hid_watcher_dispatch(watcher, 0), 0);

    auto pad = std::make_unique<VirtualDevice>(kUnnumbered, kVendor, 0xB021);
    VirtualDevice other(kUnnumbered, kVendor, 0xB022);  // not the filter's
    const std::string path = pad->Paths().at(0);
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 2000), 1);
    EXPECT_EQ(hidport_hid_watcher_dispatch(watcher, 1000), 1);
    pad.reset();
    EXPECT_EQ(hidport_hid_watcher_dispatch(watcher, 1000), 1);
    EXPECT_EQ(seen.events, (std::vector<std::pair<hidport_hid_event, std::string>>{{HIDPORT_HID_ARRIVED, path},
                                                                                   {HIDPORT_HID_LEFT, path}}));
    hidport_hid_watcher_close(watcher);
    hidport_hid_watcher_close(nullptr);
    EXPECT_EQ(hidport_hid_watcher_fd(nullptr), -1);
    EXPECT_EQ(hidport_hid_watcher_dispatch(nullptr, 0), -1);
    EXPECT_EQ(hidport_hid_watcher_open(0, 0, 0, 0, 0, nullptr, nullptr), nullptr);
}

TEST(HidportWatcher, ListsTheDevicesPresentFirstWhenAsked) {
    VirtualDevice pad(kMouse, kVendor, 0xB023, 0, "Mouse");
    struct Arrivals {
        std::vector<std::wstring> products;
        std::vector<int> usages;
    } arrivals;
    auto record = [](hidport_hid_event event, const hid_device_info* device, void* data) {
        auto* a = static_cast<Arrivals*>(data);
        if (event == HIDPORT_HID_ARRIVED) {
            a->products.push_back(device->product_string);
            a->usages.push_back(device->usage);
        }
    };
    hidport_hid_watcher* watcher = hidport_hid_watcher_open(kVendor, 0xB023, 1, 2, 1, record, &arrivals);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(hidport_hid_watcher_dispatch(watcher, 1000), 1);
    EXPECT_EQ(arrivals.products, (std::vector<std::wstring>{L"Mouse"}));
    EXPECT_EQ(arrivals.usages, (std::vector<int>{2}));
    hidport_hid_watcher_close(watcher);
}

TEST(HidportFields, ListsTheControls) {
    VirtualDevice pad(kMouse, kVendor, 0xB031);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    hidport_hid_usage usages[8];
    ASSERT_EQ(hidport_hid_get_usages(dev.get(), HIDPORT_HID_INPUT, usages, 8), 3);
    EXPECT_EQ(usages[0].usage_page, 9);
    EXPECT_EQ(usages[0].usage, 1);
    EXPECT_EQ(usages[0].usage_max, 3);
    EXPECT_EQ(usages[0].is_button, 1);
    // Then X and Y, in the parser's order.
    std::vector<unsigned short> values = {usages[1].usage, usages[2].usage};
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<unsigned short>{0x30, 0x31}));
    EXPECT_EQ(usages[1].usage_page, 1);
    EXPECT_EQ(usages[1].logical_min, -127);
    EXPECT_EQ(usages[1].logical_max, 127);
    EXPECT_EQ(usages[1].bit_size, 8);
    EXPECT_EQ(usages[1].is_button, 0);
    // Too small a list: the count still says how many there are.
    EXPECT_EQ(hidport_hid_get_usages(dev.get(), HIDPORT_HID_INPUT, usages, 1), 3);
    EXPECT_EQ(hidport_hid_get_usages(dev.get(), HIDPORT_HID_INPUT, nullptr, 0), 3);
    EXPECT_EQ(hidport_hid_get_usages(dev.get(), HIDPORT_HID_OUTPUT, usages, 8), 0);
    EXPECT_EQ(hidport_hid_get_usages(dev.get(), HIDPORT_HID_INPUT, nullptr, 8), -1);
    EXPECT_EQ(hidport_hid_get_usages(dev.get(), 7, usages, 8), -1);
    EXPECT_EQ(hidport_hid_get_usages(nullptr, HIDPORT_HID_INPUT, usages, 8), -1);
}

TEST(HidportFields, ReadsFieldsOfAReportAsHidReadGaveIt) {
    VirtualDevice pad(kMouse, kVendor, 0xB032);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    pad.FeedInput({0x05, 0xFF, 0x10});  // buttons 1 and 3, X -1, Y 16
    unsigned char report[8];
    ASSERT_EQ(hid_read_timeout(dev.get(), report, sizeof report, 1000), 3);
    unsigned long value = 0;
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_INPUT, report, 3, 1, 0x30, &value), 0);
    EXPECT_EQ(value, 0xFFu);
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_INPUT, report, 3, 1, 0x31, &value), 0);
    EXPECT_EQ(value, 0x10u);
    struct Button {
        unsigned short usage;
        int on;
    };
    for (Button b : {Button{1, 1}, Button{2, 0}, Button{3, 1}}) {
        EXPECT_EQ(hidport_hid_get_button(dev.get(), HIDPORT_HID_INPUT, report, 3, 9, b.usage), b.on) << b.usage;
    }
    // Failures: no such control, a report longer than the device's, no report.
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_INPUT, report, 3, 1, 0x38, &value), -1);
    EXPECT_EQ(hidport_hid_get_button(dev.get(), HIDPORT_HID_INPUT, report, 3, 9, 4), -1);
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_INPUT, report, 8, 1, 0x30, &value), -1);
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_INPUT, nullptr, 3, 1, 0x30, &value), -1);
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_INPUT, report, 3, 1, 0x30, nullptr), -1);
    EXPECT_EQ(hidport_hid_get_value(nullptr, HIDPORT_HID_INPUT, report, 3, 1, 0x30, &value), -1);
}

TEST(HidportFields, WritesFieldsIntoAReportForHidWrite) {
    VirtualDevice pad(kNumbered, kVendor, 0xB033);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    // Output report 3: four 8-bit fields of usage 4.
    unsigned char report[5] = {3, 0, 0, 0, 0};
    hidport_hid_usage usages[4];
    ASSERT_EQ(hidport_hid_get_usages(dev.get(), HIDPORT_HID_OUTPUT, usages, 4), 1);
    EXPECT_EQ(usages[0].report_id, 3);
    EXPECT_EQ(usages[0].report_count, 4);
    ASSERT_EQ(hidport_hid_set_value(dev.get(), HIDPORT_HID_OUTPUT, report, 5, 0xFF00, 4, 7), 0);
    unsigned long value = 0;
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_OUTPUT, report, 5, 0xFF00, 4, &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(report[0], 3);
    // Report ID 4 is a feature report: not the output report's.
    EXPECT_EQ(hidport_hid_get_value(dev.get(), HIDPORT_HID_OUTPUT, report, 5, 0xFF00, 5, &value), -1);
    // A value wider than the 8-bit field is refused, the report unchanged.
    unsigned char feature[3] = {4, 0, 0};
    EXPECT_EQ(hidport_hid_set_value(dev.get(), HIDPORT_HID_FEATURE, feature, 3, 0xFF00, 5, 0x1FF), -1);
    EXPECT_EQ(Bytes(feature, feature + 3), (Bytes{4, 0, 0}));
}

TEST(HidportFields, SetsAValueThatHidWriteSends) {
    // One output value of 12 bits after a 4-bit one, no report IDs.
    const Bytes descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x0F, 0x75, 0x04,
                              0x95, 0x01, 0x09, 0x02, 0x91, 0x02, 0x75, 0x0C, 0x09, 0x03, 0x91, 0x02, 0xC0};
    VirtualDevice pad(descriptor, kVendor, 0xB034);
    DevicePtr dev = OpenNode(pad);
    ASSERT_TRUE(dev);
    unsigned char report[3] = {0, 0, 0};
    ASSERT_EQ(hidport_hid_set_value(dev.get(), HIDPORT_HID_OUTPUT, report, 3, 0xFF00, 2, 0x5), 0);
    ASSERT_EQ(hidport_hid_set_value(dev.get(), HIDPORT_HID_OUTPUT, report, 3, 0xFF00, 3, 0xABC), 0);
    EXPECT_EQ(Bytes(report, report + 3), (Bytes{0, 0xC5, 0xAB}));
    EXPECT_EQ(hidport_hid_set_value(dev.get(), HIDPORT_HID_OUTPUT, report, 3, 0xFF00, 2, 0x10), -1);
    EXPECT_EQ(Bytes(report, report + 3), (Bytes{0, 0xC5, 0xAB}));
    EXPECT_EQ(hid_write(dev.get(), report, 3), 3);
    Bytes taken;
    ASSERT_TRUE(pad.TakeOutput(taken, 1000));
    EXPECT_EQ(taken, (Bytes{0, 0xC5, 0xAB}));
}

}  // namespace
}  // namespace hidapitest
