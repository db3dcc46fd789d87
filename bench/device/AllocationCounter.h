// What the program allocates through operator new: a counting global
// operator new and delete keep the number of allocations and the bytes live
// (as the C library's allocator hands them out, rounding included).
#pragma once

#include <cstddef>

namespace hidport::bench {

struct AllocationCount {
    std::size_t allocations = 0;
    std::size_t liveBytes = 0;
};

// Allocations made since the program started, and the bytes live now.
AllocationCount AllocationsSoFar();

}  // namespace hidport::bench
