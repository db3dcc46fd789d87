// The common-case paths of the field routines against the general ones: a
// field read whole bytes at a time (byte-aligned selectors, value arrays of
// whole bytes, values of a report shorter than a word) must answer what the
// same field answers when it lies 4 bits further on, which only the
// general bit-by-bit decoding reads.
#include "Descriptor.h"
#include "hidparse/DescriptorItems.h"

#include <algorithm>
#include <cstdint>

namespace hidport::hidparse::test {
namespace {

// The start of a vendor collection whose input report 1 holds `c.pad`
// constant bits, then the items of an array of selectors on page 0xFF01
// (Report Size, Count, Logical and Usage Minimum/Maximum of `c`), its main
// item left to the caller.
template <class ArrayCase>
Bytes SelectorArrayItems(const ArrayCase& c) {
    Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01};
    if (c.pad) d.insert(d.end(), {0x75, static_cast<unsigned char>(c.pad), 0x95, 0x01, 0x81, 0x03});
    d.insert(d.end(), {0x06, 0x01, 0xFF});
    items::AppendItem(d, items::kReportSize, c.bitSize);
    items::AppendItem(d, items::kReportCount, c.count);
    items::AppendItem(d, items::kLogicalMin, static_cast<std::uint32_t>(c.logicalMin));
    items::AppendItem(d, items::kLogicalMax, static_cast<std::uint32_t>(c.logicalMax));
    items::AppendItem(d, items::kUsageMin, c.usageMin);
    items::AppendItem(d, items::kUsageMax, c.usageMax);
    return d;
}

// One input report (ID 1) of a vendor collection: `pad` constant bits, then
// the field `field` (its main item included), then `tail` constant bytes.
Bytes InOneReport(unsigned pad, const Bytes& field, unsigned tail) {
    Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01};
    if (pad) d.insert(d.end(), {0x75, static_cast<unsigned char>(pad), 0x95, 0x01, 0x81, 0x03});
    d.insert(d.end(), field.begin(), field.end());
    // Whole bytes again after a shifted field, then the tail.
    const unsigned back = pad ? 8 - pad : 0;
    if (back) d.insert(d.end(), {0x75, static_cast<unsigned char>(back), 0x95, 0x01, 0x81, 0x03});
    if (tail) d.insert(d.end(), {0x75, 0x08, 0x95, static_cast<unsigned char>(tail), 0x81, 0x03});
    d.push_back(0xC0);
    return d;
}

// Writes `bits` bits of `v` at bit `at`, least significant first.
void PutBits(Bytes& report, unsigned at, unsigned bits, std::uint32_t v) {
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned bit = at + i;
        const auto m = static_cast<unsigned char>(1u << (bit % 8));
        report[bit / 8] = static_cast<unsigned char>((v >> i) & 1 ? report[bit / 8] | m : report[bit / 8] & ~m);
    }
}

std::uint32_t GetBits(const Bytes& report, unsigned at, unsigned bits) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i) v |= std::uint32_t((report[(at + i) / 8] >> ((at + i) % 8)) & 1) << i;
    return v;
}

// The same field byte-aligned and 4 bits further on, with reports that
// carry the same field contents.
struct Pair {
    Parsed aligned, shifted;
    ULONG alignedLength = 0, shiftedLength = 0;
    Pair(const Bytes& field, unsigned tail)
        : aligned(InOneReport(0, field, tail)), shifted(InOneReport(4, field, tail)) {
        if (aligned.status == HIDP_STATUS_SUCCESS) alignedLength = aligned.Caps().InputReportByteLength;
        if (shifted.status == HIDP_STATUS_SUCCESS) shiftedLength = shifted.Caps().InputReportByteLength;
    }
    // Reports whose fields hold `fieldBits` bits from `contents`.
    void Reports(const Bytes& contents, unsigned fieldBits, Bytes& a, Bytes& s) const {
        a.assign(alignedLength, 0xA5);
        s.assign(shiftedLength, 0x5A);
        a[0] = s[0] = 1;
        for (unsigned bit = 0; bit < fieldBits; bit += 8) {
            const unsigned n = std::min(8u, fieldBits - bit);
            PutBits(a, 8 + bit, n, contents[bit / 8]);
            PutBits(s, 12 + bit, n, contents[bit / 8]);
        }
    }
};

struct Answer {
    NTSTATUS status;
    ULONG count;
    std::vector<USAGE> usages;
    bool operator==(const Answer& o) const { return status == o.status && count == o.count && usages == o.usages; }
};

Answer Usages(const Parsed& d, Bytes& report, ULONG capacity) {
    std::vector<USAGE> list(capacity + 1, 0xBEEF);
    ULONG n = capacity;
    const NTSTATUS s =
        hidparse::HidP_GetUsages(HidP_Input, 0xFF01, 0, list.data(), &n, d.pp(), Chars(report), Length(report));
    EXPECT_EQ(list[capacity], 0xBEEF) << "written past the list";
    list.resize(std::min(n, capacity));
    return {s, n, list};
}

// An array field of 8-bit selectors on page 0xFF01.
struct SelectorCase {
    const char* name;
    std::int64_t logicalMin, logicalMax;
    std::uint32_t usageMin, usageMax;  // usageMin == usageMax: one usage
    unsigned count;                    // selectors
    unsigned tail;                     // constant bytes after the field
};

Bytes SelectorField(const SelectorCase& c) {
    Bytes f = {0x06, 0x01, 0xFF, 0x75, 0x08};
    items::AppendItem(f, items::kReportCount, c.count);
    items::AppendItem(f, items::kLogicalMin, static_cast<std::uint32_t>(c.logicalMin));
    items::AppendItem(f, items::kLogicalMax, static_cast<std::uint32_t>(c.logicalMax));
    if (c.usageMin == c.usageMax) {
        items::AppendItem(f, items::kUsage, c.usageMin);
    } else {
        items::AppendItem(f, items::kUsageMin, c.usageMin);
        items::AppendItem(f, items::kUsageMax, c.usageMax);
    }
    f.insert(f.end(), {0x81, 0x00});
    return f;
}

const SelectorCase kSelectorCases[] = {
    {"vendor bytes, one usage", 0, 255, 2, 2, 19, 0},
    {"vendor bytes, one usage, short report", 0, 255, 1, 1, 6, 0},
    {"keyboard, usage 0 is no key", 0, 0x65, 0, 0x65, 6, 0},
    {"keyboard, 16 slots", 0, 0x65, 0, 0x65, 16, 0},
    {"17 slots, one past a load", 0, 0x65, 0, 0x65, 17, 0},
    {"33 slots, then bytes after", 0, 0x65, 0, 0x65, 33, 20},
    {"one slot", 1, 3, 0x81, 0x83, 1, 0},
    {"one slot in a 2-byte report", 0, 255, 5, 5, 1, 0},
    {"two slots in a 3-byte report", 1, 200, 1, 200, 2, 0},
    {"three slots in a 4-byte report", 0, 255, 1, 255, 3, 0},
    {"seven slots: a word and a word at the end", 10, 20, 1, 11, 7, 0},
    {"nine slots in an 11-byte report", 10, 20, 1, 11, 9, 1},
    {"more logical values than usages", 0, 255, 1, 4, 12, 0},
    {"more usages than logical values", 3, 9, 0x40, 0x60, 12, 0},
    {"signed, all of the byte", -128, 127, 1, 256, 20, 0},
    {"signed, a few around zero", -5, 10, 0x10, 0x1F, 20, 3},
    {"negative only", -128, -100, 0x200, 0x300, 20, 0},
    {"a logical minimum past a byte", 300, 400, 1, 50, 8, 0},
    {"usages at the top of the page", 0, 255, 0xFFF0, 0xFFFF, 18, 0},
    {"usage 0 alone", 0, 255, 0, 0, 8, 0},
};

TEST(FastPaths, ByteSelectorsNameWhatTheGeneralDecodingNames) {
    for (const SelectorCase& c : kSelectorCases) {
        SCOPED_TRACE(c.name);
        const Pair d(SelectorField(c), c.tail);
        ASSERT_EQ(d.aligned.status, HIDP_STATUS_SUCCESS);
        ASSERT_EQ(d.shifted.status, HIDP_STATUS_SUCCESS);
        ASSERT_EQ(d.shiftedLength, d.alignedLength + 1);
        // Every byte value in every slot, over as many reports as that takes.
        bool named = false;
        for (unsigned first = 0; first < 256; ++first) {
            Bytes contents(c.count);
            for (unsigned i = 0; i < c.count; ++i) contents[i] = static_cast<unsigned char>(first + i * 37);
            Bytes a, s;
            d.Reports(contents, 8 * c.count, a, s);
            const Answer general = Usages(d.shifted, s, c.count);
            EXPECT_EQ(Usages(d.aligned, a, c.count), general) << "selectors from " << first;
            named = named || general.count > 0;
            // A short list: the same status, count and first usages.
            if (general.count > 1) {
                EXPECT_EQ(Usages(d.aligned, a, general.count - 1), Usages(d.shifted, s, general.count - 1));
            }
        }
        if (c.usageMax != 0 && c.logicalMin <= 255) {
            EXPECT_TRUE(named) << "no report named a usage";
        }
    }
}

// Selectors of other sizes, read with one word when they fit one and bit by
// bit when they do not: a selector names usageMin + (value - logicalMin)
// when that is inside both ranges and not usage 0.
TEST(FastPaths, SelectorsOfOtherSizesNameTheirUsages) {
    struct Case {
        const char* name;
        unsigned bitSize, count, pad;  // pad: constant bits before the field
        std::int64_t logicalMin, logicalMax;
        USAGE usageMin, usageMax;
    };
    const Case cases[] = {
        {"2 bits in a 2-byte report", 2, 1, 0, 1, 3, 0x81, 0x83},
        {"4 of 4 bits in a 3-byte report", 4, 4, 0, 0, 15, 0, 15},
        {"3 of 3 bits after 5", 3, 3, 5, 1, 6, 0x10, 0x20},
        {"5 of 5 bits, signed", 5, 5, 3, -16, 15, 1, 32},
        {"8 of 4 bits: a whole word", 4, 8, 0, 0, 9, 1, 10},
        {"8 of 4 bits after 4: past a word", 4, 8, 4, 0, 9, 1, 10},
        {"10 of 7 bits", 7, 10, 1, 0, 127, 0, 0x40},
        {"slots of no bits name nothing", 0, 3, 0, 0, 3, 1, 4},
        {"slots of no bits at the end of a word name nothing", 0, 3, 24, 0, 3, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = SelectorArrayItems(c);
        d.insert(d.end(), {0x81, 0x00, 0xC0});
        const Parsed p(d);
        ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
        const ULONG length = p.Caps().InputReportByteLength;
        const unsigned values = 1u << c.bitSize;
        bool named = false;
        for (unsigned first = 0; first < values; ++first) {
            Bytes report(length, 0xFF);
            report[0] = 1;
            std::vector<USAGE> expected;
            for (unsigned i = 0; i < c.count; ++i) {
                const std::uint32_t raw = (first + i * 5) % values;
                PutBits(report, 8 + c.pad + i * c.bitSize, c.bitSize, raw);
                const std::int64_t logical = c.logicalMin < 0 && raw >= values / 2 ? std::int64_t(raw) - values : raw;
                const std::int64_t at = logical - c.logicalMin;
                if (c.bitSize == 0 || logical > c.logicalMax || at < 0 || at > c.usageMax - c.usageMin) continue;
                if (c.usageMin + at != 0) expected.push_back(static_cast<USAGE>(c.usageMin + at));
            }
            const Answer got = Usages(p, report, c.count);
            EXPECT_EQ(got.status, HIDP_STATUS_SUCCESS) << "selectors from " << first;
            EXPECT_EQ(got.usages, expected) << "selectors from " << first;
            named = named || !expected.empty();
        }
        EXPECT_EQ(named, c.bitSize > 0);
    }
}

// Sets and unsets against the rules, in every way a slot is read and
// written (whole bytes, all slots in one word, bits anywhere) and whether the
// (page, report ID) group is scanned or, with many fields, the index finds
// each usage's field: an array on page 0xFF01 of report 1, then `buttons`
// single variable buttons (usages 0x100 on). A set takes the first slot
// that holds 0 or names no usage unless a slot holds the selector already;
// an unset clears the first slot that holds it.
TEST(FastPaths, ArraySetsAndUnsetsFollowTheSlotRules) {
    struct Case {
        unsigned bitSize, count, pad;
        std::int64_t logicalMin, logicalMax;
        USAGE usageMin, usageMax;
    };
    const Case cases[] = {
        {8, 6, 0, 0, 255, 4, 40},   {8, 19, 0, 1, 60, 2, 61},    {2, 1, 6, 1, 3, 0x81, 0x83}, {4, 2, 3, 1, 10, 2, 11},
        {16, 2, 0, 1, 652, 1, 652}, {3, 5, 1, 0, 6, 0x10, 0x20}, {7, 10, 5, 1, 100, 5, 90},   {12, 3, 4, 0, 4000, 1, 9},
    };
    std::uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 16; };
    for (const Case& c : cases) {
        for (unsigned buttons : {0u, 9u}) {
            SCOPED_TRACE(::testing::Message() << c.count << " slots of " << c.bitSize << " bits after " << c.pad << ", "
                                              << buttons << " buttons");
            Bytes d = SelectorArrayItems(c);
            d.insert(d.end(), {0x81, 0x00, 0x75, 0x01, 0x95, 0x01, 0x15, 0x00, 0x25, 0x01});
            for (unsigned b = 0; b < buttons; ++b) {
                items::AppendItem(d, items::kUsage, 0x100 + b);
                d.insert(d.end(), {0x81, 0x02});
            }
            d.push_back(0xC0);
            const Parsed p(d);
            ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
            const ULONG length = p.Caps().InputReportByteLength;
            const unsigned first = 8 + c.pad, end = first + c.count * c.bitSize;
            const std::uint32_t mask = (1u << c.bitSize) - 1;
            auto names = [&](std::uint32_t v) {
                return v >= c.logicalMin && v <= c.logicalMax && v - c.logicalMin <= unsigned(c.usageMax - c.usageMin);
            };
            // The report and status the rules give, and how many usages went.
            auto model = [&](bool set, const std::vector<USAGE>& usages, Bytes& report, ULONG& done) -> NTSTATUS {
                for (done = 0; done < usages.size(); ++done) {
                    const USAGE u = usages[done];
                    // The first field in list order that holds the usage.
                    const bool inArray = u >= c.usageMin && u <= c.usageMax;
                    const bool button = !inArray && u >= 0x100 && u < 0x100 + buttons;
                    if (!inArray && !button) return HIDP_STATUS_USAGE_NOT_FOUND;
                    if (report[0] != 1 && !(set && report[0] == 0)) return HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
                    if (button) {
                        const unsigned at = end + (u - 0x100);
                        if (!set && GetBits(report, at, 1) == 0) return HIDP_STATUS_BUTTON_NOT_PRESSED;
                        PutBits(report, at, 1, set);
                    } else {
                        const std::uint32_t value = std::uint32_t(c.logicalMin + (u - c.usageMin)) & mask;
                        int match = -1, empty = -1;
                        for (unsigned k = 0; k < c.count && match < 0; ++k) {
                            const std::uint32_t v = GetBits(report, first + k * c.bitSize, c.bitSize);
                            if (v == value)
                                match = int(k);
                            else if (empty < 0 && (v == 0 || !names(v)))
                                empty = int(k);
                        }
                        if (set && match < 0 && empty < 0) return HIDP_STATUS_BUFFER_TOO_SMALL;
                        if (!set && match < 0) return HIDP_STATUS_BUTTON_NOT_PRESSED;
                        if (set && match < 0) PutBits(report, first + empty * c.bitSize, c.bitSize, value);
                        if (!set) PutBits(report, first + match * c.bitSize, c.bitSize, 0);
                    }
                    if (set) report[0] = 1;
                }
                return HIDP_STATUS_SUCCESS;
            };
            for (int round = 0; round < 400; ++round) {
                // Slots that hold 0, a usage's selector or anything; usages
                // of the array, the buttons, and just outside.
                Bytes report(length);
                for (unsigned char& b : report) b = static_cast<unsigned char>(next());
                report[0] = round % 10 == 0 ? 0 : 1;
                for (unsigned k = 0; k < c.count; ++k) {
                    const unsigned kind = next() % 4;
                    const std::uint32_t v = kind == 0   ? 0
                                            : kind == 1 ? std::uint32_t(c.logicalMin + next() % 3)
                                                        : next();
                    PutBits(report, first + k * c.bitSize, c.bitSize, v & mask);
                }
                std::vector<USAGE> usages(1 + next() % 5);
                for (USAGE& u : usages) {
                    const unsigned kind = next() % 8;
                    u = kind == 0   ? USAGE(c.usageMax + 1)
                        : kind == 1 ? USAGE(0x100 + next() % (buttons + 1))
                                    : USAGE(c.usageMin + next() % std::min(4, c.usageMax - c.usageMin + 1));
                }
                for (bool set : {true, false}) {
                    Bytes expected = report, got = report;
                    ULONG expectedDone = 0, n = static_cast<ULONG>(usages.size());
                    const NTSTATUS status = model(set, usages, expected, expectedDone);
                    const NTSTATUS s = set ? hidparse::HidP_SetUsages(HidP_Input, 0xFF01, 0, usages.data(), &n, p.pp(),
                                                                      Chars(got), length)
                                           : hidparse::HidP_UnsetUsages(HidP_Input, 0xFF01, 0, usages.data(), &n,
                                                                        p.pp(), Chars(got), length);
                    SCOPED_TRACE(::testing::Message() << (set ? "set" : "unset") << " round " << round);
                    EXPECT_EQ(s, status);
                    if (status != HIDP_STATUS_SUCCESS) {
                        EXPECT_EQ(n, expectedDone);
                    }
                    EXPECT_EQ(got, expected);
                    report = expected;  // the unset then works on what the set left
                }
            }
        }
    }
}

// The fields of a usage list are found by (page, report ID) among many:
// reports 1 to 9 with two buttons on page 9, the odd ones one on page 8 too.
TEST(FastPaths, UsageListsFindTheirReportAmongMany) {
    Bytes d = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01};
    for (unsigned char id = 1; id <= 9; ++id) {
        d.insert(d.end(), {0x85, id, 0x05, 0x09, 0x19, static_cast<unsigned char>(2 * id), 0x29,
                           static_cast<unsigned char>(2 * id + 1), 0x95, 0x02, 0x81, 0x02});
        if (id % 2) d.insert(d.end(), {0x05, 0x08, 0x09, id, 0x95, 0x01, 0x81, 0x02});
        d.insert(d.end(), {0x95, static_cast<unsigned char>(id % 2 ? 5 : 6), 0x81, 0x03});
    }
    d.push_back(0xC0);
    const Parsed p(d);
    ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
    const ULONG length = p.Caps().InputReportByteLength;
    for (unsigned char id = 0; id <= 10; ++id) {
        for (USAGE page : {USAGE(8), USAGE(9), USAGE(7)}) {
            SCOPED_TRACE(::testing::Message() << "report " << int(id) << " page " << page);
            Bytes report(length, 0xFF);
            report[0] = id;
            USAGE list[4] = {};
            ULONG n = 4;
            const NTSTATUS s = hidparse::HidP_GetUsages(HidP_Input, page, 0, list, &n, p.pp(), Chars(report), length);
            const bool exists = id >= 1 && id <= 9 && (page == 9 || (page == 8 && id % 2));
            if (!exists) {
                // Page 9 is in every report, page 8 in the odd ones.
                EXPECT_EQ(s, page == 7 ? HIDP_STATUS_USAGE_NOT_FOUND : HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
                EXPECT_EQ(n, 0u);
                continue;
            }
            ASSERT_EQ(s, HIDP_STATUS_SUCCESS);
            const std::vector<USAGE> expected =
                page == 9 ? std::vector<USAGE>{USAGE(2 * id), USAGE(2 * id + 1)} : std::vector<USAGE>{USAGE(id)};
            EXPECT_EQ(std::vector<USAGE>(list, list + n), expected);
        }
    }
}

// Single buttons, a usage each (one main item of several usages and report
// size 1 makes a cap per usage): a usage list reads a run of them from one
// word, each bit naming its own cap's usage, and must list what each cap
// names, in the order of the caps (a main item's caps come in reverse, so a
// run's bits go down). Runs that stop at 32 bits or at the next main item,
// in a report shorter than a word or near its end, and a link filter.
TEST(FastPaths, SingleButtonsListTheUsageOfEachBit) {
    struct Case {
        const char* name;
        unsigned pad, outer, inner, tail;  // pad: constant bits first; inner: buttons in a nested collection
    };
    const Case cases[] = {
        {"five, as a telephony report", 0, 5, 0, 0},
        {"two in a 2-byte report", 0, 2, 0, 0},
        {"twelve after 6 bits in a 3-byte report", 6, 12, 0, 0},
        {"32 from a byte", 0, 32, 0, 0},
        {"30 after 3 bits: past a word", 3, 30, 0, 0},
        {"40, then bytes after", 1, 40, 0, 4},
        {"near the end of a 6-byte report", 21, 20, 0, 0},
        {"four, then three in another link collection", 2, 4, 3, 1},
        {"one, then one in another link collection", 7, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto usageOf = [&](unsigned button) {
            return static_cast<USAGE>(button < c.outer ? 0x10 + 7 * button : 0x200 + 3 * (button - c.outer));
        };
        auto buttons = [&](Bytes& d, unsigned from, unsigned n) {
            for (unsigned i = from; i < from + n; ++i) items::AppendItem(d, items::kUsage, usageOf(i));
            items::AppendItem(d, items::kReportCount, n);
            d.insert(d.end(), {0x81, 0x02});
        };
        Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01};
        if (c.pad) d.insert(d.end(), {0x75, static_cast<unsigned char>(c.pad), 0x95, 0x01, 0x81, 0x03});
        d.insert(d.end(), {0x06, 0x01, 0xFF, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01});
        buttons(d, 0, c.outer);
        if (c.inner) {
            d.insert(d.end(), {0x09, 0x02, 0xA1, 0x02});
            buttons(d, c.outer, c.inner);
            d.push_back(0xC0);
        }
        if (c.tail) d.insert(d.end(), {0x75, 0x08, 0x95, static_cast<unsigned char>(c.tail), 0x81, 0x03});
        d.push_back(0xC0);
        const Parsed p(d);
        ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
        const ULONG length = p.Caps().InputReportByteLength;
        const std::vector<HIDP_BUTTON_CAPS> caps = p.ButtonCaps(HidP_Input);
        ASSERT_EQ(caps.size(), c.outer + c.inner);
        const unsigned n = c.outer + c.inner;
        std::uint32_t lcg = 0x2545F491u;
        for (unsigned pattern = 0; pattern < n + 8; ++pattern) {
            // Each button alone, then none, all, and random ones.
            std::vector<bool> pressed(n);
            for (unsigned i = 0; i < n; ++i) {
                lcg = lcg * 1664525u + 1013904223u;
                pressed[i] = pattern < n ? i == pattern : pattern == n ? false : pattern == n + 1 || lcg >> 31;
            }
            Bytes report(length, 0xFF);
            report[0] = 1;
            for (unsigned i = 0; i < n; ++i) PutBits(report, 8 + c.pad + i, 1, pressed[i]);
            for (USHORT link : {USHORT(0), USHORT(c.inner ? 1 : 0)}) {  // 0: any
                std::vector<USAGE> expected;
                for (const HIDP_BUTTON_CAPS& cap : caps) {
                    if (link && cap.LinkCollection != link) continue;
                    for (unsigned i = 0; i < n; ++i)
                        if (usageOf(i) == cap.NotRange.Usage && pressed[i]) expected.push_back(usageOf(i));
                }
                std::vector<USAGE> list(n + 1, 0xBEEF);
                ULONG count = n;
                const NTSTATUS s = hidparse::HidP_GetUsages(HidP_Input, 0xFF01, link, list.data(), &count, p.pp(),
                                                            Chars(report), length);
                EXPECT_EQ(s, HIDP_STATUS_SUCCESS) << "pattern " << pattern << " link " << link;
                EXPECT_EQ(std::vector<USAGE>(list.begin(), list.begin() + std::min(count, ULONG(n))), expected)
                    << "pattern " << pattern << " link " << link;
            }
        }
    }
}

// A list whose usages leave the group of the report byte 0 names part way:
// the usages before stay set (or cleared), the one that no field of the
// report holds fails and gives its index, byte 0 stays. From a report that
// names none yet, the first usage names its report and the rest follow it.
// Page 9 in each of reports 1 to 9, usages 2 * id and 2 * id + 1 at bits 8
// and 9.
TEST(FastPaths, SetsAndUnsetsStopAtTheFirstUsageOfAnotherReport) {
    Bytes d = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01};
    for (unsigned char id = 1; id <= 9; ++id)
        d.insert(d.end(), {0x85, id, 0x05, 0x09, 0x19, static_cast<unsigned char>(2 * id), 0x29,
                           static_cast<unsigned char>(2 * id + 1), 0x95, 0x02, 0x81, 0x02, 0x95, 0x06, 0x81, 0x03});
    d.push_back(0xC0);
    const Parsed p(d);
    ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
    const ULONG length = p.Caps().InputReportByteLength;
    ASSERT_EQ(length, 2u);
    struct Case {
        const char* name;
        bool set;
        unsigned char from[2];
        std::vector<USAGE> usages;
        NTSTATUS status;
        ULONG done;
        unsigned char to[2];
    };
    const Case cases[] = {
        {"set, in the report", true, {3, 0}, {6, 7}, HIDP_STATUS_SUCCESS, 2, {3, 0x03}},
        {"set, then another report", true, {3, 0}, {7, 6, 4, 6}, HIDP_STATUS_INCOMPATIBLE_REPORT_ID, 2, {3, 0x03}},
        {"set, another report first", true, {3, 0}, {5, 6}, HIDP_STATUS_INCOMPATIBLE_REPORT_ID, 0, {3, 0}},
        {"set, no report yet", true, {0, 0}, {5, 4, 6}, HIDP_STATUS_INCOMPATIBLE_REPORT_ID, 2, {2, 0x03}},
        {"set, a usage of none", true, {3, 0}, {6, 0x40}, HIDP_STATUS_USAGE_NOT_FOUND, 1, {3, 0x01}},
        {"unset, then another report", false, {3, 0x03}, {7, 4, 6}, HIDP_STATUS_INCOMPATIBLE_REPORT_ID, 1, {3, 0x01}},
        {"unset, one not pressed", false, {3, 0x02}, {7, 6}, HIDP_STATUS_BUTTON_NOT_PRESSED, 1, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes report(c.from, c.from + 2);
        std::vector<USAGE> list = c.usages;
        ULONG n = static_cast<ULONG>(list.size());
        const NTSTATUS s =
            c.set ? hidparse::HidP_SetUsages(HidP_Input, 9, 0, list.data(), &n, p.pp(), Chars(report), length)
                  : hidparse::HidP_UnsetUsages(HidP_Input, 9, 0, list.data(), &n, p.pp(), Chars(report), length);
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(n, c.status == HIDP_STATUS_SUCCESS ? list.size() : c.done);
        EXPECT_EQ(report, Bytes(c.to, c.to + 2));
    }
}

// Value arrays of whole bytes: the same bytes, and the same failures.
TEST(FastPaths, ByteValueArraysCopyWhatTheGeneralReadingReads) {
    struct Case {
        const char* name;
        unsigned bitSize, count, tail;
    };
    const Case cases[] = {
        {"2 of 4 bits: one byte", 4, 2, 0},
        {"2 bytes at the report's end", 8, 2, 0},
        {"3 bytes", 8, 3, 1},
        {"20 bytes", 8, 20, 2},
        {"36 bytes", 8, 36, 0},
        {"3 of 16 bits, bytes after", 16, 3, 5},
        {"5 of 24 bits", 24, 5, 0},
        {"2 of 32 bits", 32, 2, 0},
        {"255 bytes", 8, 255, 0},
        {"256 bytes: past the copy record", 8, 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes field = {0x06, 0x01, 0xFF, 0x09, 0x07, 0x15, 0x00, 0x26, 0xFF, 0x00};
        items::AppendItem(field, items::kReportSize, c.bitSize);
        items::AppendItem(field, items::kReportCount, c.count);
        field.insert(field.end(), {0x81, 0x02});
        const Pair d(field, c.tail);
        ASSERT_EQ(d.aligned.status, HIDP_STATUS_SUCCESS);
        ASSERT_EQ(d.shifted.status, HIDP_STATUS_SUCCESS);
        const unsigned bytes = c.bitSize * c.count / 8;
        Bytes contents(bytes);
        for (unsigned i = 0; i < bytes; ++i) contents[i] = static_cast<unsigned char>(i * 29 + 3);
        Bytes a, s;
        d.Reports(contents, 8 * bytes, a, s);
        for (unsigned room : {bytes + 4, bytes, bytes - 1, 0u}) {
            SCOPED_TRACE(room);
            Bytes fast(room + 1, 0x11), general(room + 1, 0x11);
            auto call = [&](const Parsed& p, Bytes& report, Bytes& out, bool null) {
                return hidparse::HidP_GetUsageValueArray(HidP_Input, 0xFF01, 0, 7, null ? nullptr : Chars(out),
                                                         static_cast<USHORT>(room), p.pp(), Chars(report),
                                                         Length(report));
            };
            const NTSTATUS status = call(d.shifted, s, general, false);
            EXPECT_EQ(call(d.aligned, a, fast, false), status);
            EXPECT_EQ(fast, general);
            if (room >= bytes) {
                EXPECT_EQ(status, HIDP_STATUS_SUCCESS);
                EXPECT_TRUE(std::equal(contents.begin(), contents.end(), fast.begin()));
            }
            EXPECT_EQ(call(d.aligned, a, fast, true), call(d.shifted, s, general, true));
        }
        // A set writes the same bits and fails alike, from a report that
        // names the field's report and from one that names none yet.
        Bytes other(bytes);
        for (unsigned i = 0; i < bytes; ++i) other[i] = static_cast<unsigned char>(i * 13 + 7);
        for (unsigned room : {bytes + 4, bytes, bytes - 1, 0u}) {
            for (unsigned char start : {1, 0}) {
                SCOPED_TRACE(testing::Message() << room << " bytes, byte 0 " << int(start));
                auto set = [&](const Parsed& p, Bytes& report) {
                    report[0] = start;
                    return hidparse::HidP_SetUsageValueArray(HidP_Input, 0xFF01, 0, 7, Chars(other),
                                                             static_cast<USHORT>(room), p.pp(), Chars(report),
                                                             Length(report));
                };
                Bytes fast = a, general = s, expectFast, expectGeneral;
                const NTSTATUS status = set(d.shifted, general);
                EXPECT_EQ(set(d.aligned, fast), status);
                d.Reports(status == HIDP_STATUS_SUCCESS ? other : contents, 8 * bytes, expectFast, expectGeneral);
                if (status != HIDP_STATUS_SUCCESS) expectFast[0] = expectGeneral[0] = start;
                EXPECT_EQ(status == HIDP_STATUS_SUCCESS, room >= bytes);
                EXPECT_EQ(fast, expectFast);
                EXPECT_EQ(general, expectGeneral);
            }
        }
    }
}

// A value array copied into (a get) or from (a set) a buffer that overlaps
// the report (the field's own bytes, one further on, one back): the bytes
// the source held before the call.
TEST(FastPaths, ByteValueArraysCopyIntoOverlappingBuffers) {
    for (unsigned count : {2u, 3u, 6u, 12u, 16u, 17u, 20u, 32u, 33u, 40u}) {
        SCOPED_TRACE(count);
        Bytes field = {0x06, 0x01, 0xFF, 0x09, 0x07, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
        items::AppendItem(field, items::kReportCount, count);
        field.insert(field.end(), {0x81, 0x02});
        const Parsed p(InOneReport(0, field, 2));
        ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
        for (int shift : {0, 1, -1}) {
            SCOPED_TRACE(shift);
            Bytes report(count + 3);
            for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<unsigned char>(i * 7 + 1);
            report[0] = 1;
            const Bytes array(report.begin() + 1, report.begin() + 1 + count);
            PCHAR out = Chars(report) + 1 + shift;
            ASSERT_EQ(hidparse::HidP_GetUsageValueArray(HidP_Input, 0xFF01, 0, 7, out, static_cast<USHORT>(count),
                                                        p.pp(), Chars(report), Length(report)),
                      HIDP_STATUS_SUCCESS);
            EXPECT_TRUE(std::equal(array.begin(), array.end(), report.begin() + 1 + shift));

            for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<unsigned char>(i * 7 + 1);
            report[0] = 1;
            const Bytes source(report.begin() + 1 + shift, report.begin() + 1 + shift + count);
            ASSERT_EQ(hidparse::HidP_SetUsageValueArray(HidP_Input, 0xFF01, 0, 7, out, static_cast<USHORT>(count),
                                                        p.pp(), Chars(report), Length(report)),
                      HIDP_STATUS_SUCCESS);
            EXPECT_TRUE(std::equal(source.begin(), source.end(), report.begin() + 1));
        }
    }
}

// A report shorter than a word: every value is read from and written to the
// bytes the report has, the neighbours kept.
TEST(FastPaths, ValuesOfReportsShorterThanAWord) {
    struct Case {
        const char* name;
        bool reportId;
        Bytes sizes;  // the values' bit sizes, in report order
    };
    const Case cases[] = {
        {"ID and one byte", true, {8}},  {"ID, 12 and 4 bits", true, {12, 4}},
        {"no ID, one byte", false, {8}}, {"no ID, 3, 5 and 8 bits", false, {3, 5, 8}},
        {"no ID, 16 bits", false, {16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
        if (c.reportId) d.insert(d.end(), {0x85, 0x07});
        d.insert(d.end(), {0x15, 0x00, 0x27, 0xFF, 0xFF, 0xFF, 0x7F, 0x95, 0x01});
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            d.insert(d.end(), {0x09, static_cast<unsigned char>(0x10 + i), 0x75, c.sizes[i], 0x81, 0x02});
        d.push_back(0xC0);
        const Parsed p(d);
        ASSERT_EQ(p.status, HIDP_STATUS_SUCCESS);
        const ULONG length = p.Caps().InputReportByteLength;
        ASSERT_LT(length, 4u);
        for (unsigned pattern : {0x00u, 0xFFu, 0x5Au}) {
            Bytes report(length, static_cast<unsigned char>(pattern));
            report[0] = c.reportId ? 7 : 0;  // byte 0: the report ID, 0 without IDs
            unsigned at = 8;
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                const USAGE usage = static_cast<USAGE>(0x10 + i);
                const unsigned bits = c.sizes[i];
                ULONG value = 0;
                ASSERT_EQ(
                    hidparse::HidP_GetUsageValue(HidP_Input, 0xFF00, 0, usage, &value, p.pp(), Chars(report), length),
                    HIDP_STATUS_SUCCESS);
                EXPECT_EQ(value, GetBits(report, at, bits));
                Bytes expected = report;
                const std::uint32_t put = ~value & (bits == 32 ? ~0u : (1u << bits) - 1);
                PutBits(expected, at, bits, put);
                ASSERT_EQ(
                    hidparse::HidP_SetUsageValue(HidP_Input, 0xFF00, 0, usage, put, p.pp(), Chars(report), length),
                    HIDP_STATUS_SUCCESS);
                EXPECT_EQ(report, expected);
                at += bits;
            }
        }
        // A report one byte longer than the collection's is refused, not read.
        Bytes longer(length + 1, 0);
        longer[0] = c.reportId ? 7 : 0;
        ULONG value = 0;
        EXPECT_EQ(hidparse::HidP_GetUsageValue(HidP_Input, 0xFF00, 0, 0x10, &value, p.pp(), Chars(longer), length + 1),
                  HIDP_STATUS_INVALID_REPORT_LENGTH);
    }
}

}  // namespace
}  // namespace hidport::hidparse::test
