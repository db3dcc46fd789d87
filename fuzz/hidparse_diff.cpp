// hidparse_diff, a libFuzzer target that needs a second tree: the parser of
// this tree (hidport::hidparse) beside the parser of a base commit, compiled
// with its namespace renamed (-Dhidparse=hidparse_base; fuzz/diff builds
// both). It parses the bytes as a report descriptor with both and compares
// every caps answer, then runs random field calls on both with the same
// inputs (report types, pages, link collections, usages in and out of the
// fields, report IDs in byte 0, buffers and lists of every length, null
// outputs) and compares status, outputs and every report byte. A difference
// aborts with the call, its inputs and both answers.
#include <hidparse/HidParse.h>
// While the macro stands, the base header declares its functions in hidport::hidparse_base, the
// name its sources are compiled under. Otherwise both headers would declare the same names. It has
// to be undefined before the aliases below, or `nw` would name the base too. The include path is
// unaffected, since macros are not expanded between angle brackets.
#define hidparse hidparse_base
#include <base/hidparse/HidParse.h>  // the base tree's platform/, linked by fuzz/diff
#undef hidparse

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace nw = hidport::hidparse;
namespace bs = hidport::hidparse_base;

namespace {

// Limits the caps kept per report type for picking keys. The comparison of the caps lists comes
// before the cut and covers them whole.
constexpr std::size_t kMaxCaps = 4096;
int gOps = 400;  // field calls per collection (DIFF_OPS)
// A usage list inside the report it reads: the base read the report again
// after each usage it stored, the new code reads each selector once, so
// the two differ by design there (DIFF_ALIAS_LISTS=1 to compare anyway).
bool gAliasLists = false;

// Returns the top 31 of 64 state bits, so bit 31 of a result is 0; code that needs full 32-bit
// values combines two draws.
struct Rng {
    std::uint64_t s;
    std::uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(s >> 33);
    }
    // Gives 0 to n - 1. For n = 0 it gives 0 without a draw, which is no valid index, so callers
    // check for an empty list first.
    std::uint32_t Below(std::size_t n) { return n ? static_cast<std::uint32_t>(Next() % n) : 0; }
    bool Chance(unsigned percent) { return Below(100) < percent; }
};

// Two digits per byte, separated by spaces, in memory order: the bytes 5 and 255 give "05 ff". No
// bytes give an empty string.
std::string Hex(const void* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(p)[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

// A buffer of exactly n bytes on the heap, so the sanitizer sees any access past it.
struct Buf {
    // Allocates one byte for n = 0 but keeps n at 0, so a comparison of n bytes looks at none.
    explicit Buf(std::size_t n) : p(new char[n ? n : 1]), n(n) {}
    // A deep copy, so that each parser can write into its own report and the two results can be
    // compared.
    Buf(const Buf& o) : Buf(o.n) { std::memcpy(p.get(), o.p.get(), o.n ? o.n : 1); }
    std::unique_ptr<char[]> p;
    std::size_t n;
    // Checks the lengths first; memcmp may then read n bytes of both.
    bool operator==(const Buf& o) const { return n == o.n && std::memcmp(p.get(), o.p.get(), n) == 0; }
};

// Prints the descriptor, the collection's index and the failed comparison, then aborts so that
// libFuzzer records the input. The index is -1 when the parsers already disagree about the
// descriptor.
[[noreturn]] void Fail(const std::uint8_t* d, std::size_t size, int collection, const std::string& what) {
    std::fprintf(stderr, "MISMATCH\ndescriptor (%zu bytes): %s\ncollection: %d\n%s\n", size, Hex(d, size).c_str(),
                 collection, what.c_str());
    // abort() need not flush open streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

const char* TypeName(int t) {
    static const char* names[] = {"Input", "Output", "Feature"};
    return t >= 0 && t < 3 ? names[t] : "Invalid";
}

// Compares the two parsers on one collection: `a_` is this tree's preparsed data, `b_` the base's,
// and neither is owned here. Run must compare and store the caps, lengths and report IDs before
// the random calls, which pick their arguments from them. A mismatch ends the process, so code
// after a comparison can rely on both answers being equal and use either one.
class Pair {
public:
    Pair(const std::uint8_t* d, std::size_t size, int collection, PHIDP_PREPARSED_DATA a, PHIDP_PREPARSED_DATA b,
         std::uint64_t seed)
        : d_(d), size_(size), col_(collection), a_(a), b_(b), rng_{seed} {}

    // Goes from fixed queries to random ones: caps, link collections and caps lists at set sizes,
    // then 64 caps searches, then the field calls.
    void Run() {
        HIDP_CAPS ca, cb;
        // Both structs start with the same pattern. A byte that neither parser writes compares
        // equal, and one that a single parser writes shows up unless it happens to write the
        // pattern.
        std::memset(&ca, 0xA5, sizeof ca);
        std::memset(&cb, 0xA5, sizeof cb);
        Same("GetCaps", nw::HidP_GetCaps(a_, &ca), bs::HidP_GetCaps(b_, &cb));
        SameBytes("GetCaps caps", &ca, &cb, sizeof ca);
        // Equal to the base's by now, so one copy serves for both.
        caps_ = ca;
        const USHORT nb[3] = {ca.NumberInputButtonCaps, ca.NumberOutputButtonCaps, ca.NumberFeatureButtonCaps};
        const USHORT nv[3] = {ca.NumberInputValueCaps, ca.NumberOutputValueCaps, ca.NumberFeatureValueCaps};
        lengths_[0] = ca.InputReportByteLength;
        lengths_[1] = ca.OutputReportByteLength;
        lengths_[2] = ca.FeatureReportByteLength;

        // Link collection nodes: full room, one short, none.
        ULONG nodes = ca.NumberLinkCollectionNodes;
        // With 5 nodes the rooms are 5, 4, 0 and 7. The arrays hold one node more than the room
        // and are compared whole, so a write just past the room by one parser is seen.
        for (ULONG room : {nodes, nodes ? nodes - 1 : 0, ULONG{0}, nodes + 2}) {
            std::vector<HIDP_LINK_COLLECTION_NODE> la(room + 1), lb(room + 1);
            std::memset(la.data(), 0x5A, la.size() * sizeof la[0]);
            std::memset(lb.data(), 0x5A, lb.size() * sizeof lb[0]);
            ULONG na = room, nb2 = room;
            Same("GetLinkCollectionNodes room " + std::to_string(room),
                 nw::HidP_GetLinkCollectionNodes(la.data(), &na, a_),
                 bs::HidP_GetLinkCollectionNodes(lb.data(), &nb2, b_));
            Same("GetLinkCollectionNodes length", na, nb2);
            SameBytes("GetLinkCollectionNodes nodes", la.data(), lb.data(), la.size() * sizeof la[0]);
        }

        // Type 3 is no report type; both parsers must turn it down alike. It gets a room of 1, as
        // the caps hold no counts for it.
        for (int t = 0; t < 4; ++t) {
            auto type = static_cast<HIDP_REPORT_TYPE>(t);
            const USHORT bn = t < 3 ? nb[t] : 1, vn = t < 3 ? nv[t] : 1;
            for (USHORT room : {bn, static_cast<USHORT>(bn ? bn - 1 : 0), USHORT{0}}) {
                // Set before the calls because Same and SameBytes add it to their message; a stale
                // value would name the wrong call.
                call_ = std::string("HidP_GetButtonCaps(") + TypeName(t) + ", room " + std::to_string(room) + ")";
                auto got = SameCaps<HIDP_BUTTON_CAPS>(
                    room, [&](PHIDP_BUTTON_CAPS c, PUSHORT n) { return nw::HidP_GetButtonCaps(type, c, n, a_); },
                    [&](PHIDP_BUTTON_CAPS c, PUSHORT n) { return bs::HidP_GetButtonCaps(type, c, n, b_); });
                // Keeps the list got with full room; the shorter ones are for comparison alone.
                if (t < 3 && room == bn) buttons_[t] = got;
            }
            for (USHORT room : {vn, static_cast<USHORT>(vn ? vn - 1 : 0), USHORT{0}}) {
                call_ = std::string("HidP_GetValueCaps(") + TypeName(t) + ", room " + std::to_string(room) + ")";
                auto got = SameCaps<HIDP_VALUE_CAPS>(
                    room, [&](PHIDP_VALUE_CAPS c, PUSHORT n) { return nw::HidP_GetValueCaps(type, c, n, a_); },
                    [&](PHIDP_VALUE_CAPS c, PUSHORT n) { return bs::HidP_GetValueCaps(type, c, n, b_); });
                if (t < 3 && room == vn) values_[t] = got;
            }
            if (t < 3) {
                std::vector<UCHAR> ia = nw::ReportIds(a_, type), ib = bs::ReportIds(b_, type);
                if (ia != ib) Fail(d_, size_, col_, std::string("ReportIds ") + TypeName(t) + " differ");
                ids_[t] = ia;
            }
            Same("MaxUsageListLength page 0", nw::HidP_MaxUsageListLength(type, 0, a_),
                 bs::HidP_MaxUsageListLength(type, 0, b_));
        }
        for (int t = 0; t < 3; ++t) {
            // Done after the loop above has compared the lists. Keys hold pointers into values_,
            // so these vectors must not be resized once the random calls start.
            if (buttons_[t].size() > kMaxCaps) buttons_[t].resize(kMaxCaps);
            if (values_[t].size() > kMaxCaps) values_[t].resize(kMaxCaps);
        }

        // Specific caps and list lengths per cap, with random keys beside.
        for (int i = 0; i < 64; ++i) SpecificCaps();
        // Each Op makes 1 to 4 calls, so 400 rounds are between 400 and 1600 calls.
        for (int i = 0; i < gOps; ++i) Op();
    }

private:
    template <typename T>
    void Same(const std::string& what, T a, T b) {
        // The order of the arguments matters for the message: the first is shown as new, the
        // second as base.
        if (a != b) {
            std::ostringstream o;
            // Goes through the unsigned type of the same width, so a negative 32-bit status prints
            // as 8 hex digits: -1 is 0xffffffff, not sixteen f's.
            auto shown = [](T v) {
                return sizeof(T) <= 4 ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
            };
            o << what << ": new " << std::hex << "0x" << shown(a) << ", base 0x" << shown(b) << "\n" << call_;
            Fail(d_, size_, col_, o.str());
        }
    }
    // Takes one length for both sides, so each buffer must hold at least n bytes; callers make the
    // two alike.
    void SameBytes(const std::string& what, const void* a, const void* b, std::size_t n) {
        if (std::memcmp(a, b, n) != 0) {
            std::ostringstream o;
            o << what << " differ\nnew:  " << Hex(a, n) << "\nbase: " << Hex(b, n) << "\n" << call_;
            Fail(d_, size_, col_, o.str());
        }
    }

    // A caps query of both with room for `room` caps, into buffers of one
    // more, filled alike: status, length and every byte must match. Returns
    // the caps got.
    template <class Caps, class GetNew, class GetBase>
    std::vector<Caps> SameCaps(USHORT room, GetNew getNew, GetBase getBase) {
        std::vector<Caps> x(room + 1u), y(room + 1u);
        std::memset(x.data(), 0x3C, x.size() * sizeof x[0]);
        std::memset(y.data(), 0x3C, y.size() * sizeof y[0]);
        USHORT na = room, nb = room;
        Same("status", getNew(x.data(), &na), getBase(y.data(), &nb));
        Same("length", na, nb);
        SameBytes("caps", x.data(), y.data(), x.size() * sizeof x[0]);
        // The length that comes back may exceed the room when the list was too short, so it is
        // capped, which also drops the extra element at the end.
        x.resize(std::min<std::size_t>(na, room));
        return x;
    }

    // Gives a real type in 96 of 100 draws and type 3 in the rest. `t` is the same number for
    // indexing; the arrays per type have three entries, so callers must test t < 3 first.
    HIDP_REPORT_TYPE PickType(int& t) {
        unsigned r = rng_.Below(100);
        if (r < 96) {
            t = static_cast<int>(rng_.Below(3));
            return static_cast<HIDP_REPORT_TYPE>(t);
        }
        t = 3;
        return static_cast<HIDP_REPORT_TYPE>(3);
    }

    // A (page, link, usage) key: mostly a cap's, sometimes just past it or random.
    struct Key {
        // `value` points into values_ and is set when PickKey chose a value cap on its main path.
        // It is null for button keys, random keys and fallbacks, so users need a default.
        USAGE page;
        USHORT link;
        USAGE usage;
        USAGE min, max;  // the cap's usages the key came from
        const HIDP_VALUE_CAPS* value = nullptr;
    };

    // Starts from a cap and then bends usage, link and page independently, so that most keys hit a
    // field and the rest miss it in one or more ways.
    template <typename C>
    Key KeyOf(const C& c) {
        Key k;
        k.page = c.UsagePage;
        k.min = c.IsRange ? c.Range.UsageMin : c.NotRange.Usage;
        k.max = c.IsRange ? c.Range.UsageMax : c.NotRange.Usage;
        // 40% fall inside the range, 15% each on its first and last usage, 8% each just below and
        // just above, 7% are 0 and 7% random. For 0x30 to 0x35, Below(6) adds 0 to 5. One below
        // usage 0 wraps to 0xFFFF.
        unsigned r = rng_.Below(100);
        if (r < 40)
            k.usage = static_cast<USAGE>(k.min + rng_.Below(static_cast<USAGE>(k.max - k.min) + 1u));
        else if (r < 55)
            k.usage = k.min;
        else if (r < 70)
            k.usage = k.max;
        else if (r < 78)
            k.usage = static_cast<USAGE>(k.min - 1);
        else if (r < 86)
            k.usage = static_cast<USAGE>(k.max + 1);
        else if (r < 93)
            k.usage = 0;
        else
            k.usage = static_cast<USAGE>(rng_.Next());
        // Half use link 0, 30% the cap's own collection, 15% a number up to one above the node
        // count, 5% any number. With 3 nodes, numbered 0 to 2, the third case draws 0 to 4, so 3
        // and 4 name no node.
        r = rng_.Below(100);
        if (r < 50)
            k.link = 0;
        else if (r < 80)
            k.link = c.LinkCollection;
        else if (r < 95)
            k.link = static_cast<USHORT>(rng_.Below(caps_.NumberLinkCollectionNodes + 2u));
        else
            k.link = static_cast<USHORT>(rng_.Next());
        // The page is kept in 90 of 100 draws; otherwise it is 0 (4), the next page (3) or random
        // (3).
        r = rng_.Below(100);
        if (r >= 90) k.page = r < 94 ? 0 : static_cast<USAGE>(r < 97 ? k.page + 1 : rng_.Next());
        return k;
    }

    // Takes nothing from the caps but the node count. Half the pages and usages are below 16,
    // where common pages such as Generic Desktop (1) and Button (9) lie, so some of these keys
    // still hit a field.
    Key RandomKey() {
        Key k;
        k.page = static_cast<USAGE>(rng_.Chance(50) ? rng_.Below(16) : rng_.Next());
        k.link = static_cast<USHORT>(rng_.Below(caps_.NumberLinkCollectionNodes + 2u));
        k.usage = static_cast<USAGE>(rng_.Chance(50) ? rng_.Below(16) : rng_.Next());
        k.min = k.max = k.usage;
        return k;
    }

    // Buttons or values of type t, or of another type now and then.
    Key PickKey(int t, bool buttons) {
        // Type 3 has no lists, so its keys come from a real type. The next line redraws the type
        // in 8% of cases, so a key may belong to another report type than the call's.
        int from = t < 3 ? t : static_cast<int>(rng_.Below(3));
        if (rng_.Chance(8)) from = static_cast<int>(rng_.Below(3));
        // In 10% of cases a button call gets a value's key or the reverse, which tests how both
        // parsers answer a usage of the wrong kind.
        if (rng_.Chance(10)) buttons = !buttons;
        if (!rng_.Chance(5)) {
            if (buttons && !buttons_[from].empty()) return KeyOf(buttons_[from][rng_.Below(buttons_[from].size())]);
            if (!buttons && !values_[from].empty()) {
                // A reference, not a copy: the address stored in the key has to stay valid after
                // this function returns.
                const auto& v = values_[from][rng_.Below(values_[from].size())];
                Key k = KeyOf(v);
                k.value = &v;
                return k;
            }
            // The wanted kind is empty here, so the other kind of the same type is tried before a
            // random key.
            if (!buttons_[from].empty()) return KeyOf(buttons_[from][rng_.Below(buttons_[from].size())]);
            if (!values_[from].empty()) return KeyOf(values_[from][rng_.Below(values_[from].size())]);
        }
        return RandomKey();
    }

    // Searches the caps by key with both parsers, then compares the usage list length for the
    // key's page.
    void SpecificCaps() {
        int t;
        HIDP_REPORT_TYPE type = PickType(t);
        bool buttons = rng_.Chance(50);
        Key k = PickKey(t, buttons);
        // A zero in page, usage or link leaves that part out of the search, so these draws widen
        // it, up to every cap when all three are zero.
        if (rng_.Chance(20)) k.page = 0;
        if (rng_.Chance(20)) k.usage = 0;
        if (rng_.Chance(20)) k.link = 0;
        // Type 3 has no lists of its own; it borrows the size of the input lists for its room.
        const int tt = t < 3 ? t : 0;
        // 60% have room for every stored cap of the type; the rest have 0 to 3 places, often too
        // few for a wide search.
        USHORT room =
            static_cast<USHORT>(rng_.Chance(60) ? (buttons ? buttons_[tt].size() : values_[tt].size()) : rng_.Below(4));
        std::ostringstream c;
        c << "HidP_GetSpecific" << (buttons ? "Button" : "Value") << "Caps(" << TypeName(t) << " " << type
          << ", page 0x" << std::hex << k.page << ", link " << std::dec << k.link << ", usage 0x" << std::hex << k.usage
          << ", room " << std::dec << room << ")";
        call_ = c.str();
        if (buttons)
            SameCaps<HIDP_BUTTON_CAPS>(
                room,
                [&](PHIDP_BUTTON_CAPS c, PUSHORT n) {
                    return nw::HidP_GetSpecificButtonCaps(type, k.page, k.link, k.usage, c, n, a_);
                },
                [&](PHIDP_BUTTON_CAPS c, PUSHORT n) {
                    return bs::HidP_GetSpecificButtonCaps(type, k.page, k.link, k.usage, c, n, b_);
                });
        else
            SameCaps<HIDP_VALUE_CAPS>(
                room,
                [&](PHIDP_VALUE_CAPS c, PUSHORT n) {
                    return nw::HidP_GetSpecificValueCaps(type, k.page, k.link, k.usage, c, n, a_);
                },
                [&](PHIDP_VALUE_CAPS c, PUSHORT n) {
                    return bs::HidP_GetSpecificValueCaps(type, k.page, k.link, k.usage, c, n, b_);
                });
        // Renewed, since the next comparison is of a different function.
        call_ = "HidP_MaxUsageListLength(" + std::string(TypeName(t)) + ", page " + std::to_string(k.page) + ")";
        Same("MaxUsageListLength", nw::HidP_MaxUsageListLength(type, k.page, a_),
             bs::HidP_MaxUsageListLength(type, k.page, b_));
    }

    // Fills the report, picks byte 0, and sometimes has both parsers initialize it. The order
    // counts: the ID replaces a filled byte, and an initialization replaces what was there before.
    void FillReport(Buf& r, int t) {
        // 60% random bytes, 15% all zero, 10% all ones, and 15% sparse, where a byte has one bit
        // set in a fifth of the cases.
        unsigned how = rng_.Below(100);
        if (how < 60)
            for (std::size_t i = 0; i < r.n; ++i) r.p[i] = static_cast<char>(rng_.Next());
        else if (how < 75)
            std::memset(r.p.get(), 0, r.n);
        else if (how < 85)
            std::memset(r.p.get(), 0xFF, r.n);
        else  // sparse bits
            for (std::size_t i = 0; i < r.n; ++i) r.p[i] = static_cast<char>(rng_.Chance(20) ? 1u << rng_.Below(8) : 0);
        // Byte 0 is the report ID. In 65% it is one the type has, in 20% it is 0, in 7% random,
        // and in 8% the filled byte stays. A type without IDs gets 0 for the first two shares
        // together.
        if (r.n) {
            unsigned b = rng_.Below(100);
            const auto& ids = t < 3 ? ids_[t] : ids_[0];
            if (b < 65 && !ids.empty())
                r.p[0] = static_cast<char>(ids[rng_.Below(ids.size())]);
            else if (b < 85)
                r.p[0] = 0;
            else if (b < 92)
                r.p[0] = static_cast<char>(rng_.Next());
        }
        // `r` is the caller's report and goes on to the field calls, so here the new parser's
        // result becomes their input, after it has matched the base's.
        if (t < 3 && r.n && rng_.Chance(15)) {
            const auto& ids = ids_[t];
            UCHAR id = ids.empty() ? 0 : ids[rng_.Below(ids.size())];
            // Copied before the first call writes to `r`, so that both parsers start from the same
            // bytes.
            Buf c = r;
            NTSTATUS sa = nw::HidP_InitializeReportForID(static_cast<HIDP_REPORT_TYPE>(t), id, a_, r.p.get(),
                                                         static_cast<ULONG>(r.n));
            NTSTATUS sb = bs::HidP_InitializeReportForID(static_cast<HIDP_REPORT_TYPE>(t), id, b_, c.p.get(),
                                                         static_cast<ULONG>(c.n));
            call_ = "HidP_InitializeReportForID(" + std::string(TypeName(t)) + ", id " + std::to_string(id) +
                    ", length " + std::to_string(r.n) + ")";
            Same("status", sa, sb);
            SameBytes("report", r.p.get(), c.p.get(), r.n);
        }
    }

    // 80% get the right length, 6% one short, 6% one more, 3% zero and 5% a random one. For a
    // right length of 9 the random one runs from 0 to 21. Type 3 uses 8 as its right length.
    std::size_t PickLength(int t) {
        std::size_t right = t < 3 ? lengths_[t] : 8;
        unsigned r = rng_.Below(100);
        if (r < 80) return right;
        if (r < 86) return right ? right - 1 : 0;
        if (r < 92) return right + 1;
        if (r < 95) return 0;
        return rng_.Below(static_cast<std::uint32_t>(2 * right + 4));
    }

    // Builds the text for a mismatch. It takes the report as it was before the call, since a
    // failed comparison is reported after the call may have changed it.
    std::string Describe(const std::string& name, int t, HIDP_REPORT_TYPE type, const Key& k, const std::string& rest,
                         const Buf& report) {
        std::ostringstream c;
        c << "HidP_" << name << "(" << TypeName(t) << " " << static_cast<int>(type) << ", page 0x" << std::hex << k.page
          << ", link " << std::dec << k.link << ", usage 0x" << std::hex << k.usage << std::dec << rest
          << ", report length " << report.n << ")\nreport before: " << Hex(report.p.get(), report.n);
        return c.str();
    }

    // Makes one report of a type and puts 1 to 4 calls on it. The type and length stay the same
    // through the chain, while each call picks its own key.
    void Op() {
        int t;
        HIDP_REPORT_TYPE type = PickType(t);
        Buf ra(PickLength(t));
        FillReport(ra, t);
        // A few calls in a row on the same report, so sets meet each other.
        int chain = 1 + static_cast<int>(rng_.Below(4));
        for (int i = 0; i < chain; ++i) {
            // Copied anew each round, so both parsers start every call from the same bytes,
            // including whatever the calls before it wrote.
            Buf rb = ra;
            Call(t, type, ra, rb);
            if (!(ra == rb)) SameBytes("report after", ra.p.get(), rb.p.get(), ra.n);
        }
    }

    // Makes one random call with both parsers, `ra` for the new one and `rb` for the base. Both
    // must hold the same bytes on entry, and the comparison at the end covers the whole reports,
    // so a Get that writes to only one of them is caught as well.
    void Call(int t, HIDP_REPORT_TYPE type, Buf& ra, Buf& rb) {
        const ULONG len = static_cast<ULONG>(ra.n);
        // 0 and 1 read a value, 2 and 3 set one, 4 and 5 read and set arrays, 6 and 7 both read
        // usage lists, 8 and 9 set or unset them, and 10 initializes the report. So 6 to 9 ask for
        // a button's key.
        unsigned what = rng_.Below(11);
        bool buttons = what >= 6 && what < 10;
        Key k = PickKey(t, buttons);
        const Buf before = ra;
        // Now and then a null output, a null report, no preparsed data, or a
        // buffer inside the report itself.
        const unsigned odd = rng_.Below(100);
        // One draw decides all four, so at most one applies: 3% null output, 1% null report, 1% no
        // preparsed data, 4% a buffer inside the report. Calls without an output or a buffer
        // ignore the first and the last.
        const bool nullOut = odd < 3, nullReport = odd == 3, nullData = odd == 4, alias = odd >= 5 && odd < 9;
        PHIDP_PREPARSED_DATA pa = nullData ? nullptr : a_, pb = nullData ? nullptr : b_;
        // A null report still goes with the full length, so the parsers must look at the pointer
        // and not just at the length.
        char* const ta = nullReport ? nullptr : ra.p.get();
        char* const tb = nullReport ? nullptr : rb.p.get();
        std::string oddText = nullOut      ? ", null output"
                              : nullReport ? ", null report"
                              : nullData   ? ", no preparsed data"
                                           : "";
        switch (what) {
            case 0: {
                // Both outputs start alike, so the comparison also tells whether a failing call
                // left its output untouched in one parser and not in the other.
                ULONG va = 0x7E7E7E7E, vb = va;
                call_ = Describe("GetUsageValue", t, type, k, oddText, before);
                Same("status",
                     nw::HidP_GetUsageValue(type, k.page, k.link, k.usage, nullOut ? nullptr : &va, pa, ta, len),
                     bs::HidP_GetUsageValue(type, k.page, k.link, k.usage, nullOut ? nullptr : &vb, pb, tb, len));
                Same("value", va, vb);
                break;
            }
            case 1: {
                LONG va = 0x7E7E7E7E, vb = va;
                call_ = Describe("GetScaledUsageValue", t, type, k, oddText, before);
                Same("status",
                     nw::HidP_GetScaledUsageValue(type, k.page, k.link, k.usage, nullOut ? nullptr : &va, pa, ta, len),
                     bs::HidP_GetScaledUsageValue(type, k.page, k.link, k.usage, nullOut ? nullptr : &vb, pb, tb, len));
                Same("value", va, vb);
                break;
            }
            case 2: {
                ULONG v;
                // The first share stays within the logical range. The sum is unsigned so that a
                // negative minimum works: for -127 to 127, Below(255) adds 0 to 254 to the bit
                // pattern of -127 and wraps to the right value. The last share joins two draws, as
                // one alone leaves bit 31 clear.
                unsigned r = rng_.Below(100);
                if (r < 30 && k.value)
                    v = static_cast<ULONG>(k.value->LogicalMin) +
                        rng_.Below(static_cast<ULONG>(k.value->LogicalMax) - static_cast<ULONG>(k.value->LogicalMin) +
                                   1u);
                else if (r < 60)
                    v = rng_.Below(256);
                else if (r < 70)
                    v = 0;
                else if (r < 80)
                    v = 0xFFFFFFFFu;
                else
                    v = rng_.Next() ^ (rng_.Next() << 16);
                std::ostringstream o;
                o << ", value 0x" << std::hex << v;
                call_ = Describe("SetUsageValue", t, type, k, o.str() + oddText, before);
                Same("status", nw::HidP_SetUsageValue(type, k.page, k.link, k.usage, v, pa, ta, len),
                     bs::HidP_SetUsageValue(type, k.page, k.link, k.usage, v, pb, tb, len));
                break;
            }
            case 3: {
                LONG v;
                // The + 2 lets the first share go one past the physical maximum: for 0 to 255,
                // Below(257) gives 0 to 256. The second share is -256 to 255, the last any 32-bit
                // value.
                unsigned r = rng_.Below(100);
                if (r < 40 && k.value)
                    v = static_cast<LONG>(static_cast<ULONG>(k.value->PhysicalMin) +
                                          rng_.Below(static_cast<ULONG>(k.value->PhysicalMax) -
                                                     static_cast<ULONG>(k.value->PhysicalMin) + 2u));
                else if (r < 70)
                    v = static_cast<LONG>(rng_.Below(512)) - 256;
                else
                    v = static_cast<LONG>(rng_.Next() ^ (rng_.Next() << 16));
                call_ = Describe("SetScaledUsageValue", t, type, k, ", value " + std::to_string(v) + oddText, before);
                Same("status", nw::HidP_SetScaledUsageValue(type, k.page, k.link, k.usage, v, pa, ta, len),
                     bs::HidP_SetScaledUsageValue(type, k.page, k.link, k.usage, v, pb, tb, len));
                break;
            }
            case 4:
            case 5: {
                // Bits rounded up to bytes: 6 fields of 8 bits need 6, and 3 fields of 5 bits need
                // 2. Without a value cap there is nothing to work it out from, so 4 is used.
                std::size_t exact =
                    k.value ? (static_cast<std::size_t>(k.value->BitSize) * k.value->ReportCount + 7) / 8 : 4;
                unsigned r = rng_.Below(100);
                std::size_t size = r < 60   ? exact
                                   : r < 72 ? (exact ? exact - 1 : 0)
                                   : r < 84 ? exact + 1
                                   : r < 90 ? 0
                                            : rng_.Below(64);
                // The size is passed as a USHORT. A larger one would be cut by the cast, 65536 to
                // 0, and no longer match the buffer.
                if (size > 65535) size = 65535;
                // A buffer inside the report: from byte `off`, to the report's end at most.
                const std::size_t off = alias && len ? rng_.Below(len) : 0;
                // `off` is below `len`, so at least one byte remains and the buffer ends within
                // the report.
                if (alias && len) size = std::min<std::size_t>(size, len - off);
                Buf da(size);
                for (std::size_t i = 0; i < size; ++i) da.p[i] = static_cast<char>(rng_.Next());
                // Copied after the fill: a set must give both parsers the same data, and a get
                // must start from the same bytes for the comparison below.
                Buf db = da;
                // An aliased call points each parser into its own report at the same offset, so
                // neither can change the other's input.
                char* const ba = nullOut ? nullptr : alias && len ? ra.p.get() + off : da.p.get();
                char* const bb = nullOut ? nullptr : alias && len ? rb.p.get() + off : db.p.get();
                bool set = what == 5;
                if (alias && len) oddText = ", the buffer at report byte " + std::to_string(off);
                // Built before the calls, because a set whose data lies in the report may
                // overwrite that data.
                call_ = Describe(set ? "SetUsageValueArray" : "GetUsageValueArray", t, type, k,
                                 ", size " + std::to_string(size) +
                                     (set ? ", data " + Hex(alias && len ? ra.p.get() + off : da.p.get(), size) : "") +
                                     oddText,
                                 before);
                if (set)
                    Same("status",
                         nw::HidP_SetUsageValueArray(type, k.page, k.link, k.usage, ba, static_cast<USHORT>(size), pa,
                                                     ta, len),
                         bs::HidP_SetUsageValueArray(type, k.page, k.link, k.usage, bb, static_cast<USHORT>(size), pb,
                                                     tb, len));
                else
                    Same("status",
                         nw::HidP_GetUsageValueArray(type, k.page, k.link, k.usage, ba, static_cast<USHORT>(size), pa,
                                                     ta, len),
                         bs::HidP_GetUsageValueArray(type, k.page, k.link, k.usage, bb, static_cast<USHORT>(size), pb,
                                                     tb, len));
                // Covers the separate buffers. When the buffer lies in the report these stay as
                // filled, and the report comparison at the end does the work.
                SameBytes("data", da.p.get(), db.p.get(), size);
                break;
            }
            case 6:
            case 7: {
                // GetUsages over the page (the key's page, 0 now and then).
                ULONG max = nw::HidP_MaxUsageListLength(type, k.page, a_);
                // Half the lists have exactly the longest length the parser names, the others are
                // one short, three more, empty, or 0 to 7 long. Both parsers get the same room,
                // though the maximum comes from the new one.
                unsigned r = rng_.Below(100);
                ULONG room = r < 50   ? max
                             : r < 65 ? (max ? max - 1 : 0)
                             : r < 75 ? max + 3
                             : r < 85 ? 0
                                      : rng_.Below(8);
                // Holds a list to 1048576 usages, 2 MiB for each parser, whatever length was
                // named.
                if (room > (1u << 20)) room = 1u << 20;
                // A list inside the report: from an even byte `off`, to the report's end at most.
                const bool aliasList = alias && gAliasLists && len >= 2;
                // Whole usages of 2 bytes: for a report of 9 bytes the offset is 0, 2, 4 or 6, and
                // from 6 there is room for one.
                const std::size_t off = aliasList ? rng_.Below(len / 2) * 2 : 0;
                if (aliasList) room = std::min<ULONG>(room, static_cast<ULONG>((len - off) / 2));
                // Two marked elements lie past the room. The whole vector is compared, so a write
                // there by one parser is seen.
                std::vector<USAGE> la(room + 2u, 0xBEEF), lb(room + 2u, 0xBEEF);
                ULONG na = room, nb2 = room;
                USAGE* const ua = aliasList ? reinterpret_cast<USAGE*>(ra.p.get() + off) : la.data();
                USAGE* const ub = aliasList ? reinterpret_cast<USAGE*>(rb.p.get() + off) : lb.data();
                if (aliasList) oddText = ", the list at report byte " + std::to_string(off);
                // The call has two outputs; a null goes to the length in half the cases and to the
                // list in the other half.
                const bool nullLength = nullOut && rng_.Chance(50);
                call_ = Describe("GetUsages", t, type, k,
                                 ", room " + std::to_string(room) + oddText + (nullLength ? " (length)" : " (list)"),
                                 before);
                Same("status",
                     nw::HidP_GetUsages(type, k.page, k.link, nullOut && !nullLength ? nullptr : ua,
                                        nullLength ? nullptr : &na, pa, ta, len),
                     bs::HidP_GetUsages(type, k.page, k.link, nullOut && !nullLength ? nullptr : ub,
                                        nullLength ? nullptr : &nb2, pb, tb, len));
                Same("length", na, nb2);
                SameBytes("usages", la.data(), lb.data(), la.size() * sizeof la[0]);
                break;
            }
            case 10: {
                // 80% of the IDs are ones the type has, if it has any; the others are 0 or random,
                // to compare how an unknown ID is answered.
                const auto& ids = t < 3 ? ids_[t] : ids_[0];
                const UCHAR id = !ids.empty() && rng_.Chance(80)
                                     ? ids[rng_.Below(ids.size())]
                                     : static_cast<UCHAR>(rng_.Chance(50) ? 0 : rng_.Next());
                call_ = "HidP_InitializeReportForID(" + std::string(TypeName(t)) + " " + std::to_string(type) +
                        ", id " + std::to_string(id) + ", report length " + std::to_string(len) + oddText +
                        ")\nreport before: " + Hex(before.p.get(), before.n);
                Same("status", nw::HidP_InitializeReportForID(type, id, pa, ta, len),
                     bs::HidP_InitializeReportForID(type, id, pb, tb, len));
                break;
            }
            // Handles 8 and 9. 8 is a set, and 9 a set or an unset with even chances, so three in
            // four of these calls are sets.
            default: {
                bool set = what != 9 || rng_.Chance(50);
                // Mostly 1 to 3 usages; otherwise 0 to 11, which includes an empty list.
                std::size_t n = rng_.Chance(70) ? 1 + rng_.Below(3) : rng_.Below(12);
                // The marked element at the end gives even an empty list a valid pointer and shows
                // a write past the list by one parser.
                std::vector<USAGE> list(n + 1, 0xCAFE);
                for (std::size_t i = 0; i < n; ++i) {
                    // Each usage comes from a key of its own, whose page may differ from the
                    // call's, so a list can mix usages that the page has with ones it lacks.
                    Key o = PickKey(t, true);
                    list[i] = rng_.Chance(85) ? o.usage : static_cast<USAGE>(rng_.Below(4));
                    // Repeats the entry before it now and then, to compare how duplicates in a
                    // list are handled.
                    if (i && rng_.Chance(10)) list[i] = list[i - 1];
                }
                std::vector<USAGE> lb = list;
                ULONG na = static_cast<ULONG>(n), nb2 = na;
                // A length of 0 beside a list that may hold usages: the parsers must go by the
                // length.
                if (rng_.Chance(5)) na = nb2 = 0;
                std::string ls = ", usages";
                // Prints the two bytes in memory order, so on a little-endian machine usage 0x0104
                // appears as "0x04 01".
                for (std::size_t i = 0; i < n; ++i) ls += " 0x" + Hex(&list[i], 2);
                const bool nullLength = nullOut && rng_.Chance(50);
                call_ = Describe(set ? "SetUsages" : "UnsetUsages", t, type, k,
                                 ls + " (bytes LE), length " + std::to_string(na) + oddText +
                                     (nullOut ? nullLength ? " (length)" : " (list)" : ""),
                                 before);
                USAGE* const ua = nullOut && !nullLength ? nullptr : list.data();
                USAGE* const ub = nullOut && !nullLength ? nullptr : lb.data();
                ULONG* const pna = nullLength ? nullptr : &na;
                ULONG* const pnb = nullLength ? nullptr : &nb2;
                if (set)
                    Same("status", nw::HidP_SetUsages(type, k.page, k.link, ua, pna, pa, ta, len),
                         bs::HidP_SetUsages(type, k.page, k.link, ub, pnb, pb, tb, len));
                else
                    Same("status", nw::HidP_UnsetUsages(type, k.page, k.link, ua, pna, pa, ta, len),
                         bs::HidP_UnsetUsages(type, k.page, k.link, ub, pnb, pb, tb, len));
                // The length is passed by pointer and the list is writable, so both are compared
                // afterwards, even though the call is there to change the report.
                Same("length", na, nb2);
                SameBytes("usage list", list.data(), lb.data(), list.size() * sizeof list[0]);
                break;
            }
        }
        if (!(ra == rb)) SameBytes("report after", ra.p.get(), rb.p.get(), ra.n);
    }

    // Borrowed from the fuzzer's input and used just for the failure message.
    const std::uint8_t* d_;
    std::size_t size_;
    int col_;
    PHIDP_PREPARSED_DATA a_, b_;
    // One sequence for everything in Run. Replaying a failure needs the same seed, the same
    // DIFF_OPS and the same order of draws.
    Rng rng_;
    HIDP_CAPS caps_{};
    std::size_t lengths_[3] = {};
    // Filled by Run from the new parser's answers, per report type, and read by the key and room
    // choices afterwards.
    std::vector<HIDP_BUTTON_CAPS> buttons_[3];
    std::vector<HIDP_VALUE_CAPS> values_[3];
    std::vector<UCHAR> ids_[3];
    // The text of the call being compared, added to every mismatch message.
    std::string call_;
};

}  // namespace

// libFuzzer calls this once before the first input. A DIFF_OPS without a number reads as 0 and
// leaves out the field calls, while the fixed queries and the caps searches still run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* e = std::getenv("DIFF_OPS")) gOps = std::atoi(e);
    if (const char* e = std::getenv("DIFF_ALIAS_LISTS")) gAliasLists = std::atoi(e) != 0;
    return 0;
}

// Parses with both, compares the outcomes, and then runs a Pair for each collection.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
    // Base 0 accepts decimal, or hex with 0x. The value is mixed into the hash, so a descriptor
    // can be run with other calls; repeating a failure then needs the same DIFF_SEED.
    if (const char* e = std::getenv("DIFF_SEED")) seed ^= std::strtoull(e, nullptr, 0);  // another run of calls

    std::vector<PHIDP_PREPARSED_DATA> ca, cb;
    nw::ParseError ea;
    bs::ParseError eb;
    NTSTATUS sa = nw::ParseReportDescriptor(data, size, ca, &ea);
    NTSTATUS sb = bs::ParseReportDescriptor(data, size, cb, &eb);
    // The equal counts matter beyond the comparison: the loop below uses one index for both lists.
    if (sa != sb || ea.status != eb.status || ea.offset != eb.offset || ea.reason != eb.reason ||
        ca.size() != cb.size()) {
        std::ostringstream o;
        o << "ParseReportDescriptor: new status 0x" << std::hex << sa << " offset " << ea.offset << " '" << ea.reason
          << "' " << std::dec << ca.size() << " collections; base 0x" << std::hex << sb << " offset " << eb.offset
          << " '" << eb.reason << "' " << std::dec << cb.size() << " collections";
        Fail(data, size, -1, o.str());
    }
    // The index shifts the seed, so collections of one descriptor get different calls, and the
    // calls on one do not depend on how many draws another used.
    for (std::size_t i = 0; i < ca.size(); ++i)
        Pair(data, size, static_cast<int>(i), ca[i], cb[i], seed + i * 0x9E3779B97F4A7C15ull).Run();
    // Each parser frees what it allocated itself. This must wait until every Pair has run, as they
    // use the data without owning it.
    for (auto p : ca) nw::FreePreparsedData(p);
    for (auto p : cb) bs::FreePreparsedData(p);
    return 0;
}
