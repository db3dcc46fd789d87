// Helpers for the Linux layer's tests: a backend connection read report by
// report, and the report descriptors the tests use.
#pragma once

#include "Backend.h"
#include "Platform.h"
#include "linux/VirtualDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace hidport::linuxtest {

// The rounds of a stress test: `rounds` times HIDPORT_STRESS (1 when unset),
// so that a run under a sanitizer can go longer.
inline int StressRounds(int rounds) {
    const char* scale = std::getenv("HIDPORT_STRESS");
    return rounds * std::max(scale ? std::atoi(scale) : 1, 1);
}

// A backend connection on one path, read one report at a time.
class Reader {
public:
    Reader(const std::string& path, DWORD inputLength)
        : device(backend::Attach(path, description)), length(inputLength) {
        connected = backend::Connect(*device, path);
    }
    ~Reader() { backend::FreePreparsed(description.preparsed); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Valid() const { return connected; }
    backend::Device& Get() const { return *device; }

    // The next report, queued or arriving within `timeoutMs`; false when
    // none came or the read failed.
    bool Next(std::vector<std::uint8_t>& report, int timeoutMs = 0) {
        report.assign(length, 0);
        DWORD bytes = 0;
        if (!backend::Read(*device, report.data(), length, timeoutMs, bytes)) {
            return false;
        }
        report.resize(bytes);
        return true;
    }

private:
    backend::Description description;
    std::unique_ptr<backend::Device, void (*)(backend::Device*)> device;
    const DWORD length;
    bool connected = false;
};

// Vendor collection, unnumbered: input 4 bytes, output 4 bytes.
// Windows lengths: input 5, output 5.
inline const std::vector<std::uint8_t> kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  //
                                                      0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                                      0x75, 0x08, 0x95, 0x04,              //
                                                      0x81, 0x02,                          // input
                                                      0x09, 0x03, 0x95, 0x04, 0x91, 0x02,  // output
                                                      0xC0};

// One collection, numbered: input ID 1 (2 bytes) and ID 2 (4 bytes), output
// ID 3 (2 bytes). Windows lengths: input 5, output 3.
inline const std::vector<std::uint8_t> kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  //
                                                    0x85, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF,
                                                    0x00, 0x75, 0x08, 0x95, 0x02,                    //
                                                    0x81, 0x02,                                      //
                                                    0x85, 0x02, 0x09, 0x03, 0x95, 0x04, 0x81, 0x02,  //
                                                    0x85, 0x03, 0x09, 0x04, 0x95, 0x02, 0x91, 0x02,  //
                                                    0xC0};

// One numbered input report, ID 5 (3 bytes). Windows length: input 4.
inline const std::vector<std::uint8_t> kSingleNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  //
                                                          0x85, 0x05, 0x09, 0x02, 0x15, 0x00, 0x26,
                                                          0xFF, 0x00, 0x75, 0x08, 0x95, 0x03,  //
                                                          0x81, 0x02,                          //
                                                          0xC0};

// Two top-level collections: the first with input and output ID 1 (2 bytes
// each), the second with input ID 2 (3 bytes). Windows lengths: first input
// 3, output 3; second input 4, output 0.
inline const std::vector<std::uint8_t> kTwoCollections = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                                      //
    0x85, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02,  //
    0x81, 0x02, 0x09, 0x05, 0x95, 0x02, 0x91, 0x02,                                //
    0xC0,                                                                          //
    0x06, 0x00, 0xFF, 0x09, 0x06, 0xA1, 0x01,                                      //
    0x85, 0x02, 0x09, 0x07, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03,  //
    0x81, 0x02,                                                                    //
    0xC0};

}  // namespace hidport::linuxtest
