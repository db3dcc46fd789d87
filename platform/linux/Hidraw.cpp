// hidraw nodes: what sysfs tells of them (report descriptor, ids, version,
// strings), their paths, and the channel of an open node.
//
// Everything a query needs comes from sysfs, so a node opens for queries
// without read or write permission on it, and without opening the device
// (an open of the node would wake a suspended USB device and start its
// polling). A query reads the descriptor and uevent, and a USB device's
// release and interface number; each string is read on request, from the
// files that hold it:
//   <class>/hidrawN/device/report_descriptor   the report descriptor
//   <class>/hidrawN/device/uevent              HID_ID=BUS:VENDOR:PRODUCT,
//                                              HID_NAME=..., HID_UNIQ=...
//   <class>/hidrawN/device/../../bcdDevice     the USB device's release
//   <class>/hidrawN/device/../../manufacturer  the USB device's strings
//                               .../product
//                               .../serial
// where <class> is /sys/class/hidraw and the node is /dev/hidrawN. A USB
// device (one whose ../.. has idVendor) has exactly the strings its files
// hold; any other (Bluetooth, I2C, uhid) has its HID name as the product and
// its unique ID as the serial number, and no manufacturer. Each of these
// files is a regular file of at most one page (the kernel's descriptor limit
// is 4,096 bytes too); anything else is refused unread.
//
// A connection opens the node alone: the kernel's copy of the descriptor
// (two ioctls) tells that the node still presents what the query parsed.
//
// Each handle opens its own fd for its writes and feature requests; the
// node's input reports come through the fd of its first reading handle,
// which the node keeps while any handle reads (Node.h), so a handle alone
// on its node reads and writes one fd.
#include "Backends.h"
#include "Uevent.h"
#include "VirtualDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hidport::linuxhid {
namespace {

constexpr char kDefaultClassDir[] = "/sys/class/hidraw";
constexpr char kDefaultDevDir[] = "/dev";

struct Roots {
    std::mutex mutex;
    std::string classDir = kDefaultClassDir;
    std::string devDir = kDefaultDevDir;
};

Roots& CurrentRoots() {
    static Roots roots;
    return roots;
}

void GetRoots(std::string& classDir, std::string& devDir) {
    Roots& roots = CurrentRoots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    classDir = roots.classDir;
    devDir = roots.devDir;
}

// The node number of "hidrawN"; -1 for any other name.
long NodeNumber(const std::string& name) {
    constexpr char kPrefix[] = "hidraw";
    constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    if (name.size() <= kPrefixLength || name.compare(0, kPrefixLength, kPrefix) != 0 ||
        name.size() > kPrefixLength + 9) {
        return -1;
    }
    long number = 0;
    for (std::size_t i = kPrefixLength; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// The most a sysfs file of a node may hold: one page, the most a sysfs
// attribute gives, and the kernel's limit for a report descriptor.
constexpr std::size_t kSysfsFileLimit = 4096;

// The whole of a regular file of at most kSysfsFileLimit bytes; ERROR_SUCCESS,
// the error of opening or reading it, or ERROR_INVALID_DATA for a file that
// is not regular (a fifo, a device) or holds more.
DWORD ReadSysfsFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // Non-blocking, so that a fifo put in a file's place cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    struct stat status;
    DWORD error = ERROR_SUCCESS;
    if (fstat(fd, &status) != 0) {
        error = ErrorFromErrno(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = ERROR_INVALID_DATA;
    }
    // A read of a regular file (sysfs's included) short of what was asked
    // has reached its end, so a file within the limit takes one read.
    std::uint8_t chunk[kSysfsFileLimit + 1];  // one byte more shows a file too long
    std::size_t total = 0;
    while (error == ERROR_SUCCESS) {
        const std::size_t asked = sizeof chunk - total;
        const ssize_t count = read(fd, chunk + total, asked);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = ErrorFromErrno(errno);
        } else if ((total += static_cast<std::size_t>(count)) > kSysfsFileLimit) {
            error = ERROR_INVALID_DATA;
        } else if (static_cast<std::size_t>(count) < asked) {
            break;
        }
    }
    close(fd);
    if (error == ERROR_SUCCESS) {
        bytes.assign(chunk, chunk + total);
    }
    return error;
}

std::string ReadText(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    ReadSysfsFile(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The first line of a file, without its newline; empty when it cannot be read.
std::string ReadLine(const std::string& path) {
    const std::string text = ReadText(path);
    return text.substr(0, text.find('\n'));
}

Bus BusOf(unsigned bus) {
    switch (bus) {
        case BUS_USB: return Bus::Usb;
        case BUS_BLUETOOTH: return Bus::Bluetooth;
        case BUS_I2C: return Bus::I2c;
        case BUS_SPI: return Bus::Spi;
        case BUS_VIRTUAL: return Bus::Virtual;
        default: return Bus::Unknown;
    }
}

// Bus, vendor and product from the uevent's HID_ID=BUS:VENDOR:PRODUCT (hex).
void ReadIds(const std::string& uevent, DeviceDescription& description) {
    const HidDeviceUevent read = ParseHidDeviceUevent(uevent);
    if (read.hasIds) {
        description.bus = BusOf(read.bus);
        description.attributes.VendorID = static_cast<USHORT>(read.vendor);
        description.attributes.ProductID = static_cast<USHORT>(read.product);
    }
}

// The report descriptor of node `name`.
DWORD ReadDescriptor(const std::string& classDir, const std::string& name, std::vector<std::uint8_t>& descriptor) {
    return ReadSysfsFile(classDir + "/" + name + "/device/report_descriptor", descriptor);
}

// Descriptor and attributes of node `name`; its strings are read on request
// (ReadHidrawString). Only a USB device has a release and an interface
// number, in the files of its interface and device above its HID device.
DWORD ReadNode(const std::string& classDir, const std::string& name, std::vector<std::uint8_t>& descriptor,
               DeviceDescription& description) {
    const DWORD error = ReadDescriptor(classDir, name, descriptor);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const std::string device = classDir + "/" + name + "/device";
    description.attributes = HIDD_ATTRIBUTES{};
    description.attributes.Size = sizeof(HIDD_ATTRIBUTES);
    ReadIds(ReadText(device + "/uevent"), description);
    if (description.bus != Bus::Usb) {
        return ERROR_SUCCESS;
    }
    const std::string number = ReadLine(device + "/../bInterfaceNumber");
    char* end = nullptr;
    const unsigned long value = std::strtoul(number.c_str(), &end, 16);
    if (!number.empty() && end != nullptr && *end == '\0' && value < 256) {
        description.interfaceNumber = static_cast<int>(value);
    }
    const std::string release = ReadText(device + "/../../bcdDevice");
    description.attributes.VersionNumber = static_cast<USHORT>(std::strtoul(release.c_str(), nullptr, 16));
    return ERROR_SUCCESS;
}

// An open fd of a node, closed with its last holder.
class NodeFd {
public:
    explicit NodeFd(int descriptor) : fd(descriptor) {}
    ~NodeFd() { close(fd); }
    NodeFd(const NodeFd&) = delete;
    NodeFd& operator=(const NodeFd&) = delete;
    const int fd;
};

// The node's fd for its input reports: the first reading handle's own, or
// one opened for reading only.
class HidrawSource final : public InputSource {
public:
    explicit HidrawSource(std::shared_ptr<const NodeFd> node) : held(std::move(node)), fd(held->fd) {}

    IoStatus ReadWire(std::uint8_t* buffer, std::size_t capacity) override { return ReadFd(fd, buffer, capacity); }
    pollfd ReadPoll() const override { return {fd, POLLIN, 0}; }
    int WireFd() const override { return fd; }

private:
    const std::shared_ptr<const NodeFd> held;
    const int fd;
};

SourceOpener HidrawSourceOpener(const std::string& node) {
    return [node](std::unique_ptr<InputSource>& source) {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return ErrorFromErrno(errno);
        }
        source = std::make_unique<HidrawSource>(std::make_shared<const NodeFd>(fd));
        return ERROR_SUCCESS;
    };
}

// A handle's own fd, for its writes and feature requests, and the node's
// input when the handle is the node's first reader.
class HidrawChannel : public Channel {
public:
    HidrawChannel(int descriptor, bool readable)
        : held(std::make_shared<const NodeFd>(descriptor)), fd(descriptor), readable(readable) {}

    // hidraw takes byte 0 as the report ID, and a 0 there as "unnumbered",
    // which it does not send: the Windows shape is its shape.
    IoStatus Write(const std::uint8_t* report, std::size_t length) override {
        ssize_t count;
        while ((count = write(fd, report, length)) < 0 && errno == EINTR) {}
        if (count < 0) {
            return errno == EAGAIN ? IoStatus::Wait() : IoStatus::Error(ErrorFromErrno(errno));
        }
        return IoStatus::Complete(static_cast<DWORD>(count));
    }

    // The answer has the report ID in byte 0 (0 when unnumbered), as the
    // kernel hands on the answer of a USB device: the Windows shape.
    IoStatus GetFeature(std::vector<std::uint8_t>& report) override {
        return Feature(HIDIOCGFEATURE(report.size()), report.data(), &report);
    }
    IoStatus GetInputReport(std::vector<std::uint8_t>& report) override {
        return Feature(HIDIOCGINPUT(report.size()), report.data(), &report);
    }
    IoStatus SetFeature(const std::vector<std::uint8_t>& report) override {
        std::vector<std::uint8_t> copy = report;  // the ioctl takes a writable buffer
        return Feature(HIDIOCSFEATURE(copy.size()), copy.data(), nullptr);
    }

    pollfd WritePoll() const override { return {fd, POLLOUT, 0}; }
    // The fd was opened for reading and writing; its kernel queue holds
    // the node's reports since the handle's open, as a source opened
    // then would.
    std::unique_ptr<InputSource> ShareAsInputSource() override {
        return readable ? std::make_unique<HidrawSource>(held) : nullptr;
    }

private:
    // One feature ioctl; it blocks until the device answers or the kernel
    // gives up on it. `answer`, when given, is cut to the bytes answered.
    IoStatus Feature(unsigned long request, std::uint8_t* buffer, std::vector<std::uint8_t>* answer) {
        int count;
        while ((count = ioctl(fd, request, buffer)) < 0 && errno == EINTR) {}
        if (count < 0) {
            return IoStatus::Error(ErrorFromErrno(errno));
        }
        if (answer) {
            answer->resize(std::min(answer->size(), static_cast<std::size_t>(count)));
        }
        return IoStatus::Complete(static_cast<DWORD>(count));
    }

    const std::shared_ptr<const NodeFd> held;
    const int fd;
    const bool readable;
};

int OpenFlags(DWORD access) {
    const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    return (read && write ? O_RDWR : read ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC;
}

}  // namespace

void SetHidrawRootsForTesting(const std::string& sysClassHidraw, const std::string& devDir) {
    Roots& roots = CurrentRoots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    roots.classDir = sysClassHidraw.empty() ? kDefaultClassDir : sysClassHidraw;
    roots.devDir = devDir.empty() ? kDefaultDevDir : devDir;
}

namespace {

// The sysfs class folder and node name of a hidraw path base ("/dev/hidrawN");
// false for any other path.
bool NodeOf(const std::string& base, std::string& classDir, std::string& name) {
    std::string devDir;
    GetRoots(classDir, devDir);
    const std::size_t slash = base.rfind('/');
    name = slash == std::string::npos ? base : base.substr(slash + 1);
    return NodeNumber(name) >= 0 && base == devDir + "/" + name;
}

// True when the node open on `fd` presents `descriptor`: the kernel's copy
// by ioctl, or, where the fd is no hidraw node's (a test's tree of regular
// files), the sysfs file's.
bool Presents(int fd, const std::string& classDir, const std::string& name,
              const std::vector<std::uint8_t>& descriptor) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0) {
        if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE || static_cast<std::size_t>(size) != descriptor.size()) {
            return false;
        }
        hidraw_report_descriptor kernel;
        kernel.size = static_cast<__u32>(size);
        return ioctl(fd, HIDIOCGRDESC, &kernel) == 0 && std::equal(descriptor.begin(), descriptor.end(), kernel.value);
    }
    if (errno != ENOTTY && errno != EINVAL) {
        return false;
    }
    std::vector<std::uint8_t> now;
    return ReadDescriptor(classDir, name, now) == ERROR_SUCCESS && now == descriptor;
}

}  // namespace

DWORD OpenHidraw(const std::string& base, DWORD access, OpenedDevice& device) {
    std::string classDir, name;
    if (!NodeOf(base, classDir, name)) {
        return ERROR_FILE_NOT_FOUND;
    }
    const DWORD error = ReadNode(classDir, name, device.descriptor, device.description);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    device.openSource = HidrawSourceOpener(base);
    if (access == 0) {
        return ERROR_SUCCESS;
    }
    const int fd = open(base.c_str(), OpenFlags(access));
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    device.channel = std::make_unique<HidrawChannel>(fd, (access & GENERIC_READ) != 0);
    return ERROR_SUCCESS;
}

DWORD OpenHidrawChannel(const std::string& base, DWORD access, const std::vector<std::uint8_t>& descriptor,
                        std::unique_ptr<Channel>& channel) {
    std::string classDir, name;
    if (!NodeOf(base, classDir, name)) {
        return ERROR_FILE_NOT_FOUND;
    }
    const int fd = open(base.c_str(), OpenFlags(access));
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    if (!Presents(fd, classDir, name, descriptor)) {
        close(fd);
        return ERROR_FILE_NOT_FOUND;  // another device has the node's number now
    }
    channel = std::make_unique<HidrawChannel>(fd, (access & GENERIC_READ) != 0);
    return ERROR_SUCCESS;
}

DWORD ReadHidrawDescriptor(const std::string& base, std::vector<std::uint8_t>& descriptor) {
    std::string classDir, name;
    return NodeOf(base, classDir, name) ? ReadDescriptor(classDir, name, descriptor) : ERROR_FILE_NOT_FOUND;
}

std::string ReadHidrawString(const std::string& base, DeviceString kind) {
    std::string classDir, name;
    if (!NodeOf(base, classDir, name)) {
        return {};
    }
    const std::string device = classDir + "/" + name + "/device";
    const std::string usb = device + "/../..";
    if (access((usb + "/idVendor").c_str(), F_OK) == 0) {
        switch (kind) {
            case DeviceString::Manufacturer: return ReadLine(usb + "/manufacturer");
            case DeviceString::Product: return ReadLine(usb + "/product");
            case DeviceString::SerialNumber: return ReadLine(usb + "/serial");
        }
        return {};
    }
    if (kind == DeviceString::Manufacturer) {
        return {};
    }
    const HidDeviceUevent uevent = ParseHidDeviceUevent(ReadText(device + "/uevent"));
    return kind == DeviceString::Product ? uevent.name : uevent.uniq;
}

void ListHidrawPaths(std::vector<std::string>& paths) {
    std::string classDir, devDir;
    GetRoots(classDir, devDir);
    std::vector<std::pair<long, std::string>> nodes;
    if (DIR* dir = opendir(classDir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const long number = NodeNumber(entry->d_name);
            if (number >= 0) {
                nodes.emplace_back(number, entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        // A node whose descriptor cannot be read or parsed is passed over.
        // The parse of a node open meanwhile is its node's.
        std::vector<std::uint8_t> descriptor;
        if (ReadDescriptor(classDir, node.second, descriptor) != ERROR_SUCCESS) {
            continue;
        }
        const std::string base = devDir + "/" + node.second;
        const std::size_t collections = FindNode(base, std::move(descriptor), HidrawSourceOpener(base))->Collections();
        for (std::string& path : CollectionPaths(base, collections)) {
            paths.push_back(std::move(path));
        }
    }
}

}  // namespace hidport::linuxhid
