// Shared pieces of the device tests: virtual devices in an empty hidraw
// tree, open fd counting.
#pragma once

#include <hidport/HidDevice.h>

#include "Descriptors.h"
#include "OpenFds.h"
#include "TempDir.h"
#include "linux/VirtualDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hidtest {

using Bytes = std::vector<std::uint8_t>;
using hidport::linuxhid::VirtualDevice;

using hidport::testsupport::OpenFdCount;

// A virtual device and its first path; the enumeration shows only virtual
// devices (an empty hidraw tree), so that the host's own devices play no part.
class VirtualDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        emptyRoot = std::make_unique<hidport::testsupport::TempDir>("hidport-hidtest");
        hidport::linuxhid::SetHidrawRootsForTesting(emptyRoot->Path(), emptyRoot->Path());
    }
    static void TearDownTestSuite() {
        hidport::linuxhid::SetHidrawRootsForTesting("", "");
        emptyRoot.reset();
    }

    // Makes a device from `descriptor`; returns its first path.
    std::string Make(const Bytes& descriptor, std::unique_ptr<VirtualDevice>& device, USHORT productId = 0x0001) {
        device = std::make_unique<VirtualDevice>(descriptor, 0x1209, productId, 0x0100);
        return device->Paths().at(0);
    }

    static inline std::unique_ptr<hidport::testsupport::TempDir> emptyRoot;
};

// A copy of a report's bytes, to compare.
inline Bytes BytesOf(const HidDevice::Report& report) {
    return Bytes(report.Bytes(), report.Bytes() + report.Length());
}

// The descriptor of `list` with this page and usage (or the first button of
// the page when `usage` is 0); fails the test when there is none.
inline const Usage* Find(const std::vector<const Usage*>& list, unsigned short page, unsigned short usage = 0) {
    for (const Usage* u : list) {
        if (u->UsagePage() == page && (usage == 0 ? u->IsButton() : u->GetUsage() == usage)) {
            return u;
        }
    }
    ADD_FAILURE() << "no descriptor for page " << page << " usage " << usage;
    return nullptr;
}

}  // namespace hidtest
