// Counts, under callgrind in the kernel guest, the instructions of a queued
// hid_read_timeout(…, 0) in a program of one thread, where the C library's
// read() and poll() make no cancellation bookkeeping (the guest's other
// counts, bench/device/callgrind-guest, come from a program with a second
// thread). Built against Debian's hidapi; bench/hidapi/callgrind-guest runs
// it on Debian's library and, with LD_LIBRARY_PATH at ours, on hidport's.
// The device is made through /dev/uhid here, without hidport.
//
//   hidport_hidapi_counted_reads N    N queued reads, 30 at a time
#include <hidapi.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned short kVendor = 0x1209;
constexpr std::size_t kReportSize = 64;

// A vendor collection with one 64-byte input and output report, no IDs.
const std::vector<unsigned char> kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                                0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03,
                                                0x91, 0x02, 0xC0};

class Uhid {
public:
    Uhid(unsigned short product) : fd(open("/dev/uhid", O_RDWR | O_CLOEXEC)) {
        if (fd < 0) {
            std::perror("/dev/uhid");
            std::exit(1);
        }
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name, "bench %04x",
                      product);
        event.u.create2.rd_size = static_cast<__u16>(kDescriptor.size());
        event.u.create2.bus = 0x03;
        event.u.create2.vendor = kVendor;
        event.u.create2.product = product;
        std::memcpy(event.u.create2.rd_data, kDescriptor.data(), kDescriptor.size());
        Write(event);
    }
    ~Uhid() {
        uhid_event event{};
        event.type = UHID_DESTROY;
        Write(event);
        close(fd);
    }
    void Input(const unsigned char* report) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = kReportSize;
        std::memcpy(event.u.input2.data, report, kReportSize);
        Write(event);
    }

private:
    void Write(const uhid_event& event) {
        if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
            std::perror("uhid write");
            std::exit(1);
        }
    }
    int fd;
};

// The node of the device with this product ID, once the kernel made it.
std::string PathOf(unsigned short product) {
    for (int i = 0; i < 500; ++i) {
        if (hid_device_info* list = hid_enumerate(kVendor, product)) {
            std::string path = list->path;
            hid_free_enumeration(list);
            if (access(path.c_str(), R_OK | W_OK) == 0) return path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "no node for %04x:%04x\n", kVendor, product);
    std::exit(1);
}


constexpr int kBatch = 30;  // within every queue on the way (hidraw 64, hidport 32)

}  // namespace

// The function callgrind counts (--toggle-collect=counted_read), as it is.
extern "C" __attribute__((noipa)) int counted_read(hid_device* dev, unsigned char* buffer, std::size_t length) {
    return hid_read_timeout(dev, buffer, length, 0);
}

int main(int argc, char** argv) {
    const long count = argc == 2 ? std::atol(argv[1]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s N\n", argv[0]);
        return 2;
    }
    Uhid device(0xD000);
    hid_device* dev = hid_open_path(PathOf(0xD000).c_str());
    if (dev == nullptr) {
        std::fprintf(stderr, "hid_open_path failed\n");
        return 1;
    }
    unsigned char report[kReportSize] = {1};
    unsigned char buffer[kReportSize + 1];
    for (long done = 0; done < count; done += kBatch) {
        for (int i = 0; i < kBatch; ++i) device.Input(report);
        for (int i = 0; i < kBatch; ++i) {
            if (counted_read(dev, buffer, sizeof buffer) != static_cast<int>(kReportSize)) {
                std::fprintf(stderr, "hid_read_timeout did not give the report\n");
                return 1;
            }
        }
    }
    hid_close(dev);
    std::printf("%s: %ld queued reads done\n", hid_version_str(), count);
    return 0;
}
