/*
 * Replaces the global operator new and delete to count allocations and bytes, record the peak and
 * make allocations fail on demand. New asks MayAllocate first, then allocates and updates the
 * counters; delete undoes the byte count. The functions in hidport::testsupport read and set this
 * shared state.
 */
#include "CountingNew.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocationsLeft{hidport::testsupport::kNoAllocationLimit};
std::atomic<std::size_t> made{0};
std::atomic<std::size_t> freed{0};
thread_local std::size_t madeOnThisThread = 0;
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

std::size_t UsableSize(void* p) {
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

// False when the allocation limit says this allocation fails.
bool MayAllocate() {
    long left = allocationsLeft.load();
    // A negative count means no limit and skips the loop. With 2 left, two allocations pass and
    // the third fails. A failed exchange reloads left, so the limit is checked again.
    while (left >= 0) {
        if (left == 0) {
            return false;
        }
        if (allocationsLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    return true;
}

}  // namespace

namespace hidport::testsupport {

std::size_t AllocationsMade() { return made.load(); }
std::size_t AllocationsFreed() { return freed.load(); }
std::size_t AllocationsOnThisThread() { return madeOnThisThread; }
std::size_t BytesHeld() { return held.load(); }
std::size_t PeakBytesHeld() { return peak.load(); }

std::size_t MarkPeakBytesHeld() {
    const std::size_t now = held.load();
    peak = now;
    return now;
}

void SetAllocationsLeft(long count) { allocationsLeft = count; }

}  // namespace hidport::testsupport

// The array and nothrow forms of the standard library call these.
void* operator new(std::size_t size) {
    ++madeOnThisThread;
    if (!MayAllocate()) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++made;
    const std::size_t now = held += UsableSize(p);
    std::size_t most = peak.load();
    // A failed exchange reloads most, so the loop ends once a peak at least this high is stored.
    while (now > most && !peak.compare_exchange_weak(most, now)) {}
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        ++freed;
        // The size must be read before the block is freed.
        held -= UsableSize(p);
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
