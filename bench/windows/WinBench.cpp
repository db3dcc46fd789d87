// hidport-winbench: times our HID parser and the platform's (hid.dll and
// hidparse.sys; Wine's under Wine) in one process on the same descriptors and
// reports, alternating between the two, and prints per routine the median cost
// of a call on each side and their ratio.
//
//   hidport-winbench [--rounds N] [--min-ms MS] DESCRIPTOR.hex...
//
// Besides the descriptors given, it measures a generated one of 256 single
// 8-bit values (one main item each), reading and writing the first and the
// last: a lookup that scans the caps costs more for the last.
#include "HexText.h"
#include "PlatformParser.h"
#include "UsagesToSet.h"
#include "hidparse/HidParse.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace hidport::winbench {
namespace {

// ---- Descriptors -------------------------------------------------------------

struct Descriptor {
    std::string name;
    std::vector<UCHAR> bytes;
};

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

constexpr USAGE kManyValues = 256;

// A vendor-page application collection of 256 input values, usages 1..256,
// each its own main item, so each is its own cap.
Descriptor ManySingleValues() {
    std::vector<UCHAR> d = {0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
                            0x09, 0x01,        // Usage (1)
                            0xA1, 0x01,        // Collection (Application)
                            0x15, 0x00,        // Logical Minimum (0)
                            0x26, 0xFF, 0x00,  // Logical Maximum (255)
                            0x75, 0x08,        // Report Size (8)
                            0x95, 0x01};       // Report Count (1)
    for (unsigned u = 1; u <= kManyValues; ++u) {
        if (u < 0x100)
            d.insert(d.end(), {0x09, static_cast<UCHAR>(u)});
        else
            d.insert(d.end(), {0x0A, static_cast<UCHAR>(u & 0xFF), static_cast<UCHAR>(u >> 8)});
        d.insert(d.end(), {0x81, 0x02});  // Input (Data, Variable, Absolute)
    }
    d.push_back(0xC0);
    return {"256-single-values", d};
}

// Our parse of one descriptor, freed on destruction.
struct OurCollections {
    explicit OurCollections(const std::vector<UCHAR>& d) {
        status = hidparse::ParseReportDescriptor(d.data(), d.size(), preparsed, &error);
    }
    OurCollections(const OurCollections&) = delete;
    OurCollections& operator=(const OurCollections&) = delete;
    ~OurCollections() {
        for (auto p : preparsed) hidparse::FreePreparsedData(p);
    }
    NTSTATUS status;
    hidparse::ParseError error;
    std::vector<PHIDP_PREPARSED_DATA> preparsed;
};

// printf into a string (one line of a note).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// ---- Calls -------------------------------------------------------------------

// SetUsages and UnsetUsages time all the calls both sides answer with
// success; their *SameBytes twins only the calls after which both reports
// hold the same bytes.
enum class Routine {
    Parse,
    GetUsageValue,
    SetUsageValue,
    GetUsages,
    GetUsageValueArray,
    SetUsages,
    SetUsagesSameBytes,
    UnsetUsages,
    UnsetUsagesSameBytes
};
const char* RoutineName(Routine r) {
    switch (r) {
        case Routine::Parse: return "parse";
        case Routine::GetUsageValue: return "HidP_GetUsageValue";
        case Routine::SetUsageValue: return "HidP_SetUsageValue";
        case Routine::GetUsages: return "HidP_GetUsages";
        case Routine::GetUsageValueArray: return "HidP_GetUsageValueArray";
        case Routine::SetUsages: return "HidP_SetUsages";
        case Routine::SetUsagesSameBytes: return "HidP_SetUsages, same bytes";
        case Routine::UnsetUsages: return "HidP_UnsetUsages";
        case Routine::UnsetUsagesSameBytes: return "HidP_UnsetUsages, same bytes";
    }
    return "?";
}

bool SetsUsages(Routine r) { return r == Routine::SetUsages || r == Routine::SetUsagesSameBytes; }
bool UnsetsUsages(Routine r) { return r == Routine::UnsetUsages || r == Routine::UnsetUsagesSameBytes; }
bool SameBytesOnly(Routine r) { return r == Routine::SetUsagesSameBytes || r == Routine::UnsetUsagesSameBytes; }
bool ListsUsages(Routine r) { return r == Routine::GetUsages || SetsUsages(r) || UnsetsUsages(r); }

// One field routine call with everything it needs; the buffers belong to the
// workload that holds the call.
struct Call {
    HIDP_REPORT_TYPE type;
    USAGE page;
    USAGE usage;
    ULONG value;  // the value a set writes
    PHIDP_PREPARSED_DATA preparsed;
    char* report;
    ULONG length;
    char* array;  // value array destination
    USHORT arrayBytes;
    PUSAGE usages;        // usage list destination; for a set or unset, the usages
    ULONG capacity;       // for a set or unset, how many
    const char* initial;  // a set or unset starts from these report bytes
};

// The routines of one side, called on a Call; NS names where they live.
#define HIDPORT_WINBENCH_SIDE(NAME, NS)                                                                         \
    struct NAME {                                                                                               \
        static NTSTATUS GetUsageValue(const Call& c, ULONG& out) {                                              \
            return NS HidP_GetUsageValue(c.type, c.page, 0, c.usage, &out, c.preparsed, c.report, c.length);    \
        }                                                                                                       \
        static NTSTATUS SetUsageValue(const Call& c) {                                                          \
            return NS HidP_SetUsageValue(c.type, c.page, 0, c.usage, c.value, c.preparsed, c.report, c.length); \
        }                                                                                                       \
        static NTSTATUS GetUsages(const Call& c, ULONG& count) {                                                \
            count = c.capacity;                                                                                 \
            return NS HidP_GetUsages(c.type, c.page, 0, c.usages, &count, c.preparsed, c.report, c.length);     \
        }                                                                                                       \
        static NTSTATUS GetUsageValueArray(const Call& c) {                                                     \
            return NS HidP_GetUsageValueArray(c.type, c.page, 0, c.usage, c.array, c.arrayBytes, c.preparsed,   \
                                              c.report, c.length);                                              \
        }                                                                                                       \
        /* A set or unset first restores the report (both sides alike). */                                      \
        static NTSTATUS SetUsages(const Call& c) {                                                              \
            std::memcpy(c.report, c.initial, c.length);                                                         \
            ULONG n = c.capacity;                                                                               \
            return NS HidP_SetUsages(c.type, c.page, 0, c.usages, &n, c.preparsed, c.report, c.length);         \
        }                                                                                                       \
        static NTSTATUS UnsetUsages(const Call& c) {                                                            \
            std::memcpy(c.report, c.initial, c.length);                                                         \
            ULONG n = c.capacity;                                                                               \
            return NS HidP_UnsetUsages(c.type, c.page, 0, c.usages, &n, c.preparsed, c.report, c.length);       \
        }                                                                                                       \
        static ULONG MaxUsageListLength(HIDP_REPORT_TYPE t, USAGE page, PHIDP_PREPARSED_DATA p) {               \
            return NS HidP_MaxUsageListLength(t, page, p);                                                      \
        }                                                                                                       \
        static NTSTATUS GetCaps(PHIDP_PREPARSED_DATA p, HIDP_CAPS& caps) { return NS HidP_GetCaps(p, &caps); }  \
    };
HIDPORT_WINBENCH_SIDE(OurSide, hidparse::)
HIDPORT_WINBENCH_SIDE(PlatformSide, ::)
#undef HIDPORT_WINBENCH_SIDE

// A side whose routines do nothing: what the timing loop and an out-of-line
// call cost by themselves, which both sides' figures include.
struct EmptySide {
    __attribute__((noinline)) static NTSTATUS GetUsageValue(const Call& c, ULONG& out) {
        out = c.value;
        return HIDP_STATUS_SUCCESS;
    }
    __attribute__((noinline)) static NTSTATUS SetUsageValue(const Call&) { return HIDP_STATUS_SUCCESS; }
    __attribute__((noinline)) static NTSTATUS GetUsages(const Call& c, ULONG& count) {
        count = c.capacity;
        return HIDP_STATUS_SUCCESS;
    }
    __attribute__((noinline)) static NTSTATUS GetUsageValueArray(const Call&) { return HIDP_STATUS_SUCCESS; }
    __attribute__((noinline)) static NTSTATUS SetUsages(const Call& c) {
        std::memcpy(c.report, c.initial, c.length);
        return HIDP_STATUS_SUCCESS;
    }
    __attribute__((noinline)) static NTSTATUS UnsetUsages(const Call& c) { return SetUsages(c); }
};

// Runs every call once; the sum of what they return keeps the work observable.
template <class Side>
ULONG RunCalls(Routine routine, const std::vector<Call>& calls) {
    ULONG sum = 0;
    for (const Call& c : calls) {
        ULONG out = 0;
        switch (routine) {
            case Routine::GetUsageValue: sum += Side::GetUsageValue(c, out) + out; break;
            case Routine::SetUsageValue: sum += Side::SetUsageValue(c); break;
            case Routine::GetUsages: sum += Side::GetUsages(c, out) + out; break;
            case Routine::GetUsageValueArray: sum += Side::GetUsageValueArray(c); break;
            case Routine::SetUsages:
            case Routine::SetUsagesSameBytes: sum += Side::SetUsages(c); break;
            case Routine::UnsetUsages:
            case Routine::UnsetUsagesSameBytes: sum += Side::UnsetUsages(c); break;
            case Routine::Parse: break;
        }
    }
    return sum;
}

// The same calls on both sides: the same field, report ID and report bytes,
// each side with its own preparsed data and report buffers.
struct Workload {
    Routine routine;
    std::vector<Call> ours, platform;
};

// Buffers of the calls of one descriptor; a deque keeps their addresses.
struct Buffers {
    std::deque<std::vector<char>> bytes;
    std::deque<std::vector<USAGE>> usages;
    char* Bytes(const std::vector<char>& init) { return bytes.emplace_back(init).data(); }
    PUSAGE Usages(size_t n) { return usages.emplace_back(n + 1).data(); }
};

struct Lcg {
    uint32_t s = 0x2545F491u;
    UCHAR Next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<UCHAR>(s >> 24);
    }
};

ULONG ReportLength(const HIDP_CAPS& caps, HIDP_REPORT_TYPE type) {
    switch (type) {
        case HidP_Input: return caps.InputReportByteLength;
        case HidP_Output: return caps.OutputReportByteLength;
        case HidP_Feature: return caps.FeatureReportByteLength;
    }
    return 0;
}

// A field as our caps list it: where calls on it go.
struct Field {
    HIDP_REPORT_TYPE type;
    USAGE page;
    USAGE usage;
    UCHAR reportId;
    USHORT bitSize;
    USHORT reportCount;
    bool valueArray;  // a value that is not a range and counts more than one
};

// Builds the calls of one descriptor: for every value (single values, and up
// to 16 usages of each range) a get and a set, a value array get for every
// value array, and a usage list get for every (type, button page, report ID).
// A call enters a workload only when both sides answer it with success, so
// both sides do the same work; `skipped` lists the others.
class CallBuilder {
public:
    // `context` names the descriptor in notes.
    CallBuilder(std::string context, const std::vector<PHIDP_PREPARSED_DATA>& platform, Buffers& buffers)
        : context_(std::move(context)), platform_(platform), buffers_(buffers) {}

    // The fields of our collection `pp` that `routine` applies to.
    std::vector<Field> Fields(Routine routine, PHIDP_PREPARSED_DATA pp) const {
        if (ListsUsages(routine)) return ButtonPages(pp);
        std::vector<Field> out = Values(pp);
        const bool arrays = routine == Routine::GetUsageValueArray;
        out.erase(std::remove_if(out.begin(), out.end(), [&](const Field& f) { return f.valueArray != arrays; }),
                  out.end());
        return out;
    }

    // Adds the calls on `field` of our collection `pp` to `w`; notes why
    // when it cannot.
    void Add(Workload& w, PHIDP_PREPARSED_DATA pp, const Field& field) {
        // The report bytes both sides read: byte 0 the report ID, the rest random.
        std::vector<char> content(kMaxReport);
        for (auto& b : content) b = static_cast<char>(rng_.Next());
        content[0] = static_cast<char>(field.reportId);
        const ULONG mask = field.bitSize >= 32 ? 0xFFFFFFFFu : (1u << field.bitSize) - 1;
        const ULONG value =
            ((ULONG(rng_.Next()) << 24) | (ULONG(rng_.Next()) << 16) | (ULONG(rng_.Next()) << 8) | rng_.Next()) & mask;

        Call ours{};
        ourPreparsed_ = pp;  // whose caps name the usages a set or unset takes, on both sides
        const NTSTATUS ourStatus = Prepare<OurSide>(w.routine, pp, field, content, value, ours);
        NTSTATUS theirStatus = HIDP_STATUS_INVALID_PREPARSED_DATA;
        if (ourStatus == HIDP_STATUS_SUCCESS) {
            for (PHIDP_PREPARSED_DATA other : platform_) {
                Call theirs{};
                theirStatus = Prepare<PlatformSide>(w.routine, other, field, content, value, theirs);
                if (theirStatus != HIDP_STATUS_SUCCESS) continue;
                if (!SameAnswer(w.routine, ours, theirs)) {
                    if (SameBytesOnly(w.routine)) return;  // timed with the other calls
                    disagreements.push_back(Describe(w.routine, field) + ": the two answers differ");
                }
                w.ours.push_back(ours);
                w.platform.push_back(theirs);
                return;
            }
        }
        skipped.push_back(Describe(w.routine, field) + Format(": ours 0x%08lx, platform 0x%08lx", ourStatus,
                                                              ourStatus == HIDP_STATUS_SUCCESS ? theirStatus : 0));
    }

    std::vector<std::string> skipped;        // calls left out, and why
    std::vector<std::string> disagreements;  // calls the two sides answer differently

private:
    static constexpr size_t kMaxReport = 0x10000;

    std::vector<Field> Values(PHIDP_PREPARSED_DATA pp) const {
        std::vector<Field> out;
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(pp, &caps);
        const USHORT counts[3] = {caps.NumberInputValueCaps, caps.NumberOutputValueCaps, caps.NumberFeatureValueCaps};
        for (int t = 0; t < 3; ++t) {
            USHORT n = counts[t];
            if (!n) continue;
            std::vector<HIDP_VALUE_CAPS> list(n);
            if (hidparse::HidP_GetValueCaps(static_cast<HIDP_REPORT_TYPE>(t), list.data(), &n, pp) !=
                HIDP_STATUS_SUCCESS)
                continue;
            for (USHORT i = 0; i < n; ++i) {
                const HIDP_VALUE_CAPS& v = list[i];
                const auto type = static_cast<HIDP_REPORT_TYPE>(t);
                if (v.IsRange) {
                    const unsigned last = std::min<unsigned>(v.Range.UsageMax, v.Range.UsageMin + 15u);
                    for (unsigned u = v.Range.UsageMin; u <= last; ++u)
                        out.push_back({type, v.UsagePage, static_cast<USAGE>(u), v.ReportID, v.BitSize, 1, false});
                } else {
                    out.push_back(
                        {type, v.UsagePage, v.NotRange.Usage, v.ReportID, v.BitSize, v.ReportCount, v.ReportCount > 1});
                }
            }
        }
        return out;
    }

    std::vector<Field> ButtonPages(PHIDP_PREPARSED_DATA pp) const {
        std::vector<Field> out;
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(pp, &caps);
        const USHORT counts[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps,
                                  caps.NumberFeatureButtonCaps};
        for (int t = 0; t < 3; ++t) {
            USHORT n = counts[t];
            if (!n) continue;
            std::vector<HIDP_BUTTON_CAPS> list(n);
            if (hidparse::HidP_GetButtonCaps(static_cast<HIDP_REPORT_TYPE>(t), list.data(), &n, pp) !=
                HIDP_STATUS_SUCCESS)
                continue;
            for (USHORT i = 0; i < n; ++i) {
                const Field f{static_cast<HIDP_REPORT_TYPE>(t), list[i].UsagePage, 0, list[i].ReportID, 1, 1, false};
                const bool seen = std::any_of(out.begin(), out.end(), [&](const Field& o) {
                    return o.type == f.type && o.page == f.page && o.reportId == f.reportId;
                });
                if (!seen) out.push_back(f);
            }
        }
        return out;
    }

    // The usages a set or unset of `field` names (bench/UsagesToSet.h).
    static std::vector<USAGE> UsagesToSet(PHIDP_PREPARSED_DATA pp, const Field& field) {
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(pp, &caps);
        const USHORT counts[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps,
                                  caps.NumberFeatureButtonCaps};
        USHORT n = counts[field.type];
        std::vector<HIDP_BUTTON_CAPS> list(n);
        if (n == 0 || hidparse::HidP_GetButtonCaps(field.type, list.data(), &n, pp) != HIDP_STATUS_SUCCESS) return {};
        return hidport::bench::UsagesToSet(list, field.page, field.reportId);
    }

    std::string Describe(Routine routine, const Field& f) const {
        static const char* kTypes[] = {"input", "output", "feature"};
        return context_ + Format(" %s %s page 0x%04x usage 0x%04x report %u", RoutineName(routine), kTypes[f.type],
                                 f.page, f.usage, f.reportId);
    }

    // Fills `c` for `field` on the collection `pp` of one side and calls it
    // once; returns what the call answers.
    template <class Side>
    NTSTATUS Prepare(Routine routine, PHIDP_PREPARSED_DATA pp, const Field& field, const std::vector<char>& content,
                     ULONG value, Call& c) {
        HIDP_CAPS caps{};
        const NTSTATUS st = Side::GetCaps(pp, caps);
        if (st != HIDP_STATUS_SUCCESS) return st;
        const ULONG length = ReportLength(caps, field.type);
        if (length == 0 || length > content.size()) return HIDP_STATUS_INVALID_REPORT_LENGTH;
        c = Call{field.type, field.page, field.usage,
                 value,      pp,         buffers_.Bytes(std::vector<char>(content.begin(), content.begin() + length)),
                 length,     nullptr,    0,
                 nullptr,    0,          nullptr};
        ULONG out = 0;
        switch (routine) {
            case Routine::GetUsageValue: return Side::GetUsageValue(c, out);
            case Routine::SetUsageValue: return Side::SetUsageValue(c);
            case Routine::GetUsageValueArray:
                c.arrayBytes = static_cast<USHORT>((field.bitSize * field.reportCount + 7) / 8);
                c.array = buffers_.Bytes(std::vector<char>(c.arrayBytes));
                return Side::GetUsageValueArray(c);
            case Routine::GetUsages:
                c.capacity = Side::MaxUsageListLength(field.type, field.page, pp);
                c.usages = buffers_.Usages(c.capacity);
                return Side::GetUsages(c, out);
            case Routine::SetUsages:
            case Routine::SetUsagesSameBytes:
            case Routine::UnsetUsages:
            case Routine::UnsetUsagesSameBytes: {
                // From a zeroed report of the field's ID; an unset from the
                // report the set of the same usages leaves.
                const std::vector<USAGE> list = UsagesToSet(ourPreparsed_, field);
                if (list.empty()) return HIDP_STATUS_USAGE_NOT_FOUND;
                c.usages = buffers_.Usages(list.size());
                std::copy(list.begin(), list.end(), c.usages);
                c.capacity = static_cast<ULONG>(list.size());
                std::vector<char> start(length);
                start[0] = static_cast<char>(field.reportId);
                c.initial = buffers_.Bytes(start);
                if (SetsUsages(routine)) return Side::SetUsages(c);
                const NTSTATUS set = Side::SetUsages(c);
                if (set != HIDP_STATUS_SUCCESS) return set;
                c.initial = buffers_.Bytes(std::vector<char>(c.report, c.report + length));
                return Side::UnsetUsages(c);
            }
            case Routine::Parse: break;
        }
        return HIDP_STATUS_NOT_IMPLEMENTED;
    }

    // Whether both sides read the same thing (their reports may differ in
    // length when the platform merges collections, never in the field).
    static bool SameAnswer(Routine routine, const Call& a, const Call& b) {
        ULONG va = 0, vb = 0;
        switch (routine) {
            case Routine::GetUsageValue:
                OurSide::GetUsageValue(a, va);
                PlatformSide::GetUsageValue(b, vb);
                return va == vb;
            case Routine::GetUsageValueArray: return std::memcmp(a.array, b.array, a.arrayBytes) == 0;
            case Routine::GetUsages: {
                OurSide::GetUsages(a, va);
                PlatformSide::GetUsages(b, vb);
                std::vector<USAGE> la(a.usages, a.usages + va), lb(b.usages, b.usages + vb);
                std::sort(la.begin(), la.end());
                std::sort(lb.begin(), lb.end());
                return la == lb;
            }
            case Routine::SetUsageValue:
            case Routine::SetUsages:
            case Routine::SetUsagesSameBytes:
            case Routine::UnsetUsages:
            case Routine::UnsetUsagesSameBytes: {
                const ULONG n = std::min(a.length, b.length);
                return std::memcmp(a.report, b.report, n) == 0;
            }
            case Routine::Parse: break;
        }
        return true;
    }

    std::string context_;
    const std::vector<PHIDP_PREPARSED_DATA>& platform_;
    PHIDP_PREPARSED_DATA ourPreparsed_ = nullptr;
    Buffers& buffers_;
    Lcg rng_;
};

// ---- Timing ------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Settings {
    int rounds = 9;
    double minMs = 2.0;  // a timed batch lasts at least this long
};

volatile ULONG g_sink;

// Repetitions of `batch` that make one timed sample last at least `minMs`.
template <class Batch>
long Calibrate(Batch& batch, double minMs) {
    for (long reps = 1;; reps *= 2) {
        const auto start = Clock::now();
        for (long i = 0; i < reps; ++i) batch();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms >= minMs || reps >= (1L << 24)) return reps;
    }
}

template <class Batch>
double Sample(Batch& batch, long reps) {
    const auto start = Clock::now();
    for (long i = 0; i < reps; ++i) batch();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / reps;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Timing {
    double ours = 0, platform = 0;  // ns per call, medians over the rounds
};

// Times one batch of `calls` calls per side, in rounds that alternate which
// side goes first; returns the median cost of one call on each.
template <class OurBatch, class PlatformBatch>
Timing Measure(OurBatch ours, PlatformBatch platform, size_t calls, const Settings& s) {
    const long repsOurs = Calibrate(ours, s.minMs);
    const long repsPlatform = Calibrate(platform, s.minMs);
    std::vector<double> a, b;
    for (int r = 0; r < s.rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(Sample(ours, repsOurs));
            b.push_back(Sample(platform, repsPlatform));
        } else {
            b.push_back(Sample(platform, repsPlatform));
            a.push_back(Sample(ours, repsOurs));
        }
    }
    return {Median(a) / calls, Median(b) / calls};
}

Timing MeasureParse(const PlatformParser& parser, const std::vector<UCHAR>& d, const Settings& s) {
    auto ours = [&] {
        std::vector<PHIDP_PREPARSED_DATA> out;
        g_sink = g_sink + hidparse::ParseReportDescriptor(d.data(), d.size(), out);
        for (auto p : out) hidparse::FreePreparsedData(p);
    };
    auto platform = [&] {
        DeviceDesc desc{};
        const NTSTATUS st = parser.Parse(d, desc);
        if (st == HIDP_STATUS_SUCCESS) parser.Free(desc);
        g_sink = g_sink + st;
    };
    return Measure(ours, platform, 1, s);
}

Timing MeasureCalls(const Workload& w, const Settings& s) {
    auto ours = [&] { g_sink = g_sink + RunCalls<OurSide>(w.routine, w.ours); };
    auto platform = [&] { g_sink = g_sink + RunCalls<PlatformSide>(w.routine, w.platform); };
    return Measure(ours, platform, w.ours.size(), s);
}

double MeasureOverhead(const Workload& w, const Settings& s) {
    auto empty = [&] { g_sink = g_sink + RunCalls<EmptySide>(w.routine, w.ours); };
    return Measure(empty, empty, w.ours.size(), s).ours;
}

// ---- Results -----------------------------------------------------------------

// The corpus figures of one routine: per call, weighted by the calls of each
// descriptor, and the descriptor where our lead is smallest.
struct Summary {
    double ours = 0, platform = 0;  // ns summed over all calls
    size_t calls = 0;
    int descriptors = 0;
    double worstRatio = 0;
    std::string worstName;
    void Add(const std::string& name, const Timing& t, size_t n) {
        ours += t.ours * n;
        platform += t.platform * n;
        calls += n;
        ++descriptors;
        const double ratio = t.platform / t.ours;
        if (worstName.empty() || ratio < worstRatio) {
            worstRatio = ratio;
            worstName = name;
        }
    }
};

void PrintRow(const std::string& what, double ours, double platform, const std::string& note) {
    std::printf("| %-40s | %12.1f | %16.1f | %7.2f | %s |\n", what.c_str(), ours, platform, platform / ours,
                note.c_str());
}

void PrintHeader(const char* first) {
    std::printf("| %-40s | %12s | %16s | %7s | %s |\n", first, "ours ns/call", "platform ns/call", "ratio", "note");
    std::printf("|%s|%s|%s|%s|---|\n", std::string(42, '-').c_str(), std::string(14, '-').c_str(),
                std::string(18, '-').c_str(), std::string(9, '-').c_str());
}

int Usage() {
    std::fprintf(stderr, "usage: hidport-winbench [--rounds N] [--min-ms MS] DESCRIPTOR.hex...\n");
    return 2;
}

int Main(int argc, char** argv) {
    Settings settings;
    std::vector<Descriptor> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            settings.rounds = std::atoi(argv[++i]);
            if (settings.rounds < 1) return Usage();
        } else if (arg == "--min-ms" && i + 1 < argc) {
            settings.minMs = std::atof(argv[++i]);
            if (!(settings.minMs > 0)) return Usage();
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            std::string text;
            Descriptor d{BaseName(arg), {}};
            if (testsupport::ReadFile(arg, text)) d.bytes = testsupport::HexToBytes(text);
            if (d.bytes.empty()) {
                std::fprintf(stderr, "hidport-winbench: no descriptor bytes in %s\n", arg.c_str());
                return 2;
            }
            corpus.push_back(std::move(d));
        }
    }
    PlatformParser parser;
    std::string error;
    if (!parser.Load(error)) {
        std::fprintf(stderr, "hidport-winbench: %s\n", error.c_str());
        return 1;
    }

    const Routine fieldRoutines[] = {
        Routine::GetUsageValue, Routine::SetUsageValue,      Routine::GetUsages,   Routine::GetUsageValueArray,
        Routine::SetUsages,     Routine::SetUsagesSameBytes, Routine::UnsetUsages, Routine::UnsetUsagesSameBytes};
    std::map<Routine, Summary> summaries;
    struct DescriptorCalls {
        std::string descriptor;
        Routine routine;
        Timing timing;
        size_t calls;
    };
    std::vector<DescriptorCalls> perDescriptor;
    std::vector<std::string> platformRefused, oursRefused;
    std::vector<std::string> skipped, disagreements;
    auto collect = [&](const CallBuilder& b) {
        skipped.insert(skipped.end(), b.skipped.begin(), b.skipped.end());
        disagreements.insert(disagreements.end(), b.disagreements.begin(), b.disagreements.end());
    };

    std::printf("Parse time per descriptor (parse and free; median of %d alternating rounds)\n\n", settings.rounds);
    PrintHeader("descriptor");
    for (const Descriptor& d : corpus) {
        OurCollections ours(d.bytes);
        PlatformCollections platform(parser, d.bytes);
        if (ours.status != HIDP_STATUS_SUCCESS)
            oursRefused.push_back(d.name + Format(" (0x%08lx at byte %u: %s)", ours.status, unsigned(ours.error.offset),
                                                  ours.error.reason.c_str()));
        if (platform.status() != HIDP_STATUS_SUCCESS)
            platformRefused.push_back(d.name + Format(" (0x%08lx)", platform.status()));
        if (ours.status != HIDP_STATUS_SUCCESS || platform.status() != HIDP_STATUS_SUCCESS) continue;
        const Timing parse = MeasureParse(parser, d.bytes, settings);
        summaries[Routine::Parse].Add(d.name, parse, 1);
        PrintRow(d.name, parse.ours, parse.platform,
                 Format("%u bytes, %u/%u collections", unsigned(d.bytes.size()), unsigned(ours.preparsed.size()),
                        unsigned(platform.preparsed().size())));

        Buffers buffers;
        const auto platformPp = platform.preparsed();
        CallBuilder builder(d.name, platformPp, buffers);
        for (Routine r : fieldRoutines) {
            Workload w{r, {}, {}};
            for (PHIDP_PREPARSED_DATA pp : ours.preparsed)
                for (const Field& f : builder.Fields(r, pp)) builder.Add(w, pp, f);
            if (w.ours.empty()) continue;
            const Timing t = MeasureCalls(w, settings);
            summaries[r].Add(d.name, t, w.ours.size());
            perDescriptor.push_back({d.name, r, t, w.ours.size()});
        }
        collect(builder);
    }

    // The generated descriptor: parse, and the first against the last value.
    const Descriptor many = ManySingleValues();
    std::vector<std::pair<std::string, Timing>> flat;
    double overhead = 0;
    {
        OurCollections ours(many.bytes);
        PlatformCollections platform(parser, many.bytes);
        if (ours.status != HIDP_STATUS_SUCCESS || platform.status() != HIDP_STATUS_SUCCESS) {
            std::fprintf(stderr, "hidport-winbench: %s refused: ours 0x%08lx (%s), platform 0x%08lx\n",
                         many.name.c_str(), ours.status, ours.error.reason.c_str(), platform.status());
            return 1;
        }
        const Timing parse = MeasureParse(parser, many.bytes, settings);
        PrintRow(many.name, parse.ours, parse.platform, Format("%u bytes, generated", unsigned(many.bytes.size())));
        Buffers buffers;
        const auto platformPp = platform.preparsed();
        CallBuilder builder(many.name, platformPp, buffers);
        const auto values = builder.Fields(Routine::GetUsageValue, ours.preparsed.front());
        for (Routine r : {Routine::GetUsageValue, Routine::SetUsageValue}) {
            for (USAGE u : {USAGE(1), kManyValues}) {
                Workload w{r, {}, {}};
                for (const Field& f : values)
                    if (f.usage == u) builder.Add(w, ours.preparsed.front(), f);
                if (w.ours.empty()) {
                    std::fprintf(stderr, "hidport-winbench: %s: usage %u not answered by both sides\n",
                                 many.name.c_str(), unsigned(u));
                    return 1;
                }
                // One call per batch is too short to time alone: repeat it.
                w.ours.assign(64, w.ours.front());
                w.platform.assign(64, w.platform.front());
                if (flat.empty()) overhead = MeasureOverhead(w, settings);
                flat.emplace_back(Format("%s, usage %u of %u", RoutineName(r), unsigned(u), unsigned(kManyValues)),
                                  MeasureCalls(w, settings));
            }
        }
        collect(builder);
    }

    std::printf("\nPer routine over the corpus (%d descriptors both parse; ns/call weighted by calls)\n\n",
                summaries[Routine::Parse].descriptors);
    PrintHeader("routine");
    for (Routine r : {Routine::Parse, Routine::GetUsageValue, Routine::SetUsageValue, Routine::GetUsages,
                      Routine::GetUsageValueArray, Routine::SetUsages, Routine::SetUsagesSameBytes,
                      Routine::UnsetUsages, Routine::UnsetUsagesSameBytes}) {
        const Summary& s = summaries[r];
        if (!s.calls) continue;
        const double target = r == Routine::Parse ? 1.0 : 3.0;
        PrintRow(RoutineName(r), s.ours / s.calls, s.platform / s.calls,
                 Format("%u calls in %d descriptors; smallest ratio %.2f (%s); target >= %.0fx %s", unsigned(s.calls),
                        s.descriptors, s.worstRatio, s.worstName.c_str(), target,
                        s.platform / s.ours >= target && s.worstRatio >= target ? "met" : "MISSED"));
    }
    std::printf("\nField routines per descriptor (ns/call over the calls of the descriptor)\n\n");
    PrintHeader("descriptor, routine");
    for (const DescriptorCalls& c : perDescriptor)
        PrintRow(c.descriptor + ", " + RoutineName(c.routine), c.timing.ours, c.timing.platform,
                 Format("%u calls", unsigned(c.calls)));
    std::printf("\nThe %s descriptor: first and last value (each timed alone)\n\n", many.name.c_str());
    PrintHeader("call");
    for (const auto& [what, t] : flat) PrintRow(what, t.ours, t.platform, "");
    for (size_t i = 0; i + 1 < flat.size(); i += 2) {
        std::printf(
            "%s: last/first ours %.2f, platform %.2f\n", flat[i].first.substr(0, flat[i].first.find(',')).c_str(),
            flat[i + 1].second.ours / flat[i].second.ours, flat[i + 1].second.platform / flat[i].second.platform);
    }

    std::printf(
        "\nBoth columns include the timing loop and an out-of-line call: %.1f ns/call "
        "(an empty routine through the same loop).\n",
        overhead);
    std::printf("\nCalls left out (not answered with success by both sides): %u\n", unsigned(skipped.size()));
    for (const auto& n : skipped) std::printf("  %s\n", n.c_str());
    std::printf("Calls the two sides answer differently (timed all the same): %u\n", unsigned(disagreements.size()));
    for (const auto& n : disagreements) std::printf("  %s\n", n.c_str());
    for (const auto& n : platformRefused) std::printf("Refused by the platform, not timed: %s\n", n.c_str());
    for (const auto& n : oursRefused) std::printf("Refused by ours, not timed: %s\n", n.c_str());
    return oursRefused.empty() ? 0 : 1;
}

}  // namespace
}  // namespace hidport::winbench

int main(int argc, char** argv) { return hidport::winbench::Main(argc, argv); }
