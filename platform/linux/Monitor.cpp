// The interface monitor on Linux. hidraw nodes come and go as the kernel's
// uevents say, read from a netlink socket of the NETLINK_KOBJECT_UEVENT
// family (the kernel's own messages, not udev's: no daemon or library is
// needed, so it works where no udev runs). Virtual devices announce
// themselves to every open monitor.
//
// A node's arrival is reported once the enumeration lists it (its sysfs
// attributes read and its descriptor parsed) and its device node exists;
// until then it is retried on a timer, and given up when it never gets
// there or is removed first (then neither is reported). The one fd callers
// poll is an epoll set of the socket, the signal of announced changes and
// that timer.
#include "Monitor.h"

#include "Backends.h"
#include "Uevent.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

using hidport::platform::InterfaceChange;
using hidport::platform::InterfaceMonitor;

namespace hidport::linuxhid {
namespace {

// Announced virtual changes a monitor holds before it drops them as lost.
constexpr std::size_t kMaxAnnounced = 4096;
// The socket's receive buffer asked for: room for the uevents of a few
// hundred devices made at once between two Waits.
constexpr int kReceiveBuffer = 4 << 20;
constexpr unsigned kKernelUeventGroup = 1;
// How often a node that is not usable yet is looked at again, and for how long.
constexpr long kRetryMs = 10;
constexpr std::chrono::seconds kReadyLimit(5);
// The most messages one Take reads: the rest wait for the next, so that a
// flood (anyone with CAP_NET_ADMIN may send to the socket) cannot hold a
// Wait past its time limit, or from seeing that it was closed.
constexpr int kMaxMessagesPerTake = 256;

using Clock = std::chrono::steady_clock;

std::atomic<int> bufferForTesting{0};

// The collection paths of every listed, usable hidraw node, by node name.
std::map<std::string, std::vector<std::string>> ListNodes() {
    std::vector<std::string> paths;
    ListHidrawPaths(paths);
    std::map<std::string, std::vector<std::string>> nodes;
    for (const std::string& path : paths) {
        const std::string base = SplitCollectionPath(path).base;
        if (access(base.c_str(), F_OK) == 0) {
            nodes[base.substr(base.rfind('/') + 1)].push_back(path);
        }
    }
    return nodes;
}

void Append(std::vector<InterfaceChange>& changes, InterfaceChange::Kind kind, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        changes.push_back({kind, path});
    }
}

// The kernel's uevents: a netlink socket of the NETLINK_KOBJECT_UEVENT
// family, bound to the kernel's group.
class NetlinkSource : public UeventSource {
public:
    NetlinkSource() = default;
    NetlinkSource(const NetlinkSource&) = delete;
    NetlinkSource& operator=(const NetlinkSource&) = delete;
    ~NetlinkSource() override {
        if (netlink >= 0) {
            close(netlink);
        }
    }

    bool Open() {
        netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        if (netlink < 0) {
            return false;
        }
        // Forcing the size needs CAP_NET_ADMIN; without it the system's
        // limit holds, and an overflow is reported as lost changes.
        const int buffer = bufferForTesting.load() != 0 ? bufferForTesting.load() : kReceiveBuffer;
        if (setsockopt(netlink, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
            setsockopt(netlink, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        const int on = 1;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = kKernelUeventGroup;
        return setsockopt(netlink, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
               bind(netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    int Fd() const override { return netlink; }

    Received Receive(char* buffer, std::size_t capacity, std::size_t& length) override {
        iovec data{buffer, capacity};
        sockaddr_nl sender{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t received;
        while ((received = recvmsg(netlink, &message, MSG_DONTWAIT)) < 0 && errno == EINTR) {}
        if (received < 0) {
            return errno == ENOBUFS ? Received::Dropped : Received::None;  // ENOBUFS: the kernel dropped some
        }
        length = static_cast<std::size_t>(received);
        return FromKernel(message, sender) ? Received::Message : Received::Rejected;
    }

private:
    // Only the kernel's own messages: sent by port 0, with root's credentials.
    static bool FromKernel(const msghdr& message, const sockaddr_nl& sender) {
        if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || sender.nl_pid != 0) {
            return false;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                return credentials.uid == 0;
            }
        }
        return false;
    }

    int netlink = -1;
};

class LinuxMonitor;

struct OpenMonitors {
    std::mutex mutex;
    std::vector<LinuxMonitor*> monitors;
};

OpenMonitors& TheOpenMonitors() {
    static OpenMonitors* open = new OpenMonitors;  // outlives static destructors
    return *open;
}

class LinuxMonitor : public InterfaceMonitor {
public:
    explicit LinuxMonitor(std::unique_ptr<UeventSource> from) : source(std::move(from)) {}
    LinuxMonitor(const LinuxMonitor&) = delete;
    LinuxMonitor& operator=(const LinuxMonitor&) = delete;

    ~LinuxMonitor() override {
        {
            OpenMonitors& open = TheOpenMonitors();
            std::lock_guard<std::mutex> lock(open.mutex);
            open.monitors.erase(std::remove(open.monitors.begin(), open.monitors.end(), this), open.monitors.end());
        }
        for (int fd : {epoll, timer}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    bool Open() {
        if (!signal.Valid()) {
            return false;
        }
        timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        epoll = epoll_create1(EPOLL_CLOEXEC);
        if (timer < 0 || epoll < 0) {
            return false;
        }
        for (int fd : {source->Fd(), signal.Fd(), timer}) {
            epoll_event watch{};
            watch.events = EPOLLIN;
            if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) {
                return false;
            }
        }
        // After the socket is bound, so that a node made meanwhile is
        // either listed here or announced by a uevent (or both).
        nodes = ListNodes();
        OpenMonitors& open = TheOpenMonitors();
        std::lock_guard<std::mutex> lock(open.mutex);
        open.monitors.push_back(this);
        return true;
    }

    void Take(std::vector<InterfaceChange>& changes) override {
        std::uint64_t expirations;
        while (read(timer, &expirations, sizeof expirations) < 0 && errno == EINTR) {}
        ReceiveUevents(changes);
        SettlePending(changes);
        ArmTimer(!pending.empty());
        std::lock_guard<std::mutex> lock(mutex);
        changes.insert(changes.end(), announced.begin(), announced.end());
        announced.clear();
        UpdateSignalLocked();
    }

    void WaitForChanges(int milliseconds) override {
        pollfd ready{epoll, POLLIN, 0};
        poll(&ready, 1, milliseconds);  // an interrupted wait returns early, as a spurious wake
    }

    void Wake() override {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        UpdateSignalLocked();
    }

    HidWatcher::PollHandle Handle() const override { return epoll; }

    void Announce(bool arrived, const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(mutex);
        if (announced.size() + paths.size() > kMaxAnnounced) {
            announced.clear();
            announced.push_back({InterfaceChange::Lost, ""});
        } else {
            for (const std::string& path : paths) {
                announced.push_back({arrived ? InterfaceChange::Arrived : InterfaceChange::Removed, path});
            }
        }
        UpdateSignalLocked();
    }

private:
    struct PendingNode {
        std::string node;
        Clock::time_point giveUp;
    };

    // Reads the queued uevents, kMaxMessagesPerTake at most: a removal is
    // reported for a node reported present, an addition waits in `pending`
    // until the node is usable.
    void ReceiveUevents(std::vector<InterfaceChange>& out) {
        bool lost = false;
        for (int turn = 0; turn < kMaxMessagesPerTake; ++turn) {
            char buffer[8192];
            std::size_t length = 0;
            const UeventSource::Received received = source->Receive(buffer, sizeof buffer, length);
            if (received == UeventSource::Received::None) {
                break;
            }
            if (received == UeventSource::Received::Dropped) {
                lost = true;
                continue;
            }
            HidrawUevent uevent;
            if (received != UeventSource::Received::Message || !ParseHidrawUevent(buffer, length, uevent)) {
                continue;
            }
            auto waiting = std::find_if(pending.begin(), pending.end(),
                                        [&](const PendingNode& p) { return p.node == uevent.node; });
            if (uevent.action == HidrawUevent::Add) {
                if (waiting == pending.end()) {
                    pending.push_back({uevent.node, Clock::now() + kReadyLimit});
                }
                continue;
            }
            if (waiting != pending.end()) {
                pending.erase(waiting);  // gone before it was usable: neither is reported
            }
            auto known = nodes.find(uevent.node);
            if (known != nodes.end()) {
                Append(out, InterfaceChange::Removed, known->second);
                nodes.erase(known);
            }
        }
        if (lost) {
            out.push_back({InterfaceChange::Lost, ""});
            nodes = ListNodes();
            pending.clear();
        }
    }

    // Reports the pending nodes that the enumeration now lists.
    void SettlePending(std::vector<InterfaceChange>& out) {
        if (pending.empty()) {
            return;
        }
        const auto listed = ListNodes();
        const Clock::time_point now = Clock::now();
        std::vector<PendingNode> still;
        for (const PendingNode& node : pending) {
            auto found = listed.find(node.node);
            if (found == listed.end()) {
                if (now < node.giveUp) {
                    still.push_back(node);
                }
                continue;
            }
            std::vector<std::string>& known = nodes[node.node];
            for (const std::string& path : known) {  // a node reused while its removal was lost
                if (std::find(found->second.begin(), found->second.end(), path) == found->second.end()) {
                    out.push_back({InterfaceChange::Removed, path});
                }
            }
            known = found->second;
            Append(out, InterfaceChange::Arrived, known);
        }
        pending.swap(still);
    }

    void ArmTimer(bool on) {
        itimerspec when{};
        when.it_value.tv_nsec = on ? kRetryMs * 1000000 : 0;
        timerfd_settime(timer, 0, &when, nullptr);
    }

    void UpdateSignalLocked() { signal.Set(woken || !announced.empty()); }

    const std::unique_ptr<UeventSource> source;
    int timer = -1;
    int epoll = -1;

    std::mutex mutex;  // guards the announced changes, woken and the signal
    SignalFd signal;
    std::deque<InterfaceChange> announced;
    bool woken = false;

    // Only Take uses these.
    std::map<std::string, std::vector<std::string>> nodes;  // reported or listed present
    std::vector<PendingNode> pending;
};

}  // namespace

void SetUeventBufferForTesting(int bytes) { bufferForTesting.store(bytes); }

std::unique_ptr<InterfaceMonitor> OpenInterfaceMonitor(std::unique_ptr<UeventSource> source) {
    auto monitor = std::make_unique<LinuxMonitor>(std::move(source));
    if (!monitor->Open()) {
        return nullptr;
    }
    return monitor;
}

void AnnounceVirtualInterfaces(bool arrived, const std::vector<std::string>& paths) {
    OpenMonitors& open = TheOpenMonitors();
    std::lock_guard<std::mutex> lock(open.mutex);
    for (LinuxMonitor* monitor : open.monitors) {
        monitor->Announce(arrived, paths);
    }
}

}  // namespace hidport::linuxhid

std::unique_ptr<InterfaceMonitor> hidport::platform::OpenInterfaceMonitor() {
    auto netlink = std::make_unique<hidport::linuxhid::NetlinkSource>();
    if (!netlink->Open()) {
        return nullptr;
    }
    return hidport::linuxhid::OpenInterfaceMonitor(std::move(netlink));
}
