// The memory the parser builds in: small pieces from a buffer the caller
// gives (on its stack), then from blocks of the arena's own, all given back
// when the arena goes; allocating one is a pointer bump in line, freeing one
// does nothing. Large pieces (a long table, grown a few times) are the
// heap's, each freed when it is given back, so that the arena stays small.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace hidport::hidparse {

class Arena {
public:
    Arena(void* buffer, std::size_t size) : at_(static_cast<unsigned char*>(buffer)), end_(at_ + size), size_(size) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (blocks_) {
            Block* next = blocks_->next;
            ::operator delete(blocks_);
            blocks_ = next;
        }
    }

    // `align` is a power of two no larger than alignof(std::max_align_t).
    void* Allocate(std::size_t bytes, std::size_t align) {
        if (bytes > kLargeBytes) return ::operator new(bytes);
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(at_) + align - 1) & ~std::uintptr_t(align - 1);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(end_);
        if (at > end || end - at < bytes) return Grow(bytes, align);
        at_ = reinterpret_cast<unsigned char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }

    void Deallocate(void* p, std::size_t bytes) noexcept {
        if (bytes > kLargeBytes) ::operator delete(p);
    }

private:
    static constexpr std::size_t kLargeBytes = 2048;

    struct alignas(std::max_align_t) Block {
        Block* next;
    };

    // A new block, twice the last one's size (a small piece fits in it), and
    // the piece from it.
    void* Grow(std::size_t bytes, std::size_t align) {
        size_ = std::max<std::size_t>(2 * size_, 2 * kLargeBytes);
        auto* block = static_cast<Block*>(::operator new(size_));
        block->next = blocks_;
        blocks_ = block;
        at_ = reinterpret_cast<unsigned char*>(block + 1);
        end_ = reinterpret_cast<unsigned char*>(block) + size_;
        return Allocate(bytes, align);
    }

    unsigned char* at_;
    unsigned char* end_;
    std::size_t size_;  // of the last block (first: the caller's buffer)
    Block* blocks_ = nullptr;
};

// A standard allocator over an arena.
template <class T>
struct ArenaAllocator {
    using value_type = T;
    // Converts from the arena, as a vector is given one.
    ArenaAllocator(Arena* a) : arena(a) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
    T* allocate(std::size_t n) { return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { arena->Deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const {
        return arena == other.arena;
    }
    template <class U>
    bool operator!=(const ArenaAllocator<U>& other) const {
        return arena != other.arena;
    }

    Arena* arena;
};

template <class T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

}  // namespace hidport::hidparse
