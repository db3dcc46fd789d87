// libFuzzer targets: hidparse_fuzz takes any bytes as a report descriptor
// and runs every parser routine on the result; hiddevice_fuzz (built with
// HIDPORT_FUZZ_DEVICE) takes a descriptor and a report through the device
// model; recording_fuzz (HIDPORT_FUZZ_RECORDING) takes them as a
// recording's text, uevent_fuzz (HIDPORT_FUZZ_UEVENT) as uevents. A broken property aborts, so the fuzzer records the
// input.
#include "FuzzOne.h"

#include <cstdio>
#include <cstdlib>

#if defined(HIDPORT_FUZZ_DEVICE)
#define FUZZ_TARGET "hiddevice_fuzz"
#define FUZZ_CASE hidport::fuzz::FuzzDevice
#elif defined(HIDPORT_FUZZ_RECORDING)
#define FUZZ_TARGET "recording_fuzz"
#define FUZZ_CASE hidport::fuzz::FuzzRecording
#elif defined(HIDPORT_FUZZ_UEVENT)
#define FUZZ_TARGET "uevent_fuzz"
#define FUZZ_CASE hidport::fuzz::FuzzUevent
#else
#define FUZZ_TARGET "hidparse_fuzz"
#define FUZZ_CASE hidport::fuzz::FuzzOne
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = FUZZ_CASE(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, FUZZ_TARGET ": %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
