// What a program that links hidport_counting_new allocates through the
// global operator new, and a way to make those allocations fail. Bytes are
// counted as the C library's allocator hands them out, rounding included.
#pragma once

#include <cstddef>

namespace hidport::testsupport {

// Blocks allocated and freed since the program started.
std::size_t AllocationsMade();
std::size_t AllocationsFreed();
// Blocks allocated by the calling thread since it started.
std::size_t AllocationsOnThisThread();

// Bytes held through operator new now; the most held since the last mark.
std::size_t BytesHeld();
std::size_t PeakBytesHeld();
// Starts a new peak at what is held now, and returns that.
std::size_t MarkPeakBytesHeld();

// The next `count` allocations succeed and every one after fails with
// std::bad_alloc; kNoAllocationLimit (the start) lets all succeed.
constexpr long kNoAllocationLimit = -1;
void SetAllocationsLeft(long count);

}  // namespace hidport::testsupport
