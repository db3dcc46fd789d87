// The vector decoding of byte selectors against its scalar twin: every
// field size and place a usage list meets, with and without the window the
// index fits, over reports of selectors that name a usage and that do not.
#include "hidparse/ByteSelectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hidport::hidparse::test {
namespace {

#if HIDPARSE_SSE2
// Result of one decoder run. The count is compared as well as the usages, since two runs with a
// short list could keep the same usages and still count differently.
struct Decoded {
    ULONG count;
    std::vector<USAGE> usages;
    bool operator==(const Decoded& o) const { return count == o.count && usages == o.usages; }
};

// Plain functions with one signature, so that Decode can take either decoder as a function
// pointer.
void Scalar(const ReportView& r, const ButtonField& f, FoundUsages& l) { ListByteSelectorsScalar(r, f, l); }
HIDPARSE_SSE2_TARGET void Vector(const ReportView& r, const ButtonField& f, FoundUsages& l) {
    ListByteSelectorsSse2(r, f, l);
}

// Runs one decoder on a list of `capacity` usages and returns the count it left, which is not cut
// to the capacity, with the usages that fit.
template <class List>
Decoded Decode(List list, std::vector<unsigned char>& report, const ButtonField& f, ULONG capacity) {
    const TypeData type{};
    const ReportView r{&type, report.data(), static_cast<ULONG>(report.size())};
    // The extra element is a guard: it must still hold 0xBEEF after the call.
    std::vector<USAGE> out(capacity + 1, 0xBEEF);
    FoundUsages found{out.data(), capacity, 0};
    list(r, f, found);
    EXPECT_EQ(out[capacity], 0xBEEF) << "written past the list";
    out.resize(std::min(found.count, capacity));
    return {found.count, out};
}

TEST(ByteSelectors, VectorDecodingListsWhatTheScalarOneLists) {
    struct Rule {
        UCHAR sub, last;
        USAGE base;
    };
    const Rule rules[] = {{0, 0, 1}, {1, 0x64, 1}, {0, 255, 1}, {0x80, 9, 0x40}, {0xF0, 0x1F, 0x200}, {7, 3, 0xFFF0}};
    std::uint32_t seed = 1;
    // A fixed seed gives each run of the test the same bytes. The top byte of the state is taken
    // because the low bits of such a generator repeat quickly; the lowest merely alternates.
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    auto* const scalar = Scalar;
    auto* const vector = Vector;
    for (const Rule& rule : rules) {
        // Up to 40 selectors covers fields shorter than a 16-byte SSE2 register, exactly one or
        // two registers long, and those with a remainder.
        for (ULONG count = 1; count <= 40; ++count) {
            for (ULONG first = 1; first <= 19; first += 3) {
                // With 0 bytes after it the field ends the report, so a full 16-byte load from the
                // start of a short field would leave the buffer: 1 selector from byte 1 makes a
                // 2-byte report.
                for (ULONG after : {0u, 1u, 3u, 7u, 17u}) {
                    const ULONG length = first + count + after;
                    for (bool window : {false, true}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "sub " << int(rule.sub) << " last " << int(rule.last) << " selectors " << count
                                     << " from byte " << first << " of " << length << (window ? ", window" : ""));
                        ButtonField f{};
                        f.bitOffset = first * 8;
                        f.count = static_cast<USHORT>(count);
                        f.kind = ButtonField::kByteSelectors;
                        f.bitSize = 8;
                        f.selectorSub = rule.sub;
                        f.selectorLast = rule.last;
                        f.selectorBase = rule.base;
                        if (window) FitWindow(f, length);
                        for (int round = 0; round < 8; ++round) {
                            // Bytes around the naming run and anywhere, the
                            // bytes outside the field too.
                            std::vector<unsigned char> report(length);
                            // About half the bytes lie 0 to last + 2 above sub, so just past the
                            // run too: 0x80 to 0x8B for sub 0x80, last 9. The cast wraps, so 0xF0
                            // + 0x20 is stored as 0x10.
                            for (unsigned char& b : report)
                                b = static_cast<unsigned char>(next() % 2 ? rule.sub + next() % (rule.last + 3u)
                                                                          : next());
                            const Decoded expected = Decode(scalar, report, f, count);
                            EXPECT_EQ(Decode(vector, report, f, count), expected);
                            // Again with room for one usage too few; above 1, the shortened list
                            // still holds at least one.
                            if (expected.count > 1) {
                                EXPECT_EQ(Decode(vector, report, f, expected.count - 1),
                                          Decode(scalar, report, f, expected.count - 1));
                            }
                        }
                    }
                }
            }
        }
    }
}
#endif

}  // namespace
}  // namespace hidport::hidparse::test
