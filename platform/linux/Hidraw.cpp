// hidraw nodes: what sysfs tells of them (report descriptor, ids, version,
// strings), their paths, and the channel of an open node.
//
// Everything a query needs comes from sysfs, so a node opens for queries
// without read or write permission on it:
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
    std::uint8_t chunk[kSysfsFileLimit + 1];  // one byte more shows a file too long
    std::size_t total = 0;
    while (error == ERROR_SUCCESS) {
        const ssize_t count = read(fd, chunk + total, sizeof chunk - total);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = ErrorFromErrno(errno);
        } else if (count == 0) {
            break;
        } else if ((total += static_cast<std::size_t>(count)) > kSysfsFileLimit) {
            error = ERROR_INVALID_DATA;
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

// Descriptor and attributes of node `name`.
DWORD ReadNode(const std::string& classDir, const std::string& name, std::vector<std::uint8_t>& descriptor,
               DeviceDescription& description) {
    const std::string device = classDir + "/" + name + "/device";
    const DWORD error = ReadSysfsFile(device + "/report_descriptor", descriptor);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    description.attributes = HIDD_ATTRIBUTES{};
    description.attributes.Size = sizeof(HIDD_ATTRIBUTES);
    ReadIds(ReadText(device + "/uevent"), description);
    // A USB device's HID device sits under its USB interface.
    if (description.bus == Bus::Usb) {
        const std::string number = ReadLine(device + "/../bInterfaceNumber");
        char* end = nullptr;
        const unsigned long value = std::strtoul(number.c_str(), &end, 16);
        if (!number.empty() && end != nullptr && *end == '\0' && value < 256) {
            description.interfaceNumber = static_cast<int>(value);
        }
    }
    const std::string release = ReadText(device + "/../../bcdDevice");
    description.attributes.VersionNumber = static_cast<USHORT>(std::strtoul(release.c_str(), nullptr, 16));
    return ERROR_SUCCESS;
}

// The strings of node `name` (see the top of this file).
void ReadStrings(const std::string& classDir, const std::string& name, DeviceDescription& description) {
    const std::string device = classDir + "/" + name + "/device";
    const std::string usb = device + "/../..";
    if (access((usb + "/idVendor").c_str(), F_OK) == 0) {
        description.manufacturer = ReadLine(usb + "/manufacturer");
        description.product = ReadLine(usb + "/product");
        description.serialNumber = ReadLine(usb + "/serial");
        return;
    }
    const HidDeviceUevent uevent = ParseHidDeviceUevent(ReadText(device + "/uevent"));
    description.product = uevent.name;
    description.serialNumber = uevent.uniq;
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

DWORD OpenHidraw(const std::string& base, DWORD access, OpenedDevice& device) {
    std::string classDir, devDir;
    GetRoots(classDir, devDir);
    const std::size_t slash = base.rfind('/');
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    if (NodeNumber(name) < 0 || base != devDir + "/" + name) {
        return ERROR_FILE_NOT_FOUND;
    }
    const DWORD error = ReadNode(classDir, name, device.descriptor, device.description);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    ReadStrings(classDir, name, device.description);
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
        DeviceDescription description;
        if (ReadNode(classDir, node.second, descriptor, description) != ERROR_SUCCESS) {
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
