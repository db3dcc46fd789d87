#include "RawNode.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif

namespace hidport::hidapi {

RawNode::~RawNode() {
    if (fd >= 0) {
        close(fd);
    }
}

int RawNode::Fd() {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd < 0) {
        if (!usable) {
            errno = ENODEV;
            return -1;
        }
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    return fd;
}

int RawNode::Write(const unsigned char* data, std::size_t length) {
    const int node = Fd();
    return node < 0 ? -1 : static_cast<int>(write(node, data, length));
}

int RawNode::SetFeature(const unsigned char* data, std::size_t length) {
    const int node = Fd();
    return node < 0 ? -1 : ioctl(node, HIDIOCSFEATURE(length), data);
}

int RawNode::GetFeature(unsigned char* data, std::size_t length) {
    const int node = Fd();
    return node < 0 ? -1 : ioctl(node, HIDIOCGFEATURE(length), data);
}

int RawNode::GetInput(unsigned char* data, std::size_t length) {
    const int node = Fd();
    return node < 0 ? -1 : ioctl(node, HIDIOCGINPUT(length), data);
}

}  // namespace hidport::hidapi
