// Parser benchmarks: parse time of each real device's descriptor, per-call
// time of the field routines over every field of the corpus, and the first
// against the last of 256 single values (a lookup must not scan the caps).
#include "HexText.h"
#include "UsagesToSet.h"

#include <hidparse/HidParse.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace hp = hidport::hidparse;
namespace fs = std::filesystem;

struct Descriptor {
    std::string name;
    std::vector<unsigned char> bytes;
};

// The real devices' descriptors of the conformance corpus (VID_PID_...).
const std::vector<Descriptor>& Corpus() {
    // Built on the first call and never changed afterwards. BM_Parse and CorpusFields keep or
    // compare addresses of its elements, so the vector must not grow or be reordered once
    // returned.
    static const std::vector<Descriptor> corpus = [] {
        std::vector<Descriptor> out;
        for (const auto& e : fs::directory_iterator(CORPUS_DIR)) {
            std::string name = e.path().stem().string();
            // Keeps names with an underscore right after four characters, such as "1234_5678.hex".
            // A name of exactly four characters passes the size test, but name[4] is then the
            // terminating null, so it is skipped too.
            if (e.path().extension() != ".hex" || name.size() < 4 || name[4] != '_') continue;
            std::string text;
            if (hidport::testsupport::ReadFile(e.path().string(), text))
                out.push_back({name, hidport::testsupport::HexToBytes(text)});
        }
        // Directory order is unspecified. Sorting fixes the order of fields and of registered
        // benchmarks from run to run.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return out;
    }();
    return corpus;
}

// Parsed collections, released at exit.
struct Parsed {
    std::vector<PHIDP_PREPARSED_DATA> collections;
    explicit Parsed(const std::vector<unsigned char>& d) {
        // A refused descriptor stays as an entry without collections, so ParsedCorpus keeps one
        // entry per descriptor and the field loops pass over it.
        if (hp::ParseReportDescriptor(d.data(), d.size(), collections) != HIDP_STATUS_SUCCESS) collections.clear();
    }
    // The destructor frees the handles, so a copy would free them a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    ~Parsed() {
        for (auto pp : collections) hp::FreePreparsedData(pp);
    }
};

// Entry i belongs to Corpus()[i]; CorpusFields relies on that pairing. The collections live until
// exit, which lets each Field hold a bare handle.
const std::vector<std::unique_ptr<Parsed>>& ParsedCorpus() {
    static const std::vector<std::unique_ptr<Parsed>> parsed = [] {
        std::vector<std::unique_ptr<Parsed>> out;
        for (const auto& d : Corpus()) out.push_back(std::make_unique<Parsed>(d.bytes));
        return out;
    }();
    return parsed;
}

// One field of one collection, with a report of its ID to call on.
struct Field {
    // Borrowed from ParsedCorpus; a Field does not free it.
    PHIDP_PREPARSED_DATA pp;
    HIDP_REPORT_TYPE type;
    // For buttons `usage` stays 0, since those calls go by page.
    USAGE page, usage;
    USHORT arrayBytes;  // value arrays: the byte count of all elements
    std::vector<char> report;
    // Buttons: what a set or unset of usages takes (bench/UsagesToSet.h).
    std::vector<USAGE> usages;
};

enum class Kind { Value, ValueArray, Buttons };

// Report contents: random bytes (a fixed sequence), as a device sends them.
std::vector<char> RandomReport(std::size_t length) {
    // The state carries over between calls, so a report's bytes depend on how many were drawn
    // earlier in the process. The first step gives 1 * 1664525 + 1013904223 = 1015568748, whose
    // top byte is 60.
    static std::uint32_t state = 1;
    std::vector<char> report(length);
    for (char& b : report) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after short
        // periods: the lowest byte recurs every 256 steps.
        b = static_cast<char>(state >> 24);
    }
    return report;
}

// The fields of every descriptor of the corpus, or of the one at `only`.
std::vector<Field> CorpusFields(Kind kind, const Descriptor* only = nullptr) {
    std::vector<Field> out;
    for (std::size_t d = 0; d < Corpus().size(); ++d) {
        // Compares addresses, not contents: `only` must point into Corpus() itself, as a copy of a
        // descriptor would match nothing.
        if (only && &Corpus()[d] != only) continue;
        const auto& parsed = ParsedCorpus()[d];
        for (PHIDP_PREPARSED_DATA pp : parsed->collections) {
            HIDP_CAPS caps{};
            hp::HidP_GetCaps(pp, &caps);
            // Both tables are in the order of HIDP_REPORT_TYPE (input 0, output 1, feature 2), so
            // the loop index serves as row and as type.
            const USHORT lengths[3] = {caps.InputReportByteLength, caps.OutputReportByteLength,
                                       caps.FeatureReportByteLength};
            const USHORT counts[3][2] = {{caps.NumberInputButtonCaps, caps.NumberInputValueCaps},
                                         {caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps},
                                         {caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps}};
            for (int t = 0; t < 3; ++t) {
                auto type = static_cast<HIDP_REPORT_TYPE>(t);
                if (kind == Kind::Buttons) {
                    std::vector<HIDP_BUTTON_CAPS> b(counts[t][0]);
                    USHORT n = counts[t][0];
                    // `n` goes in as the capacity of the list and comes back as the number of caps
                    // filled in. Testing it for zero first also keeps a type without buttons away
                    // from the write to report[0] below.
                    if (!n || hp::HidP_GetButtonCaps(type, b.data(), &n, pp) != HIDP_STATUS_SUCCESS) continue;
                    for (USHORT i = 0; i < n; ++i) {
                        std::vector<char> report = RandomReport(lengths[t]);
                        // Byte 0 of a report is its ID, or 0 when reports are not numbered. A
                        // random byte there would make the report belong to another ID than the
                        // field's.
                        report[0] = static_cast<char>(b[i].ReportID);
                        // There is one entry per button cap, so a page with several caps in the
                        // same report is entered several times, with the same usage list and
                        // different random bytes.
                        out.push_back({pp, type, b[i].UsagePage, 0, 0, report,
                                       hidport::bench::UsagesToSet(b, b[i].UsagePage, b[i].ReportID)});
                    }
                    continue;
                }
                std::vector<HIDP_VALUE_CAPS> v(counts[t][1]);
                USHORT n = counts[t][1];
                if (!n || hp::HidP_GetValueCaps(type, v.data(), &n, pp) != HIDP_STATUS_SUCCESS) continue;
                for (USHORT i = 0; i < n; ++i) {
                    // A usage range counts as single values even when its report count is above 1.
                    // Its NotRange.Usage below shares storage with Range.UsageMin, so the range is
                    // measured by its first usage.
                    const bool array = !v[i].IsRange && v[i].ReportCount > 1;
                    if (array != (kind == Kind::ValueArray)) continue;
                    std::vector<char> report = RandomReport(lengths[t]);
                    report[0] = static_cast<char>(v[i].ReportID);
                    // Rounds the bits of all elements up to whole bytes: 3 elements of 12 bits are
                    // 36 bits, and (36 + 7) / 8 gives 5.
                    auto bytes = static_cast<USHORT>((v[i].BitSize * v[i].ReportCount + 7) / 8);
                    out.push_back({pp, type, v[i].UsagePage, v[i].NotRange.Usage, bytes, report, {}});
                }
            }
        }
    }
    return out;
}

void BM_Parse(benchmark::State& state, const Descriptor* d) {
    for (auto _ : state) {
        std::vector<PHIDP_PREPARSED_DATA> collections;
        NTSTATUS s = hp::ParseReportDescriptor(d->bytes.data(), d->bytes.size(), collections);
        benchmark::DoNotOptimize(s);
        // Freed inside the timed loop, so memory does not pile up over the iterations; the
        // reported time is that of parse and release together.
        for (auto pp : collections) hp::FreePreparsedData(pp);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d->bytes.size()));
}

// Each iteration is one call, on the next field of the corpus (or of one
// descriptor) in turn.
template <class Call>
void OverFields(benchmark::State& state, Kind kind, Call call, const Descriptor* only = nullptr) {
    // Collected before the timed loop, so walking the caps does not count towards the call time.
    std::vector<Field> fields = CorpusFields(kind, only);
    if (fields.empty()) {
        state.SkipWithError("no such field in the corpus");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        Field& f = fields[i];
        benchmark::DoNotOptimize(call(f));
        // Wraps without a division in the timed loop. The result is an average over the fields,
        // and a last partial round favours the first ones: 10 iterations over 3 fields call field
        // 0 four times and the others three times.
        if (++i == fields.size()) i = 0;
    }
    state.counters["fields"] = static_cast<double>(fields.size());
}

void BM_GetUsageValue(benchmark::State& state) {
    OverFields(state, Kind::Value, [](Field& f) {
        ULONG value;
        return hp::HidP_GetUsageValue(f.type, f.page, 0, f.usage, &value, f.pp, f.report.data(),
                                      static_cast<ULONG>(f.report.size()));
    });
}

void BM_SetUsageValue(benchmark::State& state) {
    OverFields(state, Kind::Value, [](Field& f) {
        return hp::HidP_SetUsageValue(f.type, f.page, 0, f.usage, 1, f.pp, f.report.data(),
                                      static_cast<ULONG>(f.report.size()));
    });
}

void BM_GetUsageValueArray(benchmark::State& state) {
    // Holds 65536 bytes, more than a USHORT byte count can ask for.
    std::vector<char> buffer(1 << 16);
    OverFields(state, Kind::ValueArray, [&buffer](Field& f) {
        return hp::HidP_GetUsageValueArray(f.type, f.page, 0, f.usage, buffer.data(), f.arrayBytes, f.pp,
                                           f.report.data(), static_cast<ULONG>(f.report.size()));
    });
}

void BM_GetUsages(benchmark::State& state, const Descriptor* only) {
    std::vector<USAGE> list(1 << 16);
    OverFields(
        state, Kind::Buttons,
        [&list](Field& f) {
            // The routine overwrites `n` with the count it found, so it is set back to the full
            // capacity before each call. Otherwise a report with few usages would shrink the room
            // for the next one.
            ULONG n = static_cast<ULONG>(list.size());
            return hp::HidP_GetUsages(f.type, f.page, 0, list.data(), &n, f.pp, f.report.data(),
                                      static_cast<ULONG>(f.report.size()));
        },
        only);
}

// A set from a zeroed report of the field's ID, or an unset from the report
// that set leaves; each call first copies its starting report back.
void SetOrUnsetUsages(benchmark::State& state, bool set) {
    std::vector<Field> fields = CorpusFields(Kind::Buttons);
    std::vector<std::vector<char>> starts;
    for (Field& f : fields) {
        std::vector<char> start(f.report.size());
        start[0] = f.report[0];
        ULONG n = static_cast<ULONG>(f.usages.size());
        // An unset needs usages that are on, so they are set here once, outside the timing. `n` is
        // in and out, hence the fresh copy for each call.
        if (!set)
            hp::HidP_SetUsages(f.type, f.page, 0, f.usages.data(), &n, f.pp, start.data(),
                               static_cast<ULONG>(start.size()));
        starts.push_back(start);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        Field& f = fields[i];
        // Without this copy, from the second round on a set would find its usages already on and
        // an unset would find them already off. The copy is timed in both cases. starts[i] has the
        // length of fields[i].report, so it fits.
        std::copy(starts[i].begin(), starts[i].end(), f.report.begin());
        ULONG n = static_cast<ULONG>(f.usages.size());
        const auto length = static_cast<ULONG>(f.report.size());
        benchmark::DoNotOptimize(
            set ? hp::HidP_SetUsages(f.type, f.page, 0, f.usages.data(), &n, f.pp, f.report.data(), length)
                : hp::HidP_UnsetUsages(f.type, f.page, 0, f.usages.data(), &n, f.pp, f.report.data(), length));
        if (++i == fields.size()) i = 0;
    }
    state.counters["fields"] = static_cast<double>(fields.size());
}

void BM_SetUsages(benchmark::State& state) { SetOrUnsetUsages(state, true); }
void BM_UnsetUsages(benchmark::State& state) { SetOrUnsetUsages(state, false); }

// 256 single 8-bit values, usages 1..256 of a vendor page, in one input report.
std::vector<unsigned char> Values256() {
    std::vector<unsigned char> d = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15,
                                    0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x01};
    for (int u = 1; u <= 256; ++u) {
        // 256 does not fit in one byte, so the last usage is written as two, low byte first: 0x00,
        // 0x01 is 0x0100.
        if (u < 256)
            d.insert(d.end(), {0x09, static_cast<unsigned char>(u)});
        else
            d.insert(d.end(), {0x0a, 0x00, 0x01});
        d.insert(d.end(), {0x81, 0x02});
    }
    d.push_back(0xc0);
    return d;
}

void BM_GetUsageValue256(benchmark::State& state) {
    // Parsed once and shared by the runs for both arguments, outside the timed loop.
    static const Parsed parsed(Values256());
    if (parsed.collections.size() != 1) {
        state.SkipWithError("the 256-value descriptor did not parse");
        return;
    }
    PHIDP_PREPARSED_DATA pp = parsed.collections[0];
    HIDP_CAPS caps{};
    hp::HidP_GetCaps(pp, &caps);
    // Byte 0 is the report ID, cleared below because this descriptor declares none. The 256
    // one-byte values follow it, and each reads as 0x11, or 17.
    std::vector<char> report(caps.InputReportByteLength, 0x11);
    report[0] = 0;
    const auto usage = static_cast<USAGE>(state.range(0));
    ULONG value = 0;
    // Tried once before timing because the loop ignores the status: a lookup that fails could
    // otherwise pass for a fast one.
    if (hp::HidP_GetUsageValue(HidP_Input, 0xff00, 0, usage, &value, pp, report.data(),
                               static_cast<ULONG>(report.size())) != HIDP_STATUS_SUCCESS) {
        state.SkipWithError("usage not found");
        return;
    }
    for (auto _ : state) {
        hp::HidP_GetUsageValue(HidP_Input, 0xff00, 0, usage, &value, pp, report.data(),
                               static_cast<ULONG>(report.size()));
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

BENCHMARK(BM_GetUsageValue);
BENCHMARK(BM_SetUsageValue);
BENCHMARK(BM_GetUsageValueArray);
// The null descriptor selects the fields of the whole corpus; main registers the same function
// once per descriptor.
BENCHMARK_CAPTURE(BM_GetUsages, corpus, nullptr);
BENCHMARK(BM_SetUsages);
BENCHMARK(BM_UnsetUsages);
BENCHMARK(BM_GetUsageValue256)->ArgName("usage")->Arg(1)->Arg(256);

int main(int argc, char** argv) {
    // These names come from the corpus directory, so they are registered at run time, before
    // RunSpecifiedBenchmarks picks what to run. `&d` stays valid because Corpus() returns a static
    // vector.
    for (const Descriptor& d : Corpus()) benchmark::RegisterBenchmark(("BM_Parse/" + d.name).c_str(), BM_Parse, &d);
    // Usage lists per descriptor: where the corpus figure comes from.
    for (const Descriptor& d : Corpus())
        benchmark::RegisterBenchmark(("BM_GetUsages/" + d.name).c_str(), BM_GetUsages, &d);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
