// The hidraw node itself, for the reports hidport's model of a device does
// not move: hidapi hands the kernel any report the caller gives (an ID the
// descriptor does not declare, a length other than the report's), and
// devices exist that want exactly that. Only for /dev/hidrawN paths; each
// call answers as the kernel does (-1 with errno).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace hidport::hidapi {

class RawNode {
public:
    // `hidraw`: whether the path is a hidraw node (see IsHidrawNode).
    RawNode(std::string nodePath, bool hidraw) : path(std::move(nodePath)), usable(hidraw) {}
    ~RawNode();
    RawNode(const RawNode&) = delete;
    RawNode& operator=(const RawNode&) = delete;

    // False for a path that is no hidraw node.
    bool Usable() const { return usable; }

    int Write(const unsigned char* data, std::size_t length);
    int SetFeature(const unsigned char* data, std::size_t length);
    int GetFeature(unsigned char* data, std::size_t length);
    int GetInput(unsigned char* data, std::size_t length);

private:
    int Fd();  // opened at the first use; -1 with errno when it cannot be
    std::mutex mutex;
    std::string path;
    bool usable;
    int fd = -1;
};

}  // namespace hidport::hidapi
