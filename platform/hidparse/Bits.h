// Bit access on a report buffer: the checked view of a report a field
// routine works on, and reads and writes of little-endian bit fields.
#pragma once

#include "hidparse/Preparsed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hidport::hidparse {

// A report buffer of the length its type requires; byte 0 is the report ID.
// OpenReport sets it (no default values, which the common path would store).
struct ReportView {
    const TypeData* type;
    unsigned char* bytes;
    ULONG length;
};

// Whether `bits` bits from bit `at` lie inside the report (a report is under
// 64 KiB, so its bit count fits 32 bits).
HIDPARSE_ALWAYS_INLINE bool Fits(const ReportView& r, ULONG at, ULONG bits) {
    const ULONG size = r.length * 8;
    return bits <= size && at <= size - bits;
}

// Little-endian words at any byte address.
template <class Word>
HIDPARSE_ALWAYS_INLINE Word LoadWord(const unsigned char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = sizeof w == 4 ? Word(__builtin_bswap32(std::uint32_t(w))) : Word(__builtin_bswap64(w));
#endif
    return w;
}

template <class Word>
HIDPARSE_ALWAYS_INLINE void StoreWord(unsigned char* p, Word w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = sizeof w == 4 ? Word(__builtin_bswap32(std::uint32_t(w))) : Word(__builtin_bswap64(w));
#endif
    std::memcpy(p, &w, sizeof w);
}

// The low `bits` (at most 32) bits set.
HIDPARSE_ALWAYS_INLINE ULONG Mask(unsigned bits) { return bits ? ~0u >> (32 - bits) : 0; }

// The index of the lowest set bit of a non-zero word.
HIDPARSE_ALWAYS_INLINE unsigned LowestBit(std::uint32_t w) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(w));
#else
    unsigned n = 0;
    for (; !(w & 1); w >>= 1) ++n;
    return n;
#endif
}

// The index of the highest set bit of a non-zero word.
HIDPARSE_ALWAYS_INLINE unsigned HighestBit(std::uint32_t w) {
#if defined(__GNUC__)
    return 31u - static_cast<unsigned>(__builtin_clz(w));
#else
    unsigned n = 31;
    for (; !(w >> 31); w <<= 1) --n;
    return n;
#endif
}

// Reads `bits` (at most 32) bits from bit `at` of a report of `length` bytes,
// least significant first; the bits lie inside the report. One 32-bit load
// when the field fits one, else one 64-bit load, else (at the end of a short
// report) byte by byte.
HIDPARSE_ALWAYS_INLINE ULONG LoadBits(const unsigned char* bytes, ULONG length, ULONG at, unsigned bits) {
    const ULONG byte = at / 8;
    const unsigned shift = at % 8;
    if (shift + bits <= 32 && byte + 4 <= length) return (LoadWord<std::uint32_t>(bytes + byte) >> shift) & Mask(bits);
    std::uint64_t word = 0;
    if (byte + 8 <= length) {
        word = LoadWord<std::uint64_t>(bytes + byte);
    } else {
        for (ULONG i = byte; i < length; ++i) word |= std::uint64_t(bytes[i]) << (8 * (i - byte));
    }
    return static_cast<ULONG>(word >> shift) & Mask(bits);
}

// Writes the low `bits` (at most 32) bits of `value` at bit `at`, the same
// way; the other bits are untouched.
HIDPARSE_ALWAYS_INLINE void StoreBits(unsigned char* bytes, ULONG length, ULONG at, unsigned bits, ULONG value) {
    const ULONG byte = at / 8;
    const unsigned shift = at % 8;
    if (shift + bits <= 32 && byte + 4 <= length) {
        const std::uint32_t mask = Mask(bits) << shift;
        const auto word = LoadWord<std::uint32_t>(bytes + byte);
        StoreWord<std::uint32_t>(bytes + byte, (word & ~mask) | ((value << shift) & mask));
        return;
    }
    const std::uint64_t mask = std::uint64_t(Mask(bits)) << shift;
    const std::uint64_t put = (std::uint64_t(value) << shift) & mask;
    if (byte + 8 <= length) {
        const auto word = LoadWord<std::uint64_t>(bytes + byte);
        StoreWord<std::uint64_t>(bytes + byte, (word & ~mask) | put);
        return;
    }
    for (ULONG i = byte; i < length && (mask >> (8 * (i - byte))) != 0; ++i) {
        const auto m = static_cast<unsigned char>(mask >> (8 * (i - byte)));
        const auto v = static_cast<unsigned char>(put >> (8 * (i - byte)));
        bytes[i] = static_cast<unsigned char>((bytes[i] & ~m) | v);
    }
}

// Copies n bytes as memmove does (the buffers may overlap): up to 32 bytes
// with two blocks (of 16, 8, 4 or 1 bytes) that overlap in the middle, both
// loaded before the stores; longer ones, when the buffers do not overlap,
// 16 bytes at a time, the last block ending at the end; else memmove. Value
// arrays are short, and a call into the C library costs more than the copy
// (under Wine, more than the rest of the routine). In a routine built for
// SSE2 (HIDPARSE_SSE2_TARGET) a block of 16 is one load and one store.
template <class Block>
HIDPARSE_ALWAYS_INLINE void MoveTwoBlocks(unsigned char* to, const unsigned char* from, ULONG n) {
    Block head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

HIDPARSE_ALWAYS_INLINE void MoveBytes(unsigned char* to, const unsigned char* from, ULONG n) {
    struct Block16 {
        std::uint64_t low, high;
    };
    if (n > 2 * sizeof(Block16)) {
        const auto t = reinterpret_cast<std::uintptr_t>(to), f = reinterpret_cast<std::uintptr_t>(from);
        if (t < f + n && f < t + n) return static_cast<void>(std::memmove(to, from, n));
        for (ULONG i = 0;; i += sizeof(Block16)) {
            const ULONG at = std::min<ULONG>(i, n - sizeof(Block16));
            std::memcpy(to + at, from + at, sizeof(Block16));
            if (at == n - sizeof(Block16)) return;
        }
    }
    if (n >= 16) return MoveTwoBlocks<Block16>(to, from, n);
    if (n >= 8) return MoveTwoBlocks<std::uint64_t>(to, from, n);
    if (n >= 4) return MoveTwoBlocks<std::uint32_t>(to, from, n);
    if (n == 0) return;
    const unsigned char first = from[0], mid = from[n / 2], last = from[n - 1];  // all of 1 to 3 bytes
    to[0] = first, to[n / 2] = mid, to[n - 1] = last;
}

// A report of 1 to 3 bytes as a word, byte 0 lowest: bytes 0, length / 2
// and length - 1 are all of them.
HIDPARSE_ALWAYS_INLINE std::uint32_t ShortReportWord(const ReportView& r) {
    const ULONG mid = r.length / 2, last = r.length - 1;
    return r.bytes[0] | std::uint32_t(r.bytes[mid]) << (8 * mid) | std::uint32_t(r.bytes[last]) << (8 * last);
}

}  // namespace hidport::hidparse
