#include "Replay.h"

#include "Descriptor.h"
#include "HexText.h"
#include "JsonText.h"
#include "WindowsDump.h"

#include <hidparse/HidParse.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace hidport::conformance {
namespace {

namespace hp = hidport::hidparse;
using testsupport::BytesToHex;
using testsupport::Json;

const char* const kTypeNames[3] = {"input", "output", "feature"};

std::string StatusText(NTSTATUS s) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lx", static_cast<unsigned long>(static_cast<ULONG>(s)));
    return b;
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind(".json");
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string DirName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// ---- Field lists: what each routine reports, by the reference's names ------

using Fields = std::vector<std::pair<std::string, long long>>;

template <class Caps>
void CommonFields(Fields& f, const Caps& c) {
    f.insert(f.end(), {{"UsagePage", c.UsagePage},
                       {"ReportID", c.ReportID},
                       {"IsAlias", c.IsAlias},
                       {"BitField", c.BitField},
                       {"LinkCollection", c.LinkCollection},
                       {"LinkUsage", c.LinkUsage},
                       {"LinkUsagePage", c.LinkUsagePage},
                       {"IsRange", c.IsRange},
                       {"IsStringRange", c.IsStringRange},
                       {"IsDesignatorRange", c.IsDesignatorRange},
                       {"IsAbsolute", c.IsAbsolute}});
}

template <class Caps>
void RangeFields(Fields& f, const Caps& c) {
    if (c.IsRange) {
        f.insert(f.end(), {{"UsageMin", c.Range.UsageMin},
                           {"UsageMax", c.Range.UsageMax},
                           {"DataIndexMin", c.Range.DataIndexMin},
                           {"DataIndexMax", c.Range.DataIndexMax}});
    } else {
        f.insert(f.end(), {{"Usage", c.NotRange.Usage}, {"DataIndex", c.NotRange.DataIndex}});
    }
    if (c.IsStringRange)
        f.insert(f.end(), {{"StringMin", c.Range.StringMin}, {"StringMax", c.Range.StringMax}});
    else
        f.push_back({"StringIndex", c.NotRange.StringIndex});
    if (c.IsDesignatorRange)
        f.insert(f.end(), {{"DesignatorMin", c.Range.DesignatorMin}, {"DesignatorMax", c.Range.DesignatorMax}});
    else
        f.push_back({"DesignatorIndex", c.NotRange.DesignatorIndex});
}

Fields ButtonFields(const HIDP_BUTTON_CAPS& c) {
    Fields f;
    CommonFields(f, c);
    RangeFields(f, c);
    return f;
}

Fields ValueFields(const HIDP_VALUE_CAPS& c) {
    Fields f;
    CommonFields(f, c);
    f.insert(f.end(), {{"HasNull", c.HasNull},
                       {"BitSize", c.BitSize},
                       {"ReportCount", c.ReportCount},
                       {"UnitsExp", c.UnitsExp},
                       {"Units", c.Units},
                       {"LogicalMin", c.LogicalMin},
                       {"LogicalMax", c.LogicalMax},
                       {"PhysicalMin", c.PhysicalMin},
                       {"PhysicalMax", c.PhysicalMax}});
    RangeFields(f, c);
    return f;
}

Fields NodeFields(const HIDP_LINK_COLLECTION_NODE& n) {
    return {{"LinkUsage", n.LinkUsage},
            {"LinkUsagePage", n.LinkUsagePage},
            {"Parent", n.Parent},
            {"NumberOfChildren", n.NumberOfChildren},
            {"NextSibling", n.NextSibling},
            {"FirstChild", n.FirstChild},
            {"CollectionType", n.CollectionType},
            {"IsAlias", n.IsAlias}};
}

Fields JsonFields(const Json& object) {
    Fields f;
    for (const auto& [key, value] : object.Members()) f.push_back({key, value.Number()});
    return f;
}

// Everything the collection-level routines report for one collection.
struct CollectionAnswers {
    std::string capsStatus;
    Fields caps;
    struct List {
        std::string status;
        std::vector<Fields> entries;
    };
    List buttons[3], values[3];
    List nodes;
};

CollectionAnswers FromJson(const Json& c) {
    CollectionAnswers a;
    a.capsStatus = c["GetCaps"].String();
    a.caps = JsonFields(c["caps"]);
    for (int t = 0; t < 3; ++t) {
        const Json& b = c["button_caps"][kTypeNames[t]];
        a.buttons[t].status = b["status"].String();
        for (const Json& e : b["caps"].Items()) a.buttons[t].entries.push_back(JsonFields(e));
        const Json& v = c["value_caps"][kTypeNames[t]];
        a.values[t].status = v["status"].String();
        for (const Json& e : v["caps"].Items()) a.values[t].entries.push_back(JsonFields(e));
    }
    a.nodes.status = c["link_collection_nodes"]["status"].String();
    for (const Json& e : c["link_collection_nodes"]["nodes"].Items()) a.nodes.entries.push_back(JsonFields(e));
    return a;
}

CollectionAnswers FromDump(const WindowsDump& d) {
    CollectionAnswers a;
    a.capsStatus = StatusText(HIDP_STATUS_SUCCESS);
    a.caps = CapsFields(d.Caps());
    for (int t = 0; t < 3; ++t) {
        auto type = static_cast<HIDP_REPORT_TYPE>(t);
        for (const auto& b : d.ButtonCaps(type)) a.buttons[t].entries.push_back(ButtonFields(b));
        for (const auto& v : d.ValueCaps(type)) a.values[t].entries.push_back(ValueFields(v));
        // An empty list is "no such usage" for the specific-caps routines.
        a.buttons[t].status =
            StatusText(a.buttons[t].entries.empty() ? HIDP_STATUS_USAGE_NOT_FOUND : HIDP_STATUS_SUCCESS);
        a.values[t].status =
            StatusText(a.values[t].entries.empty() ? HIDP_STATUS_USAGE_NOT_FOUND : HIDP_STATUS_SUCCESS);
    }
    a.nodes.status = StatusText(HIDP_STATUS_SUCCESS);
    for (const auto& n : d.nodes) a.nodes.entries.push_back(NodeFields(n));
    return a;
}

CollectionAnswers FromParser(PHIDP_PREPARSED_DATA pp) {
    CollectionAnswers a;
    HIDP_CAPS caps{};
    a.capsStatus = StatusText(hp::HidP_GetCaps(pp, &caps));
    a.caps = CapsFields(caps);
    const USHORT nb[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps, caps.NumberFeatureButtonCaps};
    const USHORT nv[3] = {caps.NumberInputValueCaps, caps.NumberOutputValueCaps, caps.NumberFeatureValueCaps};
    for (int t = 0; t < 3; ++t) {
        auto type = static_cast<HIDP_REPORT_TYPE>(t);
        std::vector<HIDP_BUTTON_CAPS> b(nb[t] + 1u);
        USHORT n = nb[t];
        NTSTATUS s = hp::HidP_GetSpecificButtonCaps(type, 0, 0, 0, b.data(), &n, pp);
        a.buttons[t].status = StatusText(s);
        if (s == HIDP_STATUS_SUCCESS)
            for (USHORT i = 0; i < std::min(n, nb[t]); ++i) a.buttons[t].entries.push_back(ButtonFields(b[i]));
        std::vector<HIDP_VALUE_CAPS> v(nv[t] + 1u);
        n = nv[t];
        s = hp::HidP_GetSpecificValueCaps(type, 0, 0, 0, v.data(), &n, pp);
        a.values[t].status = StatusText(s);
        if (s == HIDP_STATUS_SUCCESS)
            for (USHORT i = 0; i < std::min(n, nv[t]); ++i) a.values[t].entries.push_back(ValueFields(v[i]));
    }
    ULONG count = caps.NumberLinkCollectionNodes;
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(count + 1u);
    NTSTATUS s = hp::HidP_GetLinkCollectionNodes(nodes.data(), &count, pp);
    a.nodes.status = StatusText(s);
    if (s == HIDP_STATUS_SUCCESS)
        for (ULONG i = 0; i < std::min<ULONG>(count, caps.NumberLinkCollectionNodes); ++i)
            a.nodes.entries.push_back(NodeFields(nodes[i]));
    return a;
}

// ---- Comparison -----------------------------------------------------------

class Checker {
public:
    // `compared`, when given, counts the answers compared.
    Checker(std::vector<Mismatch>& out, std::string collection, int* compared = nullptr)
        : out_(out), collection_(std::move(collection)), compared_(compared) {}

    void Eq(const std::string& what, const std::string& expected, const std::string& got) {
        Holds(expected == got, what, expected, got);
    }
    void Eq(const std::string& what, long long expected, long long got) {
        Holds(expected == got, what, std::to_string(expected), std::to_string(got));
    }
    void Fail(const std::string& what, const std::string& expected, const std::string& got) {
        Holds(false, what, expected, got);
    }
    void Holds(bool ok, const std::string& what, const std::string& expected, const std::string& got) {
        if (compared_) ++*compared_;
        if (!ok) out_.push_back({collection_, what, expected, got});
    }

    void FieldsEq(const std::string& what, const Fields& expected, const Fields& got) {
        for (const auto& [name, value] : expected) {
            auto it = std::find_if(got.begin(), got.end(), [&n = name](const auto& f) { return f.first == n; });
            if (it == got.end())
                Fail(what + "." + name, std::to_string(value), "(absent)");
            else
                Eq(what + "." + name, value, it->second);
        }
        for (const auto& [name, value] : got) {
            bool known =
                std::any_of(expected.begin(), expected.end(), [&n = name](const auto& f) { return f.first == n; });
            if (!known) Fail(what + "." + name, "(absent)", std::to_string(value));
        }
    }

    void ListEq(const std::string& what, const CollectionAnswers::List& expected, const CollectionAnswers::List& got) {
        Eq(what + " status", expected.status, got.status);
        Eq(what + " count", static_cast<long long>(expected.entries.size()),
           static_cast<long long>(got.entries.size()));
        for (std::size_t i = 0; i < std::min(expected.entries.size(), got.entries.size()); ++i)
            FieldsEq(what + "[" + std::to_string(i) + "]", expected.entries[i], got.entries[i]);
    }

    void AnswersEq(const CollectionAnswers& expected, const CollectionAnswers& got) {
        Eq("GetCaps status", expected.capsStatus, got.capsStatus);
        FieldsEq("caps", expected.caps, got.caps);
        for (int t = 0; t < 3; ++t) {
            ListEq(std::string("button_caps.") + kTypeNames[t], expected.buttons[t], got.buttons[t]);
            ListEq(std::string("value_caps.") + kTypeNames[t], expected.values[t], got.values[t]);
        }
        ListEq("link_collection_nodes", expected.nodes, got.nodes);
    }

private:
    std::vector<Mismatch>& out_;
    std::string collection_;
    int* compared_;
};

std::vector<unsigned char> Bytes(const Json& hex) { return testsupport::HexToBytes(hex.String()); }

std::vector<USAGE> Usages(const Json& list) {
    std::vector<USAGE> u;
    for (const Json& e : list.Items()) u.push_back(static_cast<USAGE>(e.Number()));
    return u;
}

std::string UsageListText(const USAGE* u, std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(u[i]);
    return s + "]";
}

// The reference's cap of the field an op names (of report `reportId` when
// that is not -1); null when the caps have no such field.
const Json* FieldCap(const Json& collection, int type, const std::string& kind, USAGE page, USAGE usage,
                     long long reportId = -1) {
    for (const Json& c : collection[kind][kTypeNames[type]]["caps"].Items()) {
        if (c["UsagePage"].Number() != page || (reportId >= 0 && c["ReportID"].Number() != reportId)) continue;
        bool match = c["IsRange"].Number() ? c["UsageMin"].Number() <= usage && usage <= c["UsageMax"].Number()
                                           : c["Usage"].Number() == usage;
        if (match) return &c;
    }
    return nullptr;
}

// (report type, usage page) pairs whose caps under Wine are not Windows':
// the reference's answers about them are not Windows' either.
using Pages = std::set<std::pair<long long, long long>>;

long long PageOf(const Fields& f) {
    for (const auto& [name, value] : f)
        if (name == "UsagePage") return value;
    return 0;
}

void AddDifferingPages(int type, const CollectionAnswers::List& a, const CollectionAnswers::List& b, Pages& out) {
    for (std::size_t i = 0; i < std::max(a.entries.size(), b.entries.size()); ++i) {
        const bool inA = i < a.entries.size(), inB = i < b.entries.size();
        std::vector<Mismatch> scratch;
        if (inA && inB) Checker(scratch, "").FieldsEq("", a.entries[i], b.entries[i]);
        if (inA && inB && scratch.empty()) continue;
        if (inA) out.insert({type, PageOf(a.entries[i])});
        if (inB) out.insert({type, PageOf(b.entries[i])});
    }
}

Pages DifferingPages(const CollectionAnswers& a, const CollectionAnswers& b) {
    Pages out;
    for (int t = 0; t < 3; ++t) {
        AddDifferingPages(t, a.buttons[t], b.buttons[t], out);
        AddDifferingPages(t, a.values[t], b.values[t], out);
    }
    return out;
}

// (report type, usage page) of the data arrays whose selectors are not one
// byte wide. Wine reads and writes array selectors a byte at a time (two
// selectors land in one 16-bit slot, a 4-bit slot is read as 8 bits); Windows
// uses the field's report size.
Pages ArraysNotByteWide(const DescriptorFacts& facts) {
    Pages out;
    for (const MainField& f : facts.fields)
        if (f.DataArray() && f.bitSize != 8)
            for (const UsageItem& u : f.usages) out.insert({f.type, u.page});
    return out;
}

// ---- Array selectors: which usage a slot value names ----------------------
//
// Windows: the value selects from the logical minimum (logical minimum = the
// first usage of the list, so a boot keyboard's value 4 is usage 4); values
// outside the logical range and usage 0 name no control. Wine: the value is
// the 1-based place in the usage list, whatever the logical minimum.

using PageUsage = std::pair<std::uint32_t, std::uint32_t>;

ULONG ReadSlot(const std::vector<unsigned char>& r, unsigned at, unsigned size) {
    ULONG v = 0;
    for (unsigned k = 0; k < size && k < 32; ++k)
        if ((at + k) / 8 < r.size() && (r[(at + k) / 8] >> ((at + k) % 8) & 1)) v |= 1ul << k;
    return v;
}

void WriteSlot(std::vector<unsigned char>& r, unsigned at, unsigned size, ULONG v) {
    for (unsigned k = 0; k < size && k < 32; ++k) {
        if ((at + k) / 8 >= r.size()) return;
        const auto bit = static_cast<unsigned char>(1u << ((at + k) % 8));
        if (v >> k & 1)
            r[(at + k) / 8] |= bit;
        else
            r[(at + k) / 8] &= static_cast<unsigned char>(~bit);
    }
}

bool WineSelects(const std::vector<PageUsage>& list, ULONG raw, std::size_t& index) {
    if (raw == 0 || raw > list.size()) return false;
    index = raw - 1;
    return true;
}

bool WindowsSelects(const MainField& f, const std::vector<PageUsage>& list, ULONG raw, std::size_t& index) {
    std::int64_t v = raw;
    if (f.logicalMin < 0 && f.bitSize > 0 && f.bitSize < 32 && (raw >> (f.bitSize - 1) & 1))
        v -= std::int64_t(1) << f.bitSize;
    if (v < f.logicalMin || v > f.SelectorMax() || v - f.logicalMin >= static_cast<std::int64_t>(list.size()))
        return false;
    index = static_cast<std::size_t>(v - f.logicalMin);
    return list[index].second != 0;
}

// The data arrays of a report that can hold usages of `page`.
std::vector<const MainField*> ArraysOf(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page) {
    std::vector<const MainField*> out;
    for (const MainField& f : facts.fields) {
        if (!f.DataArray() || f.type != type || f.reportId != reportId) continue;
        for (const UsageItem& u : f.usages)
            if (u.page == page) {
                out.push_back(&f);
                break;
            }
    }
    return out;
}

// GetUsages: the usages Wine read from each array's slots are replaced, in
// place, by those Windows reads from the same bytes. False when Wine's list
// does not hold what Wine's rule reads (the difference does not explain it).
bool ArraysFromLogicalMinimum(const DescriptorFacts& facts, int type, USAGE page,
                              const std::vector<unsigned char>& report, std::vector<USAGE>& usages, bool& changed) {
    changed = false;
    if (report.empty()) return true;
    std::size_t from = 0;
    for (const MainField* f : ArraysOf(facts, type, report[0], page)) {
        const std::vector<PageUsage> list = f->UsageList();
        std::vector<USAGE> wine, windows;
        for (unsigned s = 0; s < f->count; ++s) {
            const ULONG raw = ReadSlot(report, f->bitOffset + s * f->bitSize, f->bitSize);
            std::size_t i = 0;
            if (WineSelects(list, raw, i) && list[i].first == page) wine.push_back(static_cast<USAGE>(list[i].second));
            if (WindowsSelects(*f, list, raw, i) && list[i].first == page)
                windows.push_back(static_cast<USAGE>(list[i].second));
        }
        if (wine == windows) continue;
        auto at =
            std::search(usages.begin() + static_cast<std::ptrdiff_t>(from), usages.end(), wine.begin(), wine.end());
        if (at == usages.end() && !wine.empty()) return false;
        const std::size_t pos = static_cast<std::size_t>(at - usages.begin());
        usages.erase(at, at + static_cast<std::ptrdiff_t>(wine.size()));
        usages.insert(usages.begin() + static_cast<std::ptrdiff_t>(pos), windows.begin(), windows.end());
        from = pos + windows.size();
        changed = true;
    }
    return true;
}

// Set and unset: each array slot of a report made by Wine is rewritten with
// the value that names the same usage under the Windows rule. True when a
// byte changed.
bool ReencodeArraySlots(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                        std::vector<unsigned char>& report) {
    bool changed = false;
    for (const MainField* f : ArraysOf(facts, type, reportId, page)) {
        const std::vector<PageUsage> list = f->UsageList();
        for (unsigned s = 0; s < f->count; ++s) {
            const unsigned at = f->bitOffset + s * f->bitSize;
            const ULONG raw = ReadSlot(report, at, f->bitSize);
            std::size_t i = 0;
            if (!WineSelects(list, raw, i)) continue;
            const auto windows = static_cast<ULONG>(f->logicalMin + static_cast<std::int64_t>(i));
            if (windows == raw) continue;
            WriteSlot(report, at, f->bitSize, windows);
            changed = true;
        }
    }
    return changed;
}

// SetUsages: a usage whose 1-based place does not fit in a slot is dropped by
// Wine (with success); its selector from the logical minimum may fit, and then
// it goes into the first slot that names no control or holds 0. True when one was added.
bool AddSelectorsWineDropped(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                             const std::vector<USAGE>& usages, std::vector<unsigned char>& report) {
    bool changed = false;
    for (USAGE u : usages)
        for (const MainField* f : ArraysOf(facts, type, reportId, page)) {
            const std::vector<PageUsage> list = f->UsageList();
            auto at = std::find(list.begin(), list.end(), PageUsage{page, u});
            if (at == list.end() || f->bitSize == 0 || f->bitSize >= 32) continue;
            const auto i = static_cast<std::uint64_t>(at - list.begin());
            const std::uint64_t slotMax = (std::uint64_t(1) << f->bitSize) - 1;
            const std::int64_t windows = f->logicalMin + static_cast<std::int64_t>(i);
            if (i + 1 <= slotMax || windows < 0 || windows > f->SelectorMax() ||
                static_cast<std::uint64_t>(windows) > slotMax)
                continue;
            for (unsigned s = 0; s < f->count; ++s) {
                const unsigned bit = f->bitOffset + s * f->bitSize;
                std::size_t named = 0;
                const ULONG held = ReadSlot(report, bit, f->bitSize);
                if (held != 0 && WindowsSelects(*f, list, held, named)) continue;
                WriteSlot(report, bit, f->bitSize, static_cast<ULONG>(windows));
                changed = true;
                break;
            }
            break;
        }
    return changed;
}

// A SetUsages naming usage 0 on an array whose usages start at usage 0 over
// logical minimum 0 (a keyboard-style array, Usage Minimum 0): selector 0 is
// usage 0, which names no control (the boot keyboard's 0x00 is no key; the
// usage tables reserve usage 0 of every page), and a slot holding 0 is free
// for a set. So usage 0 cannot take a slot: its set leaves the slots as they
// are, and the other usages of the list take the free slots. Wine writes a
// slot for it. No dump or page of Microsoft's says what Windows does. True
// for such a call.
bool SetsArrayUsageZero(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                        const std::vector<USAGE>& usages) {
    if (std::find(usages.begin(), usages.end(), 0) == usages.end()) return false;
    for (const MainField* f : ArraysOf(facts, type, reportId, page)) {
        const std::vector<PageUsage> list = f->UsageList();
        if (f->logicalMin == 0 && !list.empty() && list[0] == PageUsage{page, 0}) return true;
    }
    return false;
}

// The report after such a set, by the rule above: each usage but 0 that no
// slot names goes into the first free slot of an array that lists it, as its
// selector (logical minimum + place). Returns the place in `usages` of the
// first that finds no free slot (npos when all are set).
std::size_t SetArrayUsagesButZero(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                                  const std::vector<USAGE>& usages, std::vector<unsigned char>& report) {
    for (std::size_t k = 0; k < usages.size(); ++k) {
        if (usages[k] == 0) continue;
        bool done = false, listed = false;
        for (const MainField* f : ArraysOf(facts, type, reportId, page)) {
            const std::vector<PageUsage> list = f->UsageList();
            auto at = std::find(list.begin(), list.end(), PageUsage{page, usages[k]});
            if (at == list.end() || f->bitSize == 0 || f->bitSize >= 32) continue;
            listed = true;
            const auto selector = static_cast<ULONG>(f->logicalMin + (at - list.begin()));
            int freeSlot = -1;
            for (unsigned s = 0; s < f->count && !done; ++s) {
                const unsigned bit = f->bitOffset + s * f->bitSize;
                std::size_t named = 0;
                const ULONG held = ReadSlot(report, bit, f->bitSize);
                const bool names = held != 0 && WindowsSelects(*f, list, held, named);
                if (names && list[named] == PageUsage{page, usages[k]}) done = true;
                if (!names && freeSlot < 0) freeSlot = static_cast<int>(s);
            }
            if (!done && freeSlot >= 0) {
                WriteSlot(report, f->bitOffset + static_cast<unsigned>(freeSlot) * f->bitSize, f->bitSize, selector);
                done = true;
            }
            if (done) break;
        }
        if (listed && !done) return k;
    }
    return std::string::npos;
}

// SetUsages of a usage whose selector is 0 (logical minimum 0, the usage the
// first of the list): a zero slot already names it, so the set writes
// nothing and the next usage takes that slot; Wine writes its 1-based place
// into a slot of its own. Which slot Windows gives each usage is not known
// from the data here: such a field is compared by the usages its slots name,
// and where those agree our slots stand. True when that was done.
bool SlotsOfZeroSelectors(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                          const std::vector<USAGE>& usages, std::vector<unsigned char>& expected,
                          const std::vector<unsigned char>& got) {
    bool applied = false;
    for (const MainField* f : ArraysOf(facts, type, reportId, page)) {
        const std::vector<PageUsage> list = f->UsageList();
        const bool zeroSelector = f->logicalMin == 0 && !list.empty() && list[0].second != 0 && list[0].first == page &&
                                  std::find(usages.begin(), usages.end(), list[0].second) != usages.end();
        if (!zeroSelector || usages.size() < 2) continue;
        auto named = [&](const std::vector<unsigned char>& r) {
            std::vector<USAGE> out;
            for (unsigned s = 0; s < f->count; ++s) {
                std::size_t i = 0;
                if (WindowsSelects(*f, list, ReadSlot(r, f->bitOffset + s * f->bitSize, f->bitSize), i))
                    out.push_back(static_cast<USAGE>(list[i].second));
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        if (named(expected) != named(got)) continue;
        for (unsigned s = 0; s < f->count; ++s) {
            const unsigned at = f->bitOffset + s * f->bitSize;
            WriteSlot(expected, at, f->bitSize, ReadSlot(got, at, f->bitSize));
        }
        applied = true;
    }
    return applied;
}

// SetUsages into arrays: the place in `usages` of the first usage that no
// slot holds and no free slot (0, or naming no control) is left for, the
// usages before it taking theirs; npos when each has one.
std::size_t FirstUsageWithoutSlot(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                                  const std::vector<USAGE>& usages, const std::vector<unsigned char>& report) {
    const std::vector<const MainField*> arrays = ArraysOf(facts, type, reportId, page);
    std::vector<std::vector<USAGE>> held(arrays.size());
    std::vector<unsigned> free(arrays.size(), 0);
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        const MainField& f = *arrays[a];
        const std::vector<PageUsage> list = f.UsageList();
        for (unsigned s = 0; s < f.count; ++s) {
            const ULONG raw = ReadSlot(report, f.bitOffset + s * f.bitSize, f.bitSize);
            std::size_t i = 0;
            if (raw != 0 && WindowsSelects(f, list, raw, i))
                held[a].push_back(static_cast<USAGE>(list[i].second));
            else
                ++free[a];
        }
    }
    for (std::size_t k = 0; k < usages.size(); ++k) {
        for (std::size_t a = 0; a < arrays.size(); ++a) {
            const std::vector<PageUsage> list = arrays[a]->UsageList();
            if (std::find(list.begin(), list.end(), PageUsage{page, usages[k]}) == list.end()) continue;
            if (std::find(held[a].begin(), held[a].end(), usages[k]) != held[a].end()) break;
            if (free[a] == 0) return k;
            --free[a];
            held[a].push_back(usages[k]);
            break;
        }
    }
    return std::string::npos;
}

// ---- Usages past a field's report count -----------------------------------
//
// A variable main item with more usages than its report count: Windows
// discards the usages no field takes; Wine goes on reading (and writing) the
// bits that follow the field, up to past the end of the report.

// A variable main item that lists a usage again past the usages its report
// count takes (`Usage (Input Mode), Usage (Input Mode), Report Count (1)`):
// Windows discards the surplus usage (the value capability page), so the
// usage is the field's; Wine reads and writes it after the field. The field
// of such a usage, or null.
unsigned RepeatedReportId(const DescriptorFacts& facts, int type, USAGE page, USAGE usage);

const MainField* RepeatedPastReportCount(const DescriptorFacts& facts, int type, USAGE page, USAGE usage) {
    for (const MainField& f : facts.fields) {
        if (f.type != type || !f.variable || f.constant || f.bitSize > 32) continue;
        const std::vector<PageUsage> list = f.UsageList();
        const auto first = std::find(list.begin(), list.end(), PageUsage{page, usage});
        if (first == list.end() || static_cast<std::size_t>(first - list.begin()) >= f.count) continue;
        if (std::find(list.begin() + static_cast<std::ptrdiff_t>(f.count), list.end(), PageUsage{page, usage}) !=
            list.end())
            return &f;
    }
    return nullptr;
}

unsigned RepeatedReportId(const DescriptorFacts& facts, int type, USAGE page, USAGE usage) {
    const MainField* f = RepeatedPastReportCount(facts, type, page, usage);
    return f ? f->reportId : 0;
}

bool PastReportCount(const DescriptorFacts& facts, int type, USAGE page, USAGE usage) {
    bool past = false;
    for (const MainField& f : facts.fields) {
        if (f.type != type || !f.variable || f.constant) continue;
        const std::vector<PageUsage> list = f.UsageList();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] != PageUsage{page, usage}) continue;
            if (i < f.count) return false;
            past = true;
        }
    }
    return past;
}

// SetUsages: the place in `usages` of the first usage that no field of
// report `reportId` holds while a field of another report does; npos when
// there is none.
std::size_t FirstUsageOfAnotherReport(const DescriptorFacts& facts, int type, unsigned reportId, USAGE page,
                                      const std::vector<USAGE>& usages) {
    auto holds = [&](const MainField& f, USAGE usage) {
        if (f.type != type || f.constant) return false;
        const std::vector<PageUsage> list = f.UsageList();
        const auto at = std::find(list.begin(), list.end(), PageUsage{page, usage});
        return at != list.end() && (!f.variable || static_cast<std::size_t>(at - list.begin()) < f.count);
    };
    for (std::size_t k = 0; k < usages.size(); ++k) {
        bool here = false, elsewhere = false;
        for (const MainField& f : facts.fields) {
            if (!holds(f, usages[k])) continue;
            (f.reportId == reportId ? here : elsewhere) = true;
        }
        if (!here && elsewhere) return k;
    }
    return std::string::npos;
}

// SetUsages: the place in `usages` of the first usage no field takes; npos
// when every one has a field.
std::size_t FirstPastReportCount(const DescriptorFacts& facts, int type, USAGE page, const std::vector<USAGE>& usages) {
    for (std::size_t k = 0; k < usages.size(); ++k)
        if (PastReportCount(facts, type, page, usages[k])) return k;
    return std::string::npos;
}

// Puts back, from `in`, the bits Wine's set wrote for `usage` in the variable
// fields of a report (past the field for a surplus usage; of any report for
// `reportId` -1, as Wine writes a field of another report at its own
// place). False when no variable field lists the usage.
bool RestoreVariableBits(const DescriptorFacts& facts, int type, int reportId, USAGE page, USAGE usage,
                         const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    bool found = false;
    for (const MainField& f : facts.fields) {
        if (f.type != type || (reportId >= 0 && f.reportId != unsigned(reportId)) || !f.variable || f.constant)
            continue;
        const std::vector<PageUsage> list = f.UsageList();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] != PageUsage{page, usage}) continue;
            const auto at = static_cast<unsigned>(f.bitOffset + i * f.bitSize);
            WriteSlot(out, at, f.bitSize, ReadSlot(in, at, f.bitSize));
            found = true;
        }
    }
    return found;
}

// What a replay leaves out, and why.
// A one-bit variable field of usage 0 among the usages of its main item:
// Windows keeps its button cap, Wine drops it (usage-zero-button-kept).
struct ZeroButton {
    int type = 0;
    USAGE page = 0;
    unsigned reportId = 0;
    unsigned bit = 0;          // its bit in the report, the report ID byte included
    std::size_t listedAt = 0;  // its place in Windows' button caps: the Wine caps before it
};

struct Skips {
    Pages capsNotWindows;  // the reference's caps there are not Windows'
    Pages byteArrays;      // array selectors Wine handles as bytes
    Pages constantArrays;  // constant arrays, of which Wine makes button caps
    std::vector<ZeroButton> zeroButtons;
};

// Whether the usage list answers of (type, page) on `report` have a kept
// usage-0 button that is on, and where its usage goes in the list: after the
// usages of the Wine caps listed before it (the list follows the caps order).
bool ZeroButtonOn(const std::vector<ZeroButton>& zeros, const Json& reference, int type, USAGE page,
                  const std::vector<unsigned char>& report, const std::vector<USAGE>& usages, std::size_t& at) {
    for (const ZeroButton& z : zeros) {
        if (z.type != type || z.page != page || report.empty() || report[0] != z.reportId) continue;
        if (z.bit / 8 >= report.size() || !((report[z.bit / 8] >> (z.bit % 8)) & 1)) continue;
        const auto& caps = reference["button_caps"][kTypeNames[type]]["caps"].Items();
        at = 0;
        for (std::size_t i = 0; i < usages.size(); ++i) {
            for (std::size_t c = 0; c < caps.size() && c < z.listedAt; ++c) {
                const Json& cap = caps[c];
                const bool range = cap["IsRange"].Number() != 0;
                const long long lo = cap[range ? "UsageMin" : "Usage"].Number();
                const long long hi = cap[range ? "UsageMax" : "Usage"].Number();
                if (cap["UsagePage"].Number() == page && usages[i] >= lo && usages[i] <= hi) at = i + 1;
            }
        }
        return true;
    }
    return false;
}

// Replays the battery of one collection. `reference` gives the caps the ops
// were made from (the field report IDs for the first-set adjustment), `facts`
// the descriptor's fields (for the differences that depend on them); ops on
// `skips` pages are skipped.
void ReplayOps(const Json& reference, const DescriptorFacts& facts, PHIDP_PREPARSED_DATA pp, const Skips& skips,
               Checker& check, FileResult& result) {
    const Json& ops = reference["ops"];
    // The last SetUsages adjusted for the report ID: (reference output, ours).
    std::string lastSetOut;
    UCHAR lastSetId = 0;
    for (std::size_t i = 0; i < ops.Items().size(); ++i) {
        const Json& op = ops.Items()[i];
        const std::string name = op["op"].String();
        const std::string what = "op " + std::to_string(i) + " " + name + "(type " +
                                 std::to_string(op["type"].Number()) + ", page " + std::to_string(op["page"].Number()) +
                                 (op.Has("usage") ? ", usage " + std::to_string(op["usage"].Number()) : "") + ")";
        std::string expectedStatus = op["status"].String();
        if (expectedStatus == "fault") {
            ++result.wineDifferences["fault-skipped"];
            continue;
        }
        const std::pair<long long, long long> typePage{op["type"].Number(), op["page"].Number()};
        if (skips.capsNotWindows.count(typePage)) {
            ++result.wineDifferences["ops-on-caps-not-windows"];
            continue;
        }
        const bool listOp = name == "GetUsages" || name == "SetUsages" || name == "UnsetUsages";
        if (listOp && skips.byteArrays.count(typePage)) {
            ++result.wineDifferences["array-selectors-as-bytes"];
            continue;
        }
        if (listOp && skips.constantArrays.count(typePage)) {
            ++result.wineDifferences["ops-on-constant-array-pages"];
            continue;
        }
        const auto type = static_cast<HIDP_REPORT_TYPE>(op["type"].Number());
        const auto page = static_cast<USAGE>(op["page"].Number());
        const bool isValueOp = op.Has("usage");
        const auto usage = static_cast<USAGE>(isValueOp ? op["usage"].Number() : 0);
        std::vector<unsigned char> report = Bytes(op["report"]);
        const ULONG length = static_cast<ULONG>(report.size());
        report.push_back(0);  // never handed to the parser: the call gets `length`
        PCHAR rep = reinterpret_cast<PCHAR>(report.data());
        const std::string success = StatusText(HIDP_STATUS_SUCCESS);
        const bool pastCount = isValueOp && expectedStatus != StatusText(HIDP_STATUS_INVALID_REPORT_LENGTH) &&
                               PastReportCount(facts, op["type"].Number(), page, usage);
        if (pastCount) {
            // No field takes the usage: Windows has no such usage in any report.
            ++result.wineDifferences["usages-past-report-count"];
            expectedStatus = StatusText(HIDP_STATUS_USAGE_NOT_FOUND);
        } else if (isValueOp && name.rfind("Get", 0) == 0 && expectedStatus == success && length > 0) {
            // A read of a field of another report than the one passed.
            const Json* field = FieldCap(reference, type, "value_caps", page, usage);
            if (field && !FieldCap(reference, type, "value_caps", page, usage, report[0]) &&
                (*field)["ReportID"].Number() != report[0]) {
                ++result.wineDifferences["report-id-checked"];
                expectedStatus = StatusText(HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
            }
        }
        // The value of a usage listed again past its field's report count is
        // the field's, read or written at the bits the descriptor gives it.
        const MainField* repeated =
            isValueOp && !pastCount && name != "GetUsageValueArray" && name != "SetUsageValueArray" &&
                    expectedStatus != StatusText(HIDP_STATUS_INVALID_REPORT_LENGTH) && length > 0 &&
                    (report[0] == 0 || report[0] == RepeatedReportId(facts, op["type"].Number(), page, usage))
                ? RepeatedPastReportCount(facts, op["type"].Number(), page, usage)
                : nullptr;
        long long fieldValue = 0;  // the field's logical value, sign-extended, when `repeated`
        bool scaledUnchecked = false;
        if (repeated) {
            ++result.wineDifferences["repeated-usage-past-report-count"];
            const ULONG raw = ReadSlot(report, repeated->bitOffset, repeated->bitSize);
            fieldValue = raw;
            if (repeated->logicalMin < 0 && repeated->bitSize < 32 && (raw >> (repeated->bitSize - 1)) & 1)
                fieldValue -= 1LL << repeated->bitSize;
            if (name == "GetUsageValue" || name == "SetUsageValue") {
                expectedStatus = success;
            } else if (name == "GetScaledUsageValue") {
                // A physical range of 0..0 is the logical range; another one
                // is not worked out here.
                scaledUnchecked = repeated->physicalMin != 0 || repeated->physicalMax != 0;
                const bool inRange = fieldValue >= repeated->logicalMin && fieldValue <= repeated->logicalMax;
                expectedStatus = StatusText(inRange                         ? HIDP_STATUS_SUCCESS
                                            : (repeated->flags & 0x40) != 0 ? HIDP_STATUS_NULL
                                                                            : HIDP_STATUS_VALUE_OUT_OF_RANGE);
            }
        }
        if (!repeated && name == "GetScaledUsageValue" &&
            expectedStatus == StatusText(HIDP_STATUS_VALUE_OUT_OF_RANGE)) {
            // Out of the logical range on a field with a null state.
            const Json* field = FieldCap(reference, type, "value_caps", page, usage);
            if (field && (*field)["HasNull"].Number()) {
                ++result.wineDifferences["null-state-scaled"];
                expectedStatus = StatusText(HIDP_STATUS_NULL);
            }
        }
        // SetUsages with a usage no field takes: Windows sets the usages before
        // it and answers USAGE_NOT_FOUND with UsageLength its index (Microsoft's
        // HidP_SetUsages page); Wine sets it past the field.
        const std::vector<USAGE> usageList = isValueOp ? std::vector<USAGE>() : Usages(op["usages"]);
        std::size_t stopsAt = std::string::npos;
        bool acrossReports = false;
        if (name == "SetUsages" && expectedStatus == success) {
            stopsAt = FirstPastReportCount(facts, op["type"].Number(), page, usageList);
            if (stopsAt != std::string::npos) expectedStatus = StatusText(HIDP_STATUS_USAGE_NOT_FOUND);
        }
        // SetUsages whose usages lie in several reports: the first set names
        // the report in byte 0, and Windows answers INCOMPATIBLE_REPORT_ID at
        // the first usage of another report (Microsoft's "HID report
        // identifier errors" page); Wine sets every one, each at its own place.
        if (name == "SetUsages" && expectedStatus == success && !usageList.empty() && !report.empty()) {
            const Json* first = FieldCap(reference, type, "button_caps", page, usageList[0]);
            const unsigned reportId = report[0] ? report[0] : first ? unsigned((*first)["ReportID"].Number()) : 0;
            const std::size_t at = FirstUsageOfAnotherReport(facts, op["type"].Number(), reportId, page, usageList);
            if (at != std::string::npos) {
                stopsAt = at;
                acrossReports = true;
                expectedStatus = StatusText(HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
            }
        }
        long long expectedSetCount = isValueOp ? 0 : op["count"].Number();
        if (stopsAt != std::string::npos) expectedSetCount = static_cast<long long>(stopsAt);
        const bool ok = expectedStatus == success;
        const bool statusAsWine = expectedStatus == op["status"].String();

        if (name == "GetUsageValue") {
            ULONG value = 0xdeadbeef;
            NTSTATUS s = hp::HidP_GetUsageValue(type, page, 0, usage, &value, pp, rep, length);
            check.Eq(what + " status", expectedStatus, StatusText(s));
            if (repeated && s == HIDP_STATUS_SUCCESS)
                check.Eq(what + " value",
                         static_cast<long long>(ReadSlot(report, repeated->bitOffset, repeated->bitSize)), value);
            else if (ok && s == HIDP_STATUS_SUCCESS)
                check.Eq(what + " value", op["value"].Number(), value);
        } else if (name == "GetScaledUsageValue") {
            const LONG untouched = 0x5a5a5a5a;
            LONG value = untouched;
            NTSTATUS s = hp::HidP_GetScaledUsageValue(type, page, 0, usage, &value, pp, rep, length);
            if (repeated) {
                if (scaledUnchecked) {
                    ++result.wineDifferences["repeated-usage-scaled-unchecked"];
                    continue;
                }
                check.Eq(what + " status", expectedStatus, StatusText(s));
                if (s == HIDP_STATUS_SUCCESS) check.Eq(what + " value", fieldValue, value);
                continue;
            }
            check.Eq(what + " status", expectedStatus, StatusText(s));
            // A logical range wider than a LONG holds: Wine's scaling
            // overflows and answers outside the physical range, which the
            // documented scaling cannot. Only the range is checked.
            const Json* field = FieldCap(reference, type, "value_caps", page, usage);
            const bool wide = field && (*field)["LogicalMax"].Number() - (*field)["LogicalMin"].Number() > 0x7FFFFFFF;
            // A physical range of 0..0 is the logical range.
            const bool physical = field && ((*field)["PhysicalMin"].Number() || (*field)["PhysicalMax"].Number());
            const long long physicalMin = field ? (*field)[physical ? "PhysicalMin" : "LogicalMin"].Number() : 0;
            const long long physicalMax = field ? (*field)[physical ? "PhysicalMax" : "LogicalMax"].Number() : 0;
            if (ok && wide && (op["value"].Number() < physicalMin || op["value"].Number() > physicalMax)) {
                ++result.wineDifferences["scaled-wide-range-overflow"];
                check.Holds(value >= physicalMin && value <= physicalMax, what + " value",
                            "in " + std::to_string(physicalMin) + ".." + std::to_string(physicalMax),
                            std::to_string(value));
            } else if ((ok && s == HIDP_STATUS_SUCCESS) || (statusAsWine && op["value"].Number() != untouched)) {
                check.Eq(what + " value", op["value"].Number(), value);
            }
        } else if (name == "GetUsageValueArray") {
            const auto size = static_cast<USHORT>(op["size"].Number());
            std::vector<unsigned char> data(size + 1u, 0);
            NTSTATUS s = hp::HidP_GetUsageValueArray(type, page, 0, usage, reinterpret_cast<PCHAR>(data.data()), size,
                                                     pp, rep, length);
            check.Eq(what + " status", expectedStatus, StatusText(s));
            data.resize(size);
            if (ok && s == HIDP_STATUS_SUCCESS) check.Eq(what + " data", op["data"].String(), BytesToHex(data));
        } else if (name == "GetUsages") {
            const auto capacity = static_cast<ULONG>(op["capacity"].Number());
            std::vector<USAGE> list(capacity + 1u, 0);
            ULONG count = capacity;
            NTSTATUS s = hp::HidP_GetUsages(type, page, 0, list.data(), &count, pp, rep, length);
            std::vector<USAGE> expected = Usages(op["usages"]);
            long long expectedCount = op["count"].Number();
            if (ok) {
                bool changed = false;
                const std::vector<unsigned char> bytes(report.begin(), report.begin() + length);
                const std::size_t before = expected.size();
                expected.erase(std::remove_if(expected.begin(), expected.end(),
                                              [&](USAGE u) { return PastReportCount(facts, type, page, u); }),
                               expected.end());
                if (expected.size() != before) ++result.wineDifferences["usages-past-report-count"];
                if (ArraysFromLogicalMinimum(facts, type, page, bytes, expected, changed) && changed)
                    ++result.wineDifferences["array-selects-from-logical-minimum"];
                if (expected.size() != before) expectedCount = static_cast<long long>(expected.size());
                if (changed) expectedCount = static_cast<long long>(expected.size());
                std::size_t at = 0;
                if (ZeroButtonOn(skips.zeroButtons, reference, type, page, bytes, expected, at)) {
                    ++result.wineDifferences["usage-zero-button-kept"];
                    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), 0);
                    expectedCount = static_cast<long long>(expected.size());
                }
            }
            check.Eq(what + " status", expectedStatus, StatusText(s));
            check.Eq(what + " count", expectedCount, count);
            if (ok && s == HIDP_STATUS_SUCCESS)
                check.Eq(what + " usages", UsageListText(expected.data(), expected.size()),
                         UsageListText(list.data(), std::min<ULONG>(count, capacity)));
        } else if (name == "SetUsageValue" || name == "SetUsageValueArray" || name == "SetUsages" ||
                   name == "UnsetUsages") {
            std::vector<unsigned char> expectedOut = Bytes(op["report_out"]);
            if (repeated && name == "SetUsageValue") {
                expectedOut.assign(report.begin(), report.begin() + length);
                WriteSlot(expectedOut, repeated->bitOffset, repeated->bitSize,
                          static_cast<ULONG>(op["value"].Number()));
            }
            const bool buttons = name == "SetUsages" || name == "UnsetUsages";
            std::vector<USAGE> list = usageList;
            const Json* field = FieldCap(reference, type, buttons ? "button_caps" : "value_caps", page,
                                         buttons ? (list.empty() ? 0 : list[0]) : usage);
            const auto id = static_cast<UCHAR>(field ? (*field)["ReportID"].Number() : 0);
            // Windows writes the field's report ID into byte 0 of a report on
            // its first set; the reference under Wine leaves it 0. An unset
            // that follows such a set starts from the set's Windows result.
            const bool wrote =
                stopsAt != std::string::npos ? stopsAt > 0 : ok || op["report_out"].String() != op["report"].String();
            bool adjust = false;
            if (wrote && length > 0 && id != 0) {
                if (name != "UnsetUsages" && report[0] == 0) {
                    adjust = true;
                } else if (name == "UnsetUsages" && report[0] == 0 && lastSetId == id &&
                           op["report"].String() == lastSetOut) {
                    adjust = true;
                    report[0] = id;
                }
            }
            if (adjust) {
                expectedOut[0] = id;
                ++result.wineDifferences["set-writes-report-id"];
            }
            if (pastCount) expectedOut = std::vector<unsigned char>(report.begin(), report.begin() + length);
            if (stopsAt != std::string::npos) {
                const std::vector<unsigned char> in(report.begin(), report.begin() + length);
                bool restored = true;
                for (std::size_t k = stopsAt; k < list.size(); ++k)
                    restored =
                        RestoreVariableBits(facts, type, acrossReports ? -1 : id, page, list[k], in, expectedOut) &&
                        restored;
                // Only a list of variable buttons is worked out; otherwise Wine's
                // answer stands and the mismatch shows.
                if (restored)
                    ++result.wineDifferences[acrossReports ? "set-usages-across-reports" : "usages-past-report-count"];
                else
                    expectedOut = Bytes(op["report_out"]);
            }
            if (buttons) {
                std::vector<unsigned char> in(report.begin(), report.begin() + length);
                const bool inChanged = ReencodeArraySlots(facts, type, id, page, in);
                bool outChanged = ReencodeArraySlots(facts, type, id, page, expectedOut);
                if (name == "SetUsages" && ok)
                    outChanged = AddSelectorsWineDropped(facts, type, id, page, list, expectedOut) || outChanged;
                if (inChanged || outChanged) {
                    std::copy(in.begin(), in.end(), report.begin());
                    ++result.wineDifferences["array-selects-from-logical-minimum"];
                }
                // Usage 0 on an array from usage 0: worked out by the rule of
                // SetsArrayUsageZero, counted apart as unsettled. Otherwise, a
                // SetUsages that ran out of array slots: Microsoft's
                // HidP_SetUsages page has UsageLength the index of the usage
                // that could not be set; Wine leaves it at the list's length.
                if (name == "SetUsages" && SetsArrayUsageZero(facts, type, id, page, list)) {
                    expectedOut = in;
                    if (adjust) expectedOut[0] = id;
                    const std::size_t at = SetArrayUsagesButZero(facts, type, id, page, list, expectedOut);
                    expectedStatus =
                        StatusText(at == std::string::npos ? HIDP_STATUS_SUCCESS : HIDP_STATUS_BUFFER_TOO_SMALL);
                    expectedSetCount = static_cast<long long>(at == std::string::npos ? list.size() : at);
                    ++result.wineDifferences["array-set-usage-zero-unsettled"];
                } else if (name == "SetUsages" && expectedStatus == StatusText(HIDP_STATUS_BUFFER_TOO_SMALL) &&
                           expectedSetCount == static_cast<long long>(list.size())) {
                    const std::size_t at = FirstUsageWithoutSlot(facts, type, id, page, list, in);
                    if (at != std::string::npos) {
                        expectedSetCount = static_cast<long long>(at);
                        ++result.wineDifferences["set-usages-length-at-failure"];
                    }
                }
            }
            NTSTATUS s;
            ULONG count = static_cast<ULONG>(list.size());
            if (name == "SetUsageValue") {
                s = hp::HidP_SetUsageValue(type, page, 0, usage, static_cast<ULONG>(op["value"].Number()), pp, rep,
                                           length);
            } else if (name == "SetUsageValueArray") {
                std::vector<unsigned char> data = Bytes(op["data"]);
                data.push_back(0);
                s = hp::HidP_SetUsageValueArray(type, page, 0, usage, reinterpret_cast<PCHAR>(data.data()),
                                                static_cast<USHORT>(data.size() - 1), pp, rep, length);
            } else if (name == "SetUsages") {
                s = hp::HidP_SetUsages(type, page, 0, list.data(), &count, pp, rep, length);
            } else {
                s = hp::HidP_UnsetUsages(type, page, 0, list.data(), &count, pp, rep, length);
            }
            check.Eq(what + " status", expectedStatus, StatusText(s));
            if (buttons) check.Eq(what + " count", expectedSetCount, count);
            report.resize(length);
            if (name == "SetUsages" && ok && expectedOut != report &&
                SlotsOfZeroSelectors(facts, type, id, page, list, expectedOut, report))
                ++result.wineDifferences["array-zero-selector-slots-unsettled"];
            check.Eq(what + " report_out", BytesToHex(expectedOut), BytesToHex(report));
            if (name == "SetUsages") {
                lastSetOut = op["report_out"].String();
                lastSetId = adjust ? id : 0;
            }
        } else {
            check.Fail(what, "a known op", "unknown op '" + name + "'");
        }
    }
}

// Whether the lengths of (type, page) depend on a page of `pages` (page 0
// counts every page of the type).
bool LengthsTouch(const Pages& pages, int type, USAGE page) {
    return std::any_of(pages.begin(), pages.end(),
                       [&](const auto& p) { return p.first == type && (page == 0 || p.second == page); });
}

// `perItemArrays`: pages with an array of several usage items, whose length
// under Windows is not known from the data here (skipped, counted apart);
// `constantArrays`: pages with a constant array, which Wine counts.
void ReplayMaxUsageLists(const Json& reference, PHIDP_PREPARSED_DATA pp, const Pages& unreliable,
                         const Pages& perItemArrays, const Pages& constantArrays,
                         const std::vector<ZeroButton>& zeroButtons, Checker& check, FileResult& result) {
    for (int t = 0; t < 3; ++t) {
        const bool typeUnreliable =
            std::any_of(unreliable.begin(), unreliable.end(), [t](const auto& p) { return p.first == t; });
        for (const auto& [pageText, length] : reference["max_usage_list_length"][kTypeNames[t]].Members()) {
            auto page = static_cast<USAGE>(std::stoul(pageText));
            if (page == 0 ? typeUnreliable : unreliable.count({t, page}) > 0) {
                ++result.wineDifferences["ops-on-caps-not-windows"];
                continue;
            }
            if (LengthsTouch(perItemArrays, t, page)) {
                ++result.wineDifferences["array-caps-per-usage-item-lengths-unchecked"];
                continue;
            }
            if (LengthsTouch(constantArrays, t, page)) {
                ++result.wineDifferences["ops-on-constant-array-pages"];
                continue;
            }
            // Each kept usage-0 button is one usage more of its page.
            const auto zeros = std::count_if(zeroButtons.begin(), zeroButtons.end(), [&](const ZeroButton& z) {
                return z.type == t && (page == 0 || z.page == page);
            });
            if (zeros) ++result.wineDifferences["usage-zero-button-kept"];
            check.Eq(std::string("max_usage_list_length.") + kTypeNames[t] + "." + pageText, length.Number() + zeros,
                     hp::HidP_MaxUsageListLength(static_cast<HIDP_REPORT_TYPE>(t), page, pp));
        }
    }
}

// The collection usage's own page where it is an extended usage: Wine gives
// the collection the global usage page instead.
void CollectionPagesFromExtendedUsages(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    auto fix = [&](Fields& f, const char* name, std::size_t node) {
        if (node >= facts.collectionExtendedPage.size() || facts.collectionExtendedPage[node] == 0) return;
        for (auto& [key, value] : f)
            if (key == name && value == facts.collectionGlobalPage[node] &&
                value != facts.collectionExtendedPage[node]) {
                value = facts.collectionExtendedPage[node];
                ++result.wineDifferences["extended-collection-usage-page"];
            }
    };
    fix(a.caps, "UsagePage", 0);
    for (std::size_t k = 0; k < a.nodes.entries.size(); ++k) fix(a.nodes.entries[k], "LinkUsagePage", k);
    for (int t = 0; t < 3; ++t)
        for (auto* list : {&a.buttons[t], &a.values[t]})
            for (Fields& e : list->entries) {
                long long link = 0;
                for (const auto& [key, value] : e)
                    if (key == "LinkCollection") link = value;
                fix(e, "LinkUsagePage", static_cast<std::size_t>(link));
            }
}

long long FieldOf(const Fields& f, const std::string& name) {
    for (const auto& [key, value] : f)
        if (key == name) return value;
    return 0;
}

void SetField(Fields& f, const std::string& name, long long v) {
    for (auto& [key, value] : f)
        if (key == name) value = v;
}

const char* const kCountNames[3][3] = {
    {"NumberInputButtonCaps", "NumberInputValueCaps", "NumberInputDataIndices"},
    {"NumberOutputButtonCaps", "NumberOutputValueCaps", "NumberOutputDataIndices"},
    {"NumberFeatureButtonCaps", "NumberFeatureValueCaps", "NumberFeatureDataIndices"}};

void AddToField(Fields& f, const std::string& name, long long by) { SetField(f, name, FieldOf(f, name) + by); }

bool CapNames(const Fields& cap, const UsageItem& u) {
    if (FieldOf(cap, "UsagePage") != u.page) return false;
    return FieldOf(cap, "IsRange") ? FieldOf(cap, "UsageMin") == u.min && FieldOf(cap, "UsageMax") == u.max
                                   : !u.range && FieldOf(cap, "Usage") == u.min;
}

// `by` data indices above `index` of a report type are gone: the ones after
// them move down, and the type's count of data indices shrinks.
void CloseUpDataIndices(CollectionAnswers& a, int type, long long index, long long by) {
    for (auto* list : {&a.buttons[type].entries, &a.values[type].entries})
        for (Fields& e : *list)
            for (const char* key : {"DataIndex", "DataIndexMin", "DataIndexMax"})
                if (FieldOf(e, key) > index &&
                    std::any_of(e.begin(), e.end(), [key](const auto& x) { return x.first == key; }))
                    AddToField(e, key, -by);
    // The count is a USHORT: Wine's count of a range to 0xFFFF has wrapped.
    SetField(a.caps, kCountNames[type][2], (FieldOf(a.caps, kCountNames[type][2]) - by) & 0xFFFF);
}

// Wine lists a usage that no field takes (more usages than the report count)
// as a value cap with report count 0; Windows discards such usages. The cap
// goes, and the data indices after it close up.
void DiscardUnusedUsages(CollectionAnswers& a, FileResult& result) {
    for (int t = 0; t < 3; ++t) {
        auto& entries = a.values[t].entries;
        for (std::size_t i = 0; i < entries.size();) {
            if (FieldOf(entries[i], "ReportCount") != 0 || FieldOf(entries[i], "IsRange")) {
                ++i;
                continue;
            }
            const long long index = FieldOf(entries[i], "DataIndex");
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            CloseUpDataIndices(a, t, index, 1);
            AddToField(a.caps, kCountNames[t][1], -1);
            ++result.wineDifferences["usages-past-report-count"];
        }
    }
}

// A value range over fewer fields than it has usages: Windows keeps only the
// usages the fields take (Microsoft's "value capability arrays" page); Wine
// lists the whole range. The range and its data indices are cut to the
// fields it takes, and the data indices after it close up.
void CutValueRangesToFields(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    for (const MainField& f : facts.fields) {
        if (!f.variable || f.constant || f.bitSize == 1) continue;
        std::uint64_t before = 0;  // the fields the earlier usages take
        for (std::size_t k = 0; k < f.usages.size() && before < f.count; ++k) {
            const UsageItem& u = f.usages[k];
            const std::uint64_t usages = std::uint64_t(u.max) - u.min + 1;
            const std::uint64_t takes =
                k + 1 == f.usages.size() ? f.count - before : std::min<std::uint64_t>(usages, f.count - before);
            before += usages;
            if (!u.range || takes >= usages) continue;
            for (Fields& c : a.values[f.type].entries) {
                if (FieldOf(c, "ReportID") != f.reportId || !CapNames(c, u)) continue;
                const long long cut = static_cast<long long>(usages - takes);
                const long long lastIndex = FieldOf(c, "DataIndexMax");
                SetField(c, "UsageMax", FieldOf(c, "UsageMin") + static_cast<long long>(takes) - 1);
                SetField(c, "DataIndexMax", lastIndex - cut);
                CloseUpDataIndices(a, f.type, lastIndex, cut);
                ++result.wineDifferences["value-range-past-report-count"];
                break;
            }
        }
    }
}

// The value cap of usage item `item` of a variable field, not a range, from
// the descriptor's items: `count` fields, data index `dataIndex`.
Fields ValueCapOf(const DescriptorFacts& facts, const MainField& f, std::size_t item, long long count,
                  long long dataIndex) {
    const UsageItem& u = f.usages[item];
    const auto [linkPage, linkUsage] = facts.collectionUsage[f.collection];
    return {{"UsagePage", u.page},
            {"ReportID", f.reportId},
            {"IsAlias", 0},
            {"BitField", f.flags & 0xffff},
            {"LinkCollection", static_cast<long long>(f.collection)},
            {"LinkUsage", linkUsage},
            {"LinkUsagePage", linkPage},
            {"IsRange", 0},
            {"IsStringRange", 0},
            {"IsDesignatorRange", 0},
            {"IsAbsolute", (f.flags & 4) == 0},
            {"HasNull", (f.flags & 0x40) != 0},
            {"BitSize", f.bitSize},
            {"ReportCount", count},
            {"UnitsExp", f.unitExponent},
            {"Units", f.units},
            {"LogicalMin", f.logicalMin},
            {"LogicalMax", f.logicalMax},
            {"PhysicalMin", f.physicalMin},
            {"PhysicalMax", f.physicalMax},
            {"Usage", u.min},
            {"DataIndex", dataIndex},
            {"StringIndex", 0},
            {"DesignatorIndex", 0}};
}

// A value field after a long item: Wine loses it, while the long item's size
// byte says where it ends and the field is read on. Its value cap is built
// from the descriptor's items and appended with the next data index.
void FieldsAfterLongItem(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    for (const MainField& f : facts.fields) {
        if (!f.afterLongItem || !f.variable || f.constant || f.bitSize < 2 || f.usages.size() != 1 || f.usages[0].range)
            continue;
        auto& list = a.values[f.type];
        const UsageItem& u = f.usages[0];
        const bool listed = std::any_of(list.entries.begin(), list.entries.end(), [&](const Fields& c) {
            return FieldOf(c, "ReportID") == f.reportId && CapNames(c, u);
        });
        if (listed || f.collection >= facts.collectionUsage.size()) continue;
        list.entries.push_back(ValueCapOf(facts, f, 0, f.count, FieldOf(a.caps, kCountNames[f.type][2])));
        list.status = StatusText(HIDP_STATUS_SUCCESS);
        AddToField(a.caps, kCountNames[f.type][1], 1);
        AddToField(a.caps, kCountNames[f.type][2], 1);
        ++result.wineDifferences["long-item-skipped"];
    }
}

// Whether a cap of the reference is one of field f's.
bool CapOfField(const Fields& c, const MainField& f) {
    return FieldOf(c, "ReportID") == f.reportId &&
           FieldOf(c, "LinkCollection") == static_cast<long long>(f.collection) &&
           std::any_of(f.usages.begin(), f.usages.end(), [&](const UsageItem& u) { return CapNames(c, u); });
}

bool IsRangeCap(const Fields& c) { return FieldOf(c, "IsRange") != 0; }

long long FirstDataIndex(const Fields& c) { return FieldOf(c, FieldOf(c, "IsRange") ? "DataIndexMin" : "DataIndex"); }

// A usage 0 of a variable value field (alone, or as one of its usages):
// Windows keeps a cap of it (the dumps of 046D_0A37_0001_000C and
// 047F_C056_0001_000C), Wine drops it. The cap is built from the field's
// items and put where Windows lists it: a field's caps in reverse usage
// order, data indices in list order; so before the caps of the field's
// earlier usages and of the fields after it, with the data index they
// started from, theirs moving on.
void KeepUsageZeroFields(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    const CollectionAnswers wine = a;
    for (std::size_t k = facts.fields.size(); k-- > 0;) {
        const MainField& f = facts.fields[k];
        if (!f.variable || f.constant || f.bitSize < 2 || f.collection >= facts.collectionUsage.size()) continue;
        auto& values = a.values[f.type].entries;
        std::uint64_t before = 0;  // the fields the earlier usage items take
        for (std::size_t j = 0; j < f.usages.size() && before < f.count; ++j) {
            const UsageItem& u = f.usages[j];
            const std::uint64_t usages = std::uint64_t(u.max) - u.min + 1;
            const bool last = j + 1 == f.usages.size() || before + usages >= f.count;
            const long long count = static_cast<long long>(last ? f.count - before : usages);
            before += usages;
            if (u.range || u.min != 0) continue;
            auto here = [&](const Fields& c) {
                return FieldOf(c, "ReportID") == f.reportId &&
                       FieldOf(c, "LinkCollection") == static_cast<long long>(f.collection) && CapNames(c, u);
            };
            const auto& listed = wine.values[f.type].entries;
            if (std::any_of(listed.begin(), listed.end(), here)) continue;
            auto listedAfter = [&](const Fields& c) {
                if (FieldOf(c, "ReportID") == f.reportId &&
                    FieldOf(c, "LinkCollection") == static_cast<long long>(f.collection) &&
                    std::any_of(f.usages.begin(), f.usages.begin() + static_cast<std::ptrdiff_t>(j),
                                [&](const UsageItem& e) { return CapNames(c, e); }))
                    return true;
                for (std::size_t n = k + 1; n < facts.fields.size(); ++n)
                    if (facts.fields[n].type == f.type && CapOfField(c, facts.fields[n])) return true;
                return false;
            };
            long long index = FieldOf(a.caps, kCountNames[f.type][2]);
            for (auto* list : {&a.buttons[f.type].entries, &values})
                for (const Fields& c : *list)
                    if (listedAfter(c)) index = std::min(index, FirstDataIndex(c));
            CloseUpDataIndices(a, f.type, index - 1, -1);
            const auto at = std::find_if(values.begin(), values.end(), listedAfter);
            values.insert(at, ValueCapOf(facts, f, j, count, index));
            a.values[f.type].status = StatusText(HIDP_STATUS_SUCCESS);
            AddToField(a.caps, kCountNames[f.type][1], 1);
            ++result.wineDifferences["usage-zero-field-kept"];
        }
    }
}

// A usage 0 among the usages of a variable main item of one-bit fields (a
// pen's Tip Switch, Barrel Switch, Eraser, Invert, usage 0, In Range):
// Windows keeps a button cap of a one-bit field of usage 0 (the dumps of
// 046D_0A37_0001_000C and 047F_C056_0001_000C), and Microsoft's value
// capability page assigns the usages to the fields in descriptor order,
// none exempt; Wine drops it. The cap is Wine's cap of another usage of the
// same field with usage 0 and the data index Windows gives it, put where
// Windows lists it (as for values, KeepUsageZeroFields). Only where usage 0
// takes one field and the field has another usage Wine lists; otherwise
// Wine's answer stands and shows.
std::vector<ZeroButton> KeepUsageZeroButtons(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    std::vector<ZeroButton> kept;
    const CollectionAnswers wine = a;
    for (std::size_t k = facts.fields.size(); k-- > 0;) {
        const MainField& f = facts.fields[k];
        if (!f.variable || f.constant || f.bitSize != 1 || f.collection >= facts.collectionUsage.size()) continue;
        auto& buttons = a.buttons[f.type].entries;
        auto ofField = [&](const Fields& c, std::size_t from, std::size_t to) {
            return FieldOf(c, "ReportID") == f.reportId &&
                   FieldOf(c, "LinkCollection") == static_cast<long long>(f.collection) &&
                   std::any_of(f.usages.begin() + static_cast<std::ptrdiff_t>(from),
                               f.usages.begin() + static_cast<std::ptrdiff_t>(to),
                               [&](const UsageItem& e) { return e.min != 0 && CapNames(c, e); });
        };
        std::uint64_t before = 0;
        for (std::size_t j = 0; j < f.usages.size() && before < f.count; ++j) {
            const UsageItem& u = f.usages[j];
            const std::uint64_t usages = std::uint64_t(u.max) - u.min + 1;
            const bool takesOne = j + 1 < f.usages.size() || before + 1 == f.count;
            const std::uint64_t at = before;
            before += usages;
            if (u.range || u.min != 0 || !takesOne) continue;
            const auto& listed = wine.buttons[f.type].entries;
            const auto sibling = std::find_if(listed.begin(), listed.end(),
                                              [&](const Fields& c) { return ofField(c, 0, f.usages.size()); });
            const bool zeroListed = std::any_of(listed.begin(), listed.end(), [&](const Fields& c) {
                return FieldOf(c, "ReportID") == f.reportId && CapNames(c, u);
            });
            if (sibling == listed.end() || zeroListed) continue;
            // Listed after it: the caps of the field's earlier usages and of
            // the later fields; it takes the data index the first of them had.
            auto listedAfter = [&](const Fields& c) {
                if (ofField(c, 0, j)) return true;
                for (std::size_t n = k + 1; n < facts.fields.size(); ++n)
                    if (facts.fields[n].type == f.type && CapOfField(c, facts.fields[n])) return true;
                return false;
            };
            long long index = FieldOf(a.caps, kCountNames[f.type][2]);
            for (auto* list : {&buttons, &a.values[f.type].entries})
                for (const Fields& c : *list)
                    if (listedAfter(c)) index = std::min(index, FirstDataIndex(c));
            CloseUpDataIndices(a, f.type, index - 1, -1);
            Fields cap = *sibling;
            SetField(cap, "Usage", 0);
            SetField(cap, "DataIndex", index);
            const auto place = std::find_if(buttons.begin(), buttons.end(), listedAfter);
            const std::size_t listedAt = static_cast<std::size_t>(std::count_if(
                buttons.begin(), place, [&](const Fields& c) { return FieldOf(c, "Usage") != 0 || IsRangeCap(c); }));
            buttons.insert(place, cap);
            AddToField(a.caps, kCountNames[f.type][0], 1);
            kept.push_back({f.type, static_cast<USAGE>(FieldOf(cap, "UsagePage")), f.reportId,
                            f.bitOffset + static_cast<unsigned>(at), listedAt});
            ++result.wineDifferences["usage-zero-button-kept"];
        }
    }
    return kept;
}

// A constant array with usages: Windows keeps no cap of it (the dump of
// 1532_00A3_0002_0001), Wine lists a button cap. The cap goes and the data
// indices after it close up. Returns the (report type, page) of such fields:
// the usage list answers there are Wine's view of a field Windows does not
// have.
Pages DropConstantArrays(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    Pages pages;
    for (const MainField& f : facts.fields) {
        if (!f.ConstantArray()) continue;
        for (const UsageItem& u : f.usages) pages.insert({f.type, u.page});
        auto& entries = a.buttons[f.type].entries;
        for (std::size_t i = 0; i < entries.size();) {
            const Fields& c = entries[i];
            if ((FieldOf(c, "BitField") & 3) != 1 || !CapOfField(c, f)) {
                ++i;
                continue;
            }
            const bool range = FieldOf(c, "IsRange") != 0;
            const long long last = FieldOf(c, range ? "DataIndexMax" : "DataIndex");
            const long long n = range ? last - FieldOf(c, "DataIndexMin") + 1 : 1;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            CloseUpDataIndices(a, f.type, last, n);
            AddToField(a.caps, kCountNames[f.type][0], -1);
            if (entries.empty()) a.buttons[f.type].status = StatusText(HIDP_STATUS_USAGE_NOT_FOUND);
            ++result.wineDifferences["constant-array-not-a-cap"];
        }
    }
    return pages;
}

// A Unit or Unit Exponent item with its top bit set (0xFD one byte): Wine
// sign-extends it (0xFFFFFFFD); we keep the item's data, as the caps hold
// what the descriptor states. What Windows does is not known from the data
// here: counted apart.
void UnitsAsTheirData(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    for (const MainField& f : facts.fields) {
        if (f.units == f.unitsSigned && f.unitExponent == f.unitExponentSigned) continue;
        for (Fields& c : a.values[f.type].entries) {
            if (!CapOfField(c, f)) continue;
            if (f.units != f.unitsSigned && FieldOf(c, "Units") == f.unitsSigned) {
                SetField(c, "Units", f.units);
                ++result.wineDifferences["unit-sign-extended-unsettled"];
            }
            if (f.unitExponent != f.unitExponentSigned && FieldOf(c, "UnitsExp") == f.unitExponentSigned) {
                SetField(c, "UnitsExp", f.unitExponent);
                ++result.wineDifferences["unit-sign-extended-unsettled"];
            }
        }
    }
}

// The same field read through our parser: all ones set into an empty report
// must land on the bits the descriptor gives it, and read back.
void ProbeFieldsAfterLongItem(const DescriptorFacts& facts, const CollectionAnswers& expected, PHIDP_PREPARSED_DATA pp,
                              Checker& check) {
    static const char* const kLengths[3] = {"InputReportByteLength", "OutputReportByteLength",
                                            "FeatureReportByteLength"};
    for (const MainField& f : facts.fields) {
        if (!f.afterLongItem || !f.variable || f.constant || f.bitSize < 2 || f.bitSize > 32 || f.count != 1 ||
            f.usages.size() != 1 || f.usages[0].range)
            continue;
        const auto type = static_cast<HIDP_REPORT_TYPE>(f.type);
        const auto length = static_cast<ULONG>(FieldOf(expected.caps, kLengths[f.type]));
        std::vector<unsigned char> report(length + 1u, 0);
        if (length == 0) continue;
        report[0] = static_cast<unsigned char>(f.reportId);
        const auto page = static_cast<USAGE>(f.usages[0].page), usage = static_cast<USAGE>(f.usages[0].min);
        const ULONG ones = f.bitSize == 32 ? 0xffffffffu : (1u << f.bitSize) - 1;
        PCHAR rep = reinterpret_cast<PCHAR>(report.data());
        const std::string what =
            "field after long item (page " + std::to_string(page) + ", usage " + std::to_string(usage) + ")";
        check.Eq(what + " SetUsageValue status", StatusText(HIDP_STATUS_SUCCESS),
                 StatusText(hp::HidP_SetUsageValue(type, page, 0, usage, ones, pp, rep, length)));
        std::vector<unsigned char> bits(length, 0);
        bits[0] = report[0];
        WriteSlot(bits, f.bitOffset, f.bitSize, ones);
        report.resize(length);
        check.Eq(what + " report_out", BytesToHex(bits), BytesToHex(report));
        ULONG value = 0;
        check.Eq(what + " GetUsageValue status", StatusText(HIDP_STATUS_SUCCESS),
                 StatusText(hp::HidP_GetUsageValue(type, page, 0, usage, &value, pp, rep, length)));
        check.Eq(what + " value", ones, value);
    }
}

// An array whose usages come in several usage items: Windows keeps one cap
// per usage item (IsMultipleItemsForArray in the dumps), the last item's
// first, data indices in descriptor order; Wine keeps one cap, of the last
// item. The caps are rebuilt from the descriptor's usage items on Wine's cap;
// the data indices after it move on. The pages are returned: their maximum
// usage list lengths are not worked out.
Pages ArrayCapsPerUsageItem(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    static const std::set<std::string> kUsageKeys = {"IsRange",  "Usage",        "DataIndex",    "UsageMin",
                                                     "UsageMax", "DataIndexMin", "DataIndexMax", "UsagePage"};
    Pages pages;
    for (const MainField& f : facts.fields) {
        if (!f.DataArray() || f.usages.size() < 2) continue;
        auto& entries = a.buttons[f.type].entries;
        auto wine = std::find_if(entries.begin(), entries.end(), [&](const Fields& c) {
            return FieldOf(c, "ReportID") == f.reportId && CapNames(c, f.usages.back());
        });
        // Wine's one cap stands for the whole field only where no other cap of
        // that report names another of its usage items.
        const bool wineSplits = std::any_of(entries.begin(), entries.end(), [&](const Fields& c) {
            return FieldOf(c, "ReportID") == f.reportId &&
                   std::any_of(f.usages.begin(), f.usages.end() - 1,
                               [&](const UsageItem& u) { return CapNames(c, u); });
        });
        if (wine == entries.end() || wineSplits) continue;
        const bool wineRange = FieldOf(*wine, "IsRange") != 0;
        const long long base = FieldOf(*wine, wineRange ? "DataIndexMin" : "DataIndex");
        const long long wineCount = wineRange ? FieldOf(*wine, "DataIndexMax") - base + 1 : 1;
        Fields common;
        for (const auto& field : *wine)
            if (!kUsageKeys.count(field.first)) common.push_back(field);
        std::vector<Fields> caps;
        long long index = base;
        for (const UsageItem& u : f.usages) {
            Fields c = common;
            c.push_back({"UsagePage", u.page});
            c.push_back({"IsRange", u.range});
            if (u.range) {
                const long long n = static_cast<long long>(u.max) - u.min + 1;
                c.insert(c.end(), {{"UsageMin", u.min},
                                   {"UsageMax", u.max},
                                   {"DataIndexMin", index},
                                   {"DataIndexMax", index + n - 1}});
                index += n;
            } else {
                c.insert(c.end(), {{"Usage", u.min}, {"DataIndex", index}});
                ++index;
            }
            caps.insert(caps.begin(), std::move(c));
            pages.insert({f.type, u.page});
        }
        const long long moved = index - base - wineCount;
        for (auto* list : {&a.buttons[f.type].entries, &a.values[f.type].entries})
            for (Fields& e : *list)
                for (const char* key : {"DataIndex", "DataIndexMin", "DataIndexMax"})
                    if (&e != &*wine && FieldOf(e, key) > base &&
                        std::any_of(e.begin(), e.end(), [key](const auto& x) { return x.first == key; }))
                        AddToField(e, key, moved);
        const auto at = entries.erase(wine);
        entries.insert(at, caps.begin(), caps.end());
        AddToField(a.caps, kCountNames[f.type][0], static_cast<long long>(f.usages.size()) - 1);
        AddToField(a.caps, kCountNames[f.type][2], moved);
        ++result.wineDifferences["array-caps-per-usage-item"];
    }
    return pages;
}

// Everything of one collection against the reference's answers for it.
// With a Windows dump, the caps are checked against it instead, and the
// answers about pages whose caps differ from it are skipped.
void CompareWithReference(const Json& reference, const std::vector<unsigned char>& descriptor, PHIDP_PREPARSED_DATA pp,
                          Checker& check, FileResult& result, const WindowsDump* dump = nullptr) {
    const DescriptorFacts facts = ReadDescriptor(descriptor);
    // A single usage before a usage range in one main item: the usages are
    // assigned in descriptor order, the single one first, as Wine does; no
    // dump here has such an item. Compared as they are, counted apart.
    for (const MainField& f : facts.fields)
        if (!f.constant && f.UsageBeforeRange()) ++result.wineDifferences["usage-before-range-unsettled"];
    Skips skips;
    skips.byteArrays = ArraysNotByteWide(facts);
    if (dump) skips.capsNotWindows = DifferingPages(FromJson(reference), FromDump(*dump));
    Pages perItemArrays;
    if (!dump) {
        CollectionAnswers expected = FromJson(reference);
        CollectionPagesFromExtendedUsages(facts, expected, result);
        DiscardUnusedUsages(expected, result);
        CutValueRangesToFields(facts, expected, result);
        FieldsAfterLongItem(facts, expected, result);
        KeepUsageZeroFields(facts, expected, result);
        skips.zeroButtons = KeepUsageZeroButtons(facts, expected, result);
        skips.constantArrays = DropConstantArrays(facts, expected, result);
        UnitsAsTheirData(facts, expected, result);
        perItemArrays = ArrayCapsPerUsageItem(facts, expected, result);
        check.AnswersEq(expected, FromParser(pp));
        ProbeFieldsAfterLongItem(facts, expected, pp, check);
    }
    if (!skips.capsNotWindows.empty()) ++result.wineDifferences["caps-not-windows"];
    ReplayMaxUsageLists(reference, pp, skips.capsNotWindows, perItemArrays, skips.constantArrays, skips.zeroButtons,
                        check, result);
    ReplayOps(reference, facts, pp, skips, check, result);
}

// Where in the report one cap's bits lie, found by setting the field to all
// ones in a report of its ID and seeing which bits changed.
std::string ProbeLayout(const DumpCap& cap, HIDP_REPORT_TYPE type, ULONG length, PHIDP_PREPARSED_DATA pp) {
    std::vector<unsigned char> report(length, 0);
    if (length == 0) return "no report";
    report[0] = static_cast<unsigned char>(cap["ReportID"]);
    PCHAR rep = reinterpret_cast<PCHAR>(report.data());
    const auto page = static_cast<USAGE>(cap["UsagePage"]);
    const auto link = static_cast<USHORT>(cap["LinkCollection"]);
    const bool range = cap["IsRange"] != 0;
    const auto first = static_cast<USAGE>(cap[range ? "Range.UsageMin" : "NotRange.Usage"]);
    const auto bitSize = static_cast<ULONG>(cap["BitSize"]);
    const auto reportCount = static_cast<ULONG>(cap["ReportCount"]);
    NTSTATUS s;
    if (!cap.IsButton() && !range && reportCount > 1) {
        std::vector<char> ones((bitSize * reportCount + 7) / 8, static_cast<char>(0xff));
        s = hp::HidP_SetUsageValueArray(type, page, link, first, ones.data(), static_cast<USHORT>(ones.size()), pp, rep,
                                        length);
    } else if (!cap.IsButton()) {
        ULONG ones = bitSize >= 32 ? 0xffffffffu : (1u << bitSize) - 1;
        s = hp::HidP_SetUsageValue(type, page, link, first, ones, pp, rep, length);
    } else {
        // A variable button range: its first and, when the report has a bit
        // for it, its last usage.
        USAGE u[2] = {first, static_cast<USAGE>(cap["Range.UsageMax"])};
        ULONG n = range && u[1] - u[0] < static_cast<long long>(reportCount) ? 2 : 1;
        s = hp::HidP_SetUsages(type, page, link, u, &n, pp, rep, length);
    }
    if (s != HIDP_STATUS_SUCCESS) return "set failed " + StatusText(s);
    std::vector<ULONG> bits;
    for (ULONG i = 8; i < length * 8; ++i)
        if (report[i / 8] >> (i % 8) & 1) bits.push_back(i);
    if (bits.empty()) return "no bit set";
    return "bits " + std::to_string(bits.front()) + ".." + std::to_string(bits.back());
}

std::string ExpectedLayout(const DumpCap& cap) {
    const long long start = cap["BytePosition"] * 8 + cap["BitPosition"];
    const bool variableButton = cap.IsButton() && (cap["BitField"] & 2) != 0;
    const bool valueArray = !cap.IsButton() && !cap["IsRange"] && cap["ReportCount"] > 1;
    long long width = cap["BitSize"];
    if (valueArray) width *= cap["ReportCount"];
    if (variableButton) {
        const long long span = cap["Range.UsageMax"] - cap["Range.UsageMin"];
        width = cap["IsRange"] && span < cap["ReportCount"] ? span + 1 : 1;
    }
    return "bits " + std::to_string(start) + ".." + std::to_string(start + width - 1);
}

// Bit positions of every cap the dump lists, except padding, array
// selectors (the written selector depends on the logical range) and caps
// whose usage an earlier cap of the same report already names.
void CompareLayout(const WindowsDump& dump, PHIDP_PREPARSED_DATA pp, Checker& check) {
    for (int t = 0; t < 3; ++t) {
        auto type = static_cast<HIDP_REPORT_TYPE>(t);
        auto length = static_cast<ULONG>(dump.types[t].reportByteLength);
        std::set<std::tuple<long long, long long, long long, long long>> seen;
        int index = 0;
        for (const DumpCap* cap : dump.CapsOf(type)) {
            const DumpCap& c = *cap;
            const long long first = c[c["IsRange"] ? "Range.UsageMin" : "NotRange.Usage"];
            auto key = std::make_tuple(c["ReportID"], c["UsagePage"], c["LinkCollection"], first);
            bool duplicate = !seen.insert(key).second;
            bool arraySelector = c.IsButton() && (c["BitField"] & 2) == 0;
            if (!c["IsPadding"] && !duplicate && !arraySelector) {
                check.Eq(std::string("layout.") + kTypeNames[t] + "[" + std::to_string(index) + "] (page " +
                             std::to_string(c["UsagePage"]) + ", usage " + std::to_string(first) + ")",
                         ExpectedLayout(c), ProbeLayout(c, type, length, pp));
            }
            ++index;
        }
    }
}

struct ParsedDescriptor {
    NTSTATUS status = HIDP_STATUS_SUCCESS;
    std::vector<PHIDP_PREPARSED_DATA> collections;
    ParsedDescriptor() = default;
    ParsedDescriptor(const ParsedDescriptor&) = delete;
    ParsedDescriptor& operator=(const ParsedDescriptor&) = delete;
    ~ParsedDescriptor() {
        for (auto pp : collections) hp::FreePreparsedData(pp);
    }
};

// A field where a dump is not what its descriptor says. The captures are
// descriptors rebuilt from the preparsed data; a dump has a logical maximum
// of 1 where the descriptor states no logical range (0..0) for the field.
// The descriptor's value is expected, for such fields only.
void DumpLogicalMaxMismatch(const DescriptorFacts& facts, CollectionAnswers& a, FileResult& result) {
    for (int t = 0; t < 3; ++t)
        for (Fields& c : a.values[t].entries) {
            if (FieldOf(c, "IsRange") || FieldOf(c, "LogicalMin") != 0 || FieldOf(c, "LogicalMax") != 1) continue;
            const bool stated0 = std::any_of(facts.fields.begin(), facts.fields.end(), [&](const MainField& f) {
                const auto list = f.UsageList();
                return f.type == t && f.reportId == FieldOf(c, "ReportID") && f.logicalMin == 0 && f.logicalMax == 0 &&
                       std::find(list.begin(), list.end(), PageUsage(FieldOf(c, "UsagePage"), FieldOf(c, "Usage"))) !=
                           list.end();
            });
            if (!stated0) continue;
            SetField(c, "LogicalMax", 0);
            ++result.wineDifferences["dump-logical-max-mismatch"];
        }
}

// Our collection that the dump describes: the one with its usage whose caps
// match; when none matches, the differences against the first with its usage.
void CompareWithDump(const WindowsDump& dump, const std::string& dumpName, const std::vector<unsigned char>& descriptor,
                     const ParsedDescriptor& ours, FileResult& result) {
    const std::string label = "windows dump " + dumpName;
    CollectionAnswers expected = FromDump(dump);
    DumpLogicalMaxMismatch(ReadDescriptor(descriptor), expected, result);
    std::vector<Mismatch> first;
    bool found = false;
    for (std::size_t k = 0; k < ours.collections.size(); ++k) {
        HIDP_CAPS caps{};
        hp::HidP_GetCaps(ours.collections[k], &caps);
        if (caps.Usage != dump.usage || caps.UsagePage != dump.usagePage) continue;
        std::vector<Mismatch> here;
        Checker check(here, label + " vs collection " + std::to_string(k), &result.compared);
        check.AnswersEq(expected, FromParser(ours.collections[k]));
        CompareLayout(dump, ours.collections[k], check);
        if (here.empty()) return;
        if (!found) first = std::move(here);
        found = true;
    }
    if (!found) {
        Checker(result.mismatches, label, &result.compared)
            .Fail("top-level collection",
                  "usage page " + std::to_string(dump.usagePage) + " usage " + std::to_string(dump.usage),
                  "none of ours");
        return;
    }
    result.mismatches.insert(result.mismatches.end(), first.begin(), first.end());
}

// What a reference that is not JSON, lacks an answer the replay reads or
// has one of another kind is reported as.
const char kReferenceJson[] = "reference JSON";
const char kAnswersAsRead[] = "the answers as the replay reads them";

// The reference `path` against our parser; throws JsonError where the
// reference is not as the replay reads it.
void Replay(const std::string& path, FileResult& result) {
    Checker fileCheck(result.mismatches, "file", &result.compared);
    std::string text, error;
    if (!testsupport::ReadFile(path, text)) {
        fileCheck.Fail(kReferenceJson, kAnswersAsRead, "cannot read " + path);
        return;
    }
    const Json golden = Json::Parse(text);
    const std::string name = BaseName(path);
    const std::string dir = DirName(path);
    const std::vector<unsigned char> descriptor = Bytes(golden["descriptor"]);

    ParsedDescriptor ours;
    hp::ParseError parseError;
    ours.status = hp::ParseReportDescriptor(descriptor.data(), descriptor.size(), ours.collections, &parseError);
    const std::string ourStatus = StatusText(ours.status);
    // Our reason for a refusal, shown beside a status that differs.
    const std::string ourAnswer =
        ourStatus + (ours.status == HIDP_STATUS_SUCCESS ? "" : " (" + parseError.reason + ")");

    WindowsDump dump;
    const std::string dumpPath = dir + "/../windows-preparsed/" + name + ".pp_data";
    const bool hasDump = Exists(dumpPath);
    if (hasDump && !ReadWindowsDump(dumpPath, dump, error)) {
        fileCheck.Fail("windows dump", "readable", error);
        return;
    }

    const std::string expectedStatus = golden["GetCollectionDescription"].String();
    const std::string success = StatusText(HIDP_STATUS_SUCCESS);
    const Json& reference = golden["collections"];

    // Refused under Wine, parsed by Windows: a descriptor with a Windows dump,
    // or one with a Delimiter item (Wine refuses every one; Microsoft
    // documents aliased usages as parsed), of which only a successful parse
    // is required.
    if (expectedStatus == StatusText(HIDP_STATUS_INTERNAL_ERROR) &&
        (hasDump || ReadDescriptor(descriptor).hasDelimiter)) {
        ++result.wineDifferences[hasDump ? "wine-refuses" : "wine-refuses-unchecked"];
        if (ourStatus != success) fileCheck.Fail("parse status", success, ourAnswer);
        if (hasDump && ours.status == HIDP_STATUS_SUCCESS) CompareWithDump(dump, name, descriptor, ours, result);
        return;
    }

    // Malformed input that Wine parses and we refuse.
    if (expectedStatus == success && ours.status == HIDP_STATUS_INTERNAL_ERROR) {
        const auto malformed = ReadDescriptor(descriptor).malformations;
        if (std::find(malformed.begin(), malformed.end(), parseError.reason) != malformed.end()) {
            ++result.wineDifferences["refused-malformed"];
            return;
        }
    }
    if (ourStatus != expectedStatus) fileCheck.Fail("parse status", expectedStatus, ourAnswer);
    if (ours.status != HIDP_STATUS_SUCCESS || expectedStatus != success) return;

    const std::size_t wineCount = reference.Items().size();
    if (ours.collections.size() > 1 && wineCount == 1) {
        // Wine merges the top-level collections into one; Windows, as we do,
        // makes one per collection. Each is checked against the answers for
        // its collection alone, and against the Windows dump when there is one.
        ++result.wineDifferences["merged-collections"];
        bool anyPart = false;
        for (std::size_t k = 0; k < ours.collections.size(); ++k) {
            const std::string partPath = dir + "/" + name + ".tlc" + std::to_string(k + 1) + ".json";
            if (!Exists(partPath)) continue;
            anyPart = true;
            Checker check(result.mismatches, "collection " + std::to_string(k) + " (vs " + BaseName(partPath) + ")",
                          &result.compared);
            if (!testsupport::ReadFile(partPath, text)) {
                check.Fail(kReferenceJson, kAnswersAsRead, "cannot read " + partPath);
                continue;
            }
            try {
                const Json part = Json::Parse(text);
                const Json& collections = part["collections"];
                if (collections.Items().size() != 1) {
                    check.Fail("reference", "one collection in " + partPath,
                               std::to_string(collections.Items().size()));
                    continue;
                }
                CompareWithReference(collections[0], Bytes(part["descriptor"]), ours.collections[k], check, result);
            } catch (const testsupport::JsonError& e) {
                check.Fail(kReferenceJson, kAnswersAsRead, e.what());
            }
        }
        if (hasDump)
            CompareWithDump(dump, name, descriptor, ours, result);
        else if (!anyPart)
            fileCheck.Fail("reference", "a Windows dump or per-collection answers", "none");
        return;
    }

    fileCheck.Eq("collection count", static_cast<long long>(wineCount),
                 static_cast<long long>(ours.collections.size()));
    const bool single = wineCount == 1 && ours.collections.size() == 1;
    for (std::size_t k = 0; k < std::min(wineCount, ours.collections.size()); ++k) {
        Checker check(result.mismatches, "collection " + std::to_string(k), &result.compared);
        // The dump, when there is one, is the authority for the caps.
        CompareWithReference(reference.Items()[k], descriptor, ours.collections[k], check, result,
                             hasDump && single ? &dump : nullptr);
    }
    if (hasDump) CompareWithDump(dump, name, descriptor, ours, result);
}

}  // namespace

FileResult ReplayGoldenFile(const std::string& path) {
    FileResult result;
    result.file = path;
    try {
        Replay(path, result);
    } catch (const testsupport::JsonError& e) {
        Checker(result.mismatches, "file", &result.compared).Fail(kReferenceJson, kAnswersAsRead, e.what());
    }
    return result;
}

Fields CapsFields(const HIDP_CAPS& c) {
    return {{"Usage", c.Usage},
            {"UsagePage", c.UsagePage},
            {"InputReportByteLength", c.InputReportByteLength},
            {"OutputReportByteLength", c.OutputReportByteLength},
            {"FeatureReportByteLength", c.FeatureReportByteLength},
            {"NumberLinkCollectionNodes", c.NumberLinkCollectionNodes},
            {"NumberInputButtonCaps", c.NumberInputButtonCaps},
            {"NumberInputValueCaps", c.NumberInputValueCaps},
            {"NumberInputDataIndices", c.NumberInputDataIndices},
            {"NumberOutputButtonCaps", c.NumberOutputButtonCaps},
            {"NumberOutputValueCaps", c.NumberOutputValueCaps},
            {"NumberOutputDataIndices", c.NumberOutputDataIndices},
            {"NumberFeatureButtonCaps", c.NumberFeatureButtonCaps},
            {"NumberFeatureValueCaps", c.NumberFeatureValueCaps},
            {"NumberFeatureDataIndices", c.NumberFeatureDataIndices}};
}

}  // namespace hidport::conformance
