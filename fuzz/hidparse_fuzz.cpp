// libFuzzer target: any bytes as a report descriptor, every routine on the
// result. A broken property aborts, so the fuzzer records the input.
#include "FuzzOne.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = hidport::fuzz::FuzzOne(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "hidparse_fuzz: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
