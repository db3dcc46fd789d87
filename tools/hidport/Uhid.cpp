#include "Uhid.h"

#include <linux/uhid.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace hidport::tool {

std::unique_ptr<UhidDevice> UhidDevice::Create(const std::vector<std::uint8_t>& descriptor, std::uint16_t vendorId,
                                               std::uint16_t productId, const std::string& name, std::string& error,
                                               const std::string& uniq) {
    UhidIdentity identity;
    identity.name = name;
    identity.phys = "hidport-kernel-test";
    identity.uniq = uniq;
    identity.vendorId = vendorId;
    identity.productId = productId;
    return Create(descriptor, identity, error);
}

std::unique_ptr<UhidDevice> UhidDevice::Create(const std::vector<std::uint8_t>& descriptor,
                                               const UhidIdentity& identity, std::string& error, int* openErrno) {
    if (openErrno != nullptr) *openErrno = 0;
    if (descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        error = "descriptor longer than uhid accepts";
        return nullptr;
    }
    int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (openErrno != nullptr) *openErrno = errno;
        error = std::string("open /dev/uhid: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<UhidDevice> device(new UhidDevice(fd));
    if (device->stopFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }

    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name, "%s",
                  identity.name.c_str());
    std::snprintf(reinterpret_cast<char*>(event.u.create2.phys), sizeof event.u.create2.phys, "%s",
                  identity.phys.c_str());
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof event.u.create2.uniq, "%s",
                  identity.uniq.c_str());
    event.u.create2.rd_size = static_cast<__u16>(descriptor.size());
    event.u.create2.bus = identity.bus;
    event.u.create2.vendor = identity.vendorId;
    event.u.create2.product = identity.productId;
    event.u.create2.version = identity.version;
    std::copy(descriptor.begin(), descriptor.end(), event.u.create2.rd_data);
    if (!device->Write(&event, sizeof event)) {
        error = std::string("UHID_CREATE2: ") + std::strerror(errno);
        return nullptr;
    }
    device->destroyed = false;
    device->events = std::thread(&UhidDevice::RunEvents, device.get());
    return device;
}

UhidDevice::UhidDevice(int fileDescriptor) : fd(fileDescriptor), stopFd(::eventfd(0, EFD_CLOEXEC)) {}

UhidDevice::~UhidDevice() {
    Destroy();
    if (events.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(stopFd, &one, sizeof one);
        events.join();
    }
    if (stopFd >= 0) {
        ::close(stopFd);
    }
    ::close(fd);
}

bool UhidDevice::Write(const void* event, std::size_t size) {
    ssize_t written;
    do {
        written = ::write(fd, event, size);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(size);
}

bool UhidDevice::Input(const std::vector<std::uint8_t>& wireReport) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    if (wireReport.size() > sizeof event.u.input2.data) {
        return false;
    }
    event.u.input2.size = static_cast<__u16>(wireReport.size());
    std::copy(wireReport.begin(), wireReport.end(), event.u.input2.data);
    return Write(&event, sizeof event);
}

bool UhidDevice::Destroy() {
    if (destroyed) {
        return true;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    destroyed = Write(&event, sizeof event);
    return destroyed;
}

bool UhidDevice::TakeOutput(std::vector<std::uint8_t>& report, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !outputs.empty(); })) {
        return false;
    }
    report = std::move(outputs.front());
    outputs.pop_front();
    return true;
}

void UhidDevice::SetFeature(const std::vector<std::uint8_t>& report) {
    std::lock_guard<std::mutex> lock(mutex);
    features[report.at(0)] = report;
}

bool UhidDevice::TakeFeatureSet(std::vector<std::uint8_t>& report, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !featureSets.empty(); })) {
        return false;
    }
    report = std::move(featureSets.front());
    featureSets.pop_front();
    return true;
}

bool UhidDevice::WaitStarted(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return started; });
}

bool UhidDevice::WaitOpen(bool open, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, open] { return (opens > 0) == open; });
}

void UhidDevice::RunEvents() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        uhid_event event{};
        if (::read(fd, &event, sizeof event) <= 0) {
            continue;
        }
        uhid_event reply{};
        switch (event.type) {
            case UHID_START: {
                std::lock_guard<std::mutex> lock(mutex);
                started = true;
                changed.notify_all();
                break;
            }
            case UHID_OPEN:
            case UHID_CLOSE: {
                std::lock_guard<std::mutex> lock(mutex);
                opens += event.type == UHID_OPEN ? 1 : -1;
                changed.notify_all();
                break;
            }
            case UHID_OUTPUT: {
                const auto& output = event.u.output;
                std::size_t size = std::min<std::size_t>(output.size, sizeof output.data);
                std::lock_guard<std::mutex> lock(mutex);
                // Only the newest are kept: a replayed device is not read.
                if (outputs.size() == kKeptReports) outputs.pop_front();
                outputs.emplace_back(output.data, output.data + size);
                changed.notify_all();
                break;
            }
            // Feature reports the device holds are answered; anything else is
            // refused at once, which spares the kernel its wait for an answer.
            case UHID_GET_REPORT: {
                const auto& request = event.u.get_report;
                auto& answer = reply.u.get_report_reply;
                reply.type = UHID_GET_REPORT_REPLY;
                answer.id = request.id;
                answer.err = EIO;
                std::lock_guard<std::mutex> lock(mutex);
                auto found = features.find(request.rnum);
                if (request.rtype == UHID_FEATURE_REPORT && found != features.end() &&
                    found->second.size() <= sizeof answer.data) {
                    answer.err = 0;
                    answer.size = static_cast<__u16>(found->second.size());
                    std::copy(found->second.begin(), found->second.end(), answer.data);
                }
                Write(&reply, sizeof reply);
                break;
            }
            case UHID_SET_REPORT: {
                const auto& request = event.u.set_report;
                reply.type = UHID_SET_REPORT_REPLY;
                reply.u.set_report_reply.id = request.id;
                reply.u.set_report_reply.err = EIO;
                if (request.rtype == UHID_FEATURE_REPORT) {
                    const std::size_t size = std::min<std::size_t>(request.size, sizeof request.data);
                    std::lock_guard<std::mutex> lock(mutex);
                    std::vector<std::uint8_t> report(request.data, request.data + size);
                    features[request.rnum] = report;
                    if (featureSets.size() == kKeptReports) featureSets.pop_front();
                    featureSets.push_back(std::move(report));
                    changed.notify_all();
                    reply.u.set_report_reply.err = 0;
                }
                Write(&reply, sizeof reply);
                break;
            }
            default:  // UHID_STOP needs no answer
                break;
        }
    }
}

}  // namespace hidport::tool
