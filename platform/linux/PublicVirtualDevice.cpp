// The public virtual device: the library's own virtual device behind a
// stable interface, without its fault injection; made from a descriptor or
// from a recording, whose input reports it plays.
#include <hidport/testing/VirtualDevice.h>

#include "RecordingFormat.h"
#include "VirtualDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

namespace hidport::testing {

struct VirtualDevice::Impl {
    linuxhid::VirtualDevice device;
    std::vector<recording::Event> events;  // the recording's, when made from one
    // Unplug wakes a PlayRecording that waits for its next report.
    std::mutex mutex;
    std::condition_variable unplugged;
    bool isUnplugged = false;
};

VirtualDevice::VirtualDevice(const std::vector<unsigned char>& descriptor, unsigned short vendorId,
                             unsigned short productId, unsigned short version, const std::string& name)
    : impl(new Impl{linuxhid::VirtualDevice(descriptor, vendorId, productId, version, name), {}, {}, {}, false}) {}

std::unique_ptr<VirtualDevice> VirtualDevice::FromRecording(const std::string& recording, const std::string& source) {
    // Read and checked whole (descriptor and events) by the one reader of
    // recordings before any device is made.
    recording::Recording recorded = recording::Parse(recording, source);
    const recording::Device& header = recorded.device;
    std::unique_ptr<VirtualDevice> device;
    try {
        device = std::make_unique<VirtualDevice>(header.descriptor, header.vendorId, header.productId, 0,
                                                 header.name.empty() ? "hidport virtual device" : header.name);
    } catch (const std::invalid_argument& e) {
        // A descriptor the parser takes that still makes no device (no
        // top-level collection).
        throw std::invalid_argument(source + ":" + std::to_string(header.descriptorLine) + ": " + e.what());
    }
    device->impl->events = std::move(recorded.events);
    return device;
}

VirtualDevice::~VirtualDevice() = default;

const std::vector<std::string>& VirtualDevice::Paths() const { return impl->device.Paths(); }

bool VirtualDevice::FeedInput(const std::vector<unsigned char>& report) {
    if (report.empty()) {
        throw std::invalid_argument("virtual device: an input report needs at least one byte");
    }
    return impl->device.FeedInput(report);
}

std::size_t VirtualDevice::RecordedEvents() const { return impl->events.size(); }

bool VirtualDevice::PlayRecording(double speed) {
    if (!std::isfinite(speed) || speed <= 0) {
        throw std::invalid_argument("virtual device: the speed must be a finite number above 0");
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (const recording::Event& event : impl->events) {
        // A tiny speed makes a wait beyond the clock's range; ~30 years is
        // as good as forever.
        const double microseconds = std::min(static_cast<double>(event.microseconds) / speed, 1e15);
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::micro>(microseconds));
        {
            std::unique_lock<std::mutex> lock(impl->mutex);
            if (impl->unplugged.wait_until(lock, due, [this] { return impl->isUnplugged; })) {
                return false;
            }
        }
        if (!impl->device.FeedInput(event.report)) {
            return false;
        }
    }
    return true;
}

bool VirtualDevice::FeedRecording() {
    for (const recording::Event& event : impl->events) {
        if (!impl->device.FeedInput(event.report)) {
            return false;
        }
    }
    return true;
}

bool VirtualDevice::TakeOutput(std::vector<unsigned char>& report, int timeoutMs) {
    return impl->device.TakeOutput(report, timeoutMs);
}

void VirtualDevice::SetFeatureReport(const std::vector<unsigned char>& report) {
    impl->device.SetFeatureReport(report);
}

void VirtualDevice::SetInputReport(const std::vector<unsigned char>& report) { impl->device.SetInputReport(report); }

bool VirtualDevice::TakeFeatureSet(std::vector<unsigned char>& report) { return impl->device.TakeFeatureSet(report); }

void VirtualDevice::Unplug() {
    impl->device.Unplug();
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->isUnplugged = true;
    }
    impl->unplugged.notify_all();
}

}  // namespace hidport::testing
