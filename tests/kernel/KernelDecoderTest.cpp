// The kernel as a decoder no one here wrote: every descriptor of the public
// corpus is made with uhid, the kernel's reading of it (debugfs `rdesc`: each
// field's report, usages, logical range, size, count, offset, flags) is
// compared with the library's descriptors, and input reports that set every
// field to edge and random values are decoded by both: the kernel's slots
// (its layout, and its `events` lines wherever its small buffer kept them)
// against Report::GetValue, GetSignedValue, GetValueArray and GetUsages of
// the report hidraw handed the library. Where the kernel and Windows are
// known to differ, the difference is named by the descriptor's property and
// counted; everything else must agree.
#include "CorpusDescriptors.h"
#include "GuestSupport.h"
#include "KernelReading.h"
#include "UhidDevice.h"

#include <hidparse/HidParse.h>
#include <hidport/HidDevice.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

namespace hidport::kerneltest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ReportPtr = std::unique_ptr<HidDevice::Report>;
using PageUsage = std::pair<USAGE, USAGE>;
constexpr std::uint16_t kVendor = 0x1209;
constexpr const char* kDebugHid = "/sys/kernel/debug/hid";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The debugfs folder of the newest device with this product ID
// (BUS:VENDOR:PRODUCT.INSTANCE, instances counting up).
std::string DebugDir(std::uint16_t product) {
    char ids[16];
    std::snprintf(ids, sizeof ids, ":%04X:%04X.", kVendor, product);
    std::string best;
    unsigned long instance = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kDebugHid, error)) {
        std::string name = entry.path().filename().string();
        std::size_t at = name.find(ids);
        if (at == std::string::npos) {
            continue;
        }
        unsigned long n = std::strtoul(name.c_str() + at + std::strlen(ids), nullptr, 16);
        if (best.empty() || n > instance) {
            best = entry.path().string();
            instance = n;
        }
    }
    return best;
}

std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    return paths;
}

// The virtual console's lock keys (Num, Caps, Scroll Lock), which the
// random reports of the corpus' keyboards toggle; they are put back, so that
// the keyboards of later tests do not get their LEDs set on arrival.
class ConsoleLocks {
public:
    ConsoleLocks() : fd(::open("/dev/tty0", O_RDONLY | O_NOCTTY)) {
        if (fd >= 0 && ::ioctl(fd, KDGKBLED, &flags) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~ConsoleLocks() {
        if (fd >= 0) {
            ::ioctl(fd, KDSKBLED, static_cast<unsigned long>(flags));
            ::close(fd);
        }
    }
    ConsoleLocks(const ConsoleLocks&) = delete;
    ConsoleLocks& operator=(const ConsoleLocks&) = delete;

private:
    int fd;
    char flags = 0;
};

// What the kernel takes otherwise than the library, read from the
// descriptor's items: a long item; a main item over an inverted logical
// range, or of report size 0; main items with and without a report ID in
// one descriptor.
struct ItemProperties {
    bool longItem = false;
    bool invertedLogical = false;
    bool reportSizeZero = false;
    bool mixedIds = false;
};

ItemProperties ReadItems(const Bytes& d) {
    ItemProperties p;
    long logicalMin = 0, logicalMax = 0;
    unsigned size = 0, id = 0;
    bool unnumbered = false, numbered = false;
    for (std::size_t at = 0; at < d.size();) {
        std::uint8_t prefix = d[at];
        if (prefix == 0xFE) {
            p.longItem = true;
            at += 3 + (at + 1 < d.size() ? d[at + 1] : 0);
            continue;
        }
        std::size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        unsigned long raw = 0;
        for (std::size_t i = 0; i < n && at + 1 + i < d.size(); ++i) {
            raw |= static_cast<unsigned long>(d[at + 1 + i]) << (8 * i);
        }
        long value = n == 0 ? 0 : static_cast<long>(raw);
        if (n > 0 && n < 4 && (raw >> (8 * n - 1)) & 1) {
            value -= 1L << (8 * n);
        } else if (n == 4) {
            value = static_cast<std::int32_t>(raw);
        }
        switch (prefix & 0xFC) {
            case 0x14: logicalMin = value; break;
            case 0x24: logicalMax = value; break;
            case 0x74: size = static_cast<unsigned>(raw); break;
            case 0x84: id = static_cast<unsigned>(raw); break;
            case 0x80:
            case 0x90:
            case 0xB0:
                p.invertedLogical |= logicalMin > logicalMax;
                p.reportSizeZero |= size == 0;
                (id == 0 ? unnumbered : numbered) = true;
                break;
            default: break;
        }
        at += 1 + n;
    }
    p.mixedIds = unnumbered && numbered;
    return p;
}

// Everything compared and every named difference, over the whole corpus.
struct Tally {
    long descriptors = 0;
    long reports = 0;
    long answers = 0;               // layout answers and decoded slots compared
    long eventLines = 0;            // kernel event lines checked against its layout
    long arrayElements = 0;         // values past the first of a field, through HidP_GetUsageValueArray
    long linkCollectionValues = 0;  // values of a later field of a usage, through its link collection
    std::map<std::string, long> differences;
    long failed = 0;
    // Per descriptor and kind of failure (`what` up to its first colon):
    // how often, and the first one in full.
    std::map<std::string, std::pair<long, std::string>> failures;

    void Fail(const std::string& where, const std::string& what) {
        ++failed;
        std::string descriptor = where.substr(0, where.find(':'));
        auto& kind = failures[descriptor + ": " + what.substr(0, what.find(':'))];
        if (kind.first++ == 0) {
            kind.second = where + ": " + what;
        }
    }
    template <class T>
    void Compare(const std::string& where, const char* what, const T& kernel, const T& ours) {
        ++answers;
        if (!(kernel == ours)) {
            std::ostringstream text;
            text << what << ": kernel " << kernel << ", hidport " << ours;
            Fail(where, text.str());
        }
    }
    void Name(const char* difference) { ++differences[difference]; }
};

// The kernel's names of usages, learned by showing it descriptors of known
// usages (its names for usages it has no name for are "PAGE.USAGE" in hex).
class KernelNames {
public:
    bool Learn(std::vector<PageUsage> wanted, std::string& error) {
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [&](const PageUsage& u) { return names.count(u); }),
                     wanted.end());
        for (std::size_t first = 0; first < wanted.size();) {
            std::size_t taken = 0;
            Bytes descriptor = CalibrationDescriptor(wanted, first, taken);
            const std::uint16_t product = 0x3F00;
            auto device = UhidDevice::Create(descriptor, kVendor, product, "hidport names", error);
            if (!device || !device->WaitStarted(kSettleMs)) {
                error = "calibration device not started: " + error;
                return false;
            }
            std::vector<KernelField> fields;
            ParseKernelFields(ReadText(DebugDir(product) + "/rdesc"), fields);
            std::vector<std::string> listed;
            for (const KernelField& f : fields) {
                listed.insert(listed.end(), f.usages.begin(), f.usages.end());
            }
            if (listed.size() != taken) {
                error = "calibration: the kernel listed " + std::to_string(listed.size()) + " of " +
                        std::to_string(taken) + " usages";
                return false;
            }
            for (std::size_t i = 0; i < taken; ++i) {
                names[wanted[first + i]] = listed[i];
                byName[listed[i]].insert(wanted[first + i]);
            }
            device->Destroy();
            first += taken;
        }
        return true;
    }
    const std::string& Name(USAGE page, USAGE usage) const {
        static const std::string none;
        auto it = names.find({page, usage});
        return it == names.end() ? none : it->second;
    }
    std::vector<PageUsage> PageUsages(const std::string& name) const {
        auto it = byName.find(name);
        return it == byName.end() ? std::vector<PageUsage>{}
                                  : std::vector<PageUsage>(it->second.begin(), it->second.end());
    }
    // The usages of `page` the kernel calls `name`.
    std::vector<USAGE> Usages(const std::string& name, USAGE page) const {
        std::vector<USAGE> out;
        auto it = byName.find(name);
        if (it != byName.end()) {
            for (const PageUsage& u : it->second) {
                if (u.first == page) {
                    out.push_back(u.second);
                }
            }
        }
        return out;
    }

private:
    std::map<PageUsage, std::string> names;
    std::map<std::string, std::set<PageUsage>> byName;
};

// One top-level collection as the library gives it.
struct Collection {
    std::unique_ptr<HidDevice> device;
    PHIDP_PREPARSED_DATA preparsed = nullptr;  // our parse of the same descriptor
    std::vector<const Usage*> lists[3];
    const std::vector<const Usage*>& List(HIDP_REPORT_TYPE type) const { return lists[type]; }
};

bool Holds(const Usage& u, USAGE usage) {
    return u.IsButton() ? usage >= u.UsageMin() && usage <= u.UsageMax() : usage == u.GetUsage();
}

// The library's descriptors of `type` and report `id` that the kernel's
// `name` may be: buttons covering one of the usages of that name, values of it.
struct Match {
    const Usage* usage = nullptr;
    USAGE number = 0;
};
std::vector<Match> Matches(const Collection& c, HIDP_REPORT_TYPE type, unsigned id, const std::string& name,
                           const KernelNames& names) {
    std::vector<Match> out;
    for (const Usage* u : c.List(type)) {
        if (u->ReportId() != id) {
            continue;
        }
        for (USAGE number : names.Usages(name, u->UsagePage())) {
            if (Holds(*u, number)) {
                out.push_back({u, number});
            }
        }
    }
    return out;
}

// The usage the kernel names `name` is usage 0 of its page.
bool IsUsageZero(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.substr(dot + 1) == "0000";
}

void WriteSlot(Bytes& payload, unsigned bitOffset, unsigned size, unsigned long long value) {
    for (unsigned b = 0; b < size && b < 64; ++b) {
        std::size_t bit = bitOffset + b;
        if (bit / 8 >= payload.size()) {
            return;
        }
        if ((value >> b) & 1) {
            payload[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        } else {
            payload[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
        }
    }
}

// The reports sent for one report: all zeros, all ones, every slot at its
// logical minimum, at its maximum, then random slots (random bits, and for
// arrays mostly selectors in range).
std::vector<Bytes> Payloads(const std::vector<const KernelField*>& fields, std::size_t length, std::mt19937& random) {
    std::vector<Bytes> payloads;
    payloads.push_back(Bytes(length, 0x00));
    payloads.push_back(Bytes(length, 0xFF));
    for (int kind = 0; kind < 6; ++kind) {
        Bytes p(length, 0);
        for (std::size_t i = 0; i < length; ++i) {
            p[i] = static_cast<std::uint8_t>(random());
        }
        for (const KernelField* f : fields) {
            for (unsigned n = 0; n < f->count; ++n) {
                long long v;
                if (kind == 0) {
                    v = f->logicalMin;
                } else if (kind == 1) {
                    v = f->logicalMax;
                } else if (!f->variable && f->logicalMax >= f->logicalMin && random() % 4 != 0) {
                    v = f->logicalMin + static_cast<long long>(random() % (f->logicalMax - f->logicalMin + 1));
                } else {
                    continue;  // the random bits stay
                }
                WriteSlot(p, f->offset + n * f->size, f->size, static_cast<unsigned long long>(v));
            }
        }
        payloads.push_back(std::move(p));
    }
    return payloads;
}

class Comparison {
public:
    Comparison(Tally& sums, KernelNames& known) : tally(sums), names(known) {}

    void Run(const CorpusDescriptor& d, std::uint16_t product) {
        where = d.name;
        ++tally.descriptors;
        std::vector<PHIDP_PREPARSED_DATA> ours;
        hidparse::ParseError parseError;
        NTSTATUS parsed = hidparse::ParseReportDescriptor(d.bytes.data(), d.bytes.size(), ours, &parseError);

        std::vector<std::string> known = Paths();
        std::string error;
        auto uhid = UhidDevice::Create(d.bytes, kVendor, product, "hidport corpus", error);
        if (!uhid) {
            tally.Fail(where, "uhid: " + error);
            return;
        }
        bool started = uhid->WaitStarted(kSettleMs);
        std::vector<KernelField> fields;
        bool listed = started && ParseKernelFields(ReadText(DebugDir(product) + "/rdesc"), fields);
        if (parsed != HIDP_STATUS_SUCCESS) {
            // We refuse some malformed descriptors on purpose (see CONFORMANCE.md).
            tally.Name(listed ? "hidport-refuses-malformed" : "both-refuse");
            Release(ours, *uhid, known);
            return;
        }
        const ItemProperties items = ReadItems(d.bytes);
        if (!listed && (items.longItem || items.invertedLogical)) {
            // The kernel refuses both; we skip a long item and take the range
            // as Windows would (see CONFORMANCE.md).
            tally.Name(items.longItem ? "kernel-refuses-long-item" : "kernel-refuses-inverted-logical-range");
            Release(ours, *uhid, known);
            return;
        }
        if (!listed) {
            tally.Fail(where, "the kernel did not take a descriptor we parse");
            Release(ours, *uhid, known);
            return;
        }

        std::vector<std::string> fresh;
        WaitUntil([&] {
            fresh.clear();
            for (const std::string& p : Paths()) {
                if (std::find(known.begin(), known.end(), p) == known.end()) {
                    fresh.push_back(p);
                }
            }
            return fresh.size() >= ours.size();
        });
        std::sort(fresh.begin(), fresh.end());
        if (fresh.size() != ours.size()) {
            tally.Fail(where,
                       std::to_string(fresh.size()) + " paths for " + std::to_string(ours.size()) + " collections");
            Release(ours, *uhid, known);
            return;
        }
        collections.clear();
        std::vector<PageUsage> wanted;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            Collection c;
            c.device = std::make_unique<HidDevice>(fresh[i]);
            c.preparsed = ours[i];
            for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
                c.device->GetUsageList(type, c.lists[type]);
                for (const Usage* u : c.lists[type]) {
                    unsigned last =
                        u->IsButton() ? std::min<unsigned>(u->UsageMax(), u->UsageMin() + 4095u) : u->GetUsage();
                    for (unsigned usage = u->GetUsage(); usage <= last; ++usage) {
                        wanted.push_back({u->UsagePage(), static_cast<USAGE>(usage)});
                    }
                }
            }
            collections.push_back(std::move(c));
        }
        wanted.push_back({0x07, 0x01});
        if (!names.Learn(wanted, error)) {
            tally.Fail(where, error);
            Release(ours, *uhid, known);
            return;
        }

        occurrences.clear();
        fieldsOfName.clear();
        CompareLayout(fields);
        if (items.mixedIds || items.reportSizeZero) {
            // The kernel reads every report of a descriptor with report IDs
            // as numbered, and keeps no field of report size 0: reports of
            // those fields are not sent.
            tally.Name(items.mixedIds ? "kernel-numbers-every-report" : "kernel-drops-report-size-zero");
        } else {
            CompareReports(fields, *uhid, product, d.name);
        }
        collections.clear();
        Release(ours, *uhid, known);
    }

private:
    void Release(std::vector<PHIDP_PREPARSED_DATA>& ours, UhidDevice& uhid, const std::vector<std::string>& known) {
        collections.clear();
        for (PHIDP_PREPARSED_DATA p : ours) {
            hidparse::FreePreparsedData(p);
        }
        uhid.Destroy();
        WaitUntil([&] { return Paths().size() <= known.size(); });
    }

    // The collection with fields of `type` in report `id`.
    const Collection* Owner(HIDP_REPORT_TYPE type, unsigned id) const {
        for (const Collection& c : collections) {
            for (const Usage* u : c.List(type)) {
                if (u->ReportId() == id) {
                    return &c;
                }
            }
        }
        return nullptr;
    }

    std::string Where(const KernelField& f, std::size_t slot) const {
        static const char* kTypes[] = {"input", "output", "feature"};
        std::ostringstream text;
        text << where << ": " << kTypes[f.type] << " report " << f.reportId << " bit " << f.offset + slot * f.size;
        if (slot < f.usages.size()) {
            text << " " << f.usages[slot];
        }
        return text.str();
    }

    // The kernel's fields against the library's descriptors.
    void CompareLayout(const std::vector<KernelField>& fields) {
        for (const KernelField& f : fields) {
            if (f.usages.empty() || (f.constant && !f.variable)) {
                continue;  // padding and constant arrays: no control to compare
            }
            const Collection* c = Owner(f.type, f.reportId);
            if (!f.variable) {
                CompareArrayLayout(f, c);
                continue;
            }
            for (unsigned n = 0; n < f.count && n < f.usages.size(); ++n) {
                const std::string& name = f.usages[n];
                std::vector<Match> found = c ? Matches(*c, f.type, f.reportId, name, names) : std::vector<Match>{};
                ++tally.answers;
                if (f.constant && IsUsageZero(name)) {
                    // Windows keeps no cap of a constant field of usage 0
                    // (the dump of 046D_0A37: its two such fields).
                    tally.Name("constant-usage-zero-not-a-cap");
                    continue;
                }
                if (found.empty()) {
                    tally.Fail(Where(f, n), "no descriptor of the library holds it");
                    continue;
                }
                if (AllButtons(found)) {
                    continue;  // a button has no range or size of its own in the caps
                }
                auto key = std::make_tuple(f.type, f.reportId, name);
                if (!fieldsOfName.count({key, &f})) {
                    fieldsOfName[{key, &f}] = occurrences[key]++;
                }
                const Usage* u = ValueOf(found, fieldsOfName[{key, &f}]);
                if (!u) {
                    tally.Fail(Where(f, n), "the kernel has more fields of this usage than the library");
                    continue;
                }
                tally.Compare(Where(f, n), "report size", f.size, static_cast<unsigned>(u->BitSize()));
                tally.Compare(Where(f, n), "absolute", !f.relative, u->IsAbsolute());
                tally.Compare(Where(f, n), "null state", f.nullState, u->HasNull());
                CompareLogical(f, n, *u);
            }
        }
    }

    // True when the matches are buttons only (a variable slot whose usage an
    // array of the report also names is the value's).
    static bool AllButtons(const std::vector<Match>& found) {
        return std::all_of(found.begin(), found.end(), [](const Match& m) { return m.usage->IsButton(); });
    }

    // The value descriptor of the `index`th field (in descriptor order) of
    // a usage in one report: the library lists a report's values in the
    // order of their fields.
    static const Usage* ValueOf(const std::vector<Match>& found, int index) {
        int seen = 0;
        for (const Match& m : found) {
            if (!m.usage->IsButton() && seen++ == index) {
                return m.usage;
            }
        }
        return nullptr;
    }

    void CompareLogical(const KernelField& f, std::size_t n, const Usage& u) {
        if (!f.logicalShown) {
            tally.Compare(Where(f, n), "logical minimum equal to maximum", true, u.LogicalMin() == u.LogicalMax());
            return;
        }
        tally.Compare(Where(f, n), "logical minimum", f.logicalMin, static_cast<long>(u.LogicalMin()));
        long ours = u.LogicalMax();
        if (f.logicalMin >= 0 && ours < 0 && f.logicalMax > 0 &&
            (f.logicalMax == ours + 0x100 || f.logicalMax == ours + 0x10000 || f.logicalMax == ours + 0x100000000L)) {
            // Windows keeps the item's data sign-extended (the dumps: -1 for
            // `26 FF FF`); the kernel reads it unsigned over a minimum that
            // is not negative.
            ++tally.answers;
            tally.Name("logical-maximum-top-bit-set");
            return;
        }
        tally.Compare(Where(f, n), "logical maximum", f.logicalMax, ours);
    }

    void CompareArrayLayout(const KernelField& f, const Collection* c) {
        // Every usage the array can name (the kernel lists the last usage
        // again for the slots past them) is a button of the library.
        std::set<std::string> seen;
        for (std::size_t i = 0; i < f.usages.size(); ++i) {
            const std::string& name = f.usages[i];
            if (!seen.insert(name).second) {
                continue;
            }
            ++tally.answers;
            if (IsUsageZero(name)) {
                tally.Name("array-usage-zero-names-no-control");
                continue;
            }
            std::vector<Match> found = c ? Matches(*c, f.type, f.reportId, name, names) : std::vector<Match>{};
            if (!found.empty() && found.front().usage->IsButton()) {
                continue;
            }
            if (c && OnAnotherPage(*c, f, name)) {
                // A Usage Page item between the usage items and the main
                // item: the kernel gives the usages the page in effect at the
                // main item, the library the one at the usage item.
                tally.Name("usage-page-after-usage-items");
                continue;
            }
            tally.Fail(Where(f, 0), "array usage " + name + ": no button of the library holds it");
        }
    }

    // The library has a button of the same report with the usage number the
    // kernel calls `name`, on another page.
    bool OnAnotherPage(const Collection& c, const KernelField& f, const std::string& name) const {
        for (const PageUsage& pu : names.PageUsages(name)) {
            for (const Usage* u : c.List(f.type)) {
                if (u->ReportId() == f.reportId && u->IsButton() && u->UsagePage() != pu.first &&
                    Holds(*u, pu.second)) {
                    return true;
                }
            }
        }
        return false;
    }

    // The slots past the usages an array lists: the kernel repeats its last
    // usage for them, so a selector up to the report count names it.
    static std::size_t ArrayUsages(const KernelField& f) {
        if (f.usages.empty()) {
            return 0;
        }
        std::size_t n = f.usages.size();
        while (n > 1 && f.usages[n - 2] == f.usages.back()) {
            --n;
        }
        return n;
    }

    void CompareReports(const std::vector<KernelField>& fields, UhidDevice& uhid, std::uint16_t product,
                        const std::string& seedText) {
        std::map<unsigned, std::vector<const KernelField*>> inputs;
        for (const KernelField& f : fields) {
            if (f.type == HidP_Input) {
                inputs[f.reportId].push_back(&f);
            }
        }
        for (Collection& c : collections) {
            if (!c.List(HidP_Input).empty() && !c.device->Connect()) {
                tally.Fail(where, "connect failed");
                return;
            }
        }
        int events = ::open((DebugDir(product) + "/events").c_str(), O_RDONLY | O_NONBLOCK);
        if (events < 0) {
            tally.Fail(where, "no events file");
            return;
        }
        std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(seedText)));
        for (const auto& [id, reportFields] : inputs) {
            const Collection* c = Owner(HidP_Input, id);
            if (!c) {
                bool data = std::any_of(reportFields.begin(), reportFields.end(),
                                        [](const KernelField* f) { return !f->constant && !f->usages.empty(); });
                if (data) {
                    tally.Fail(where, "input report " + std::to_string(id) + ": the library has no field of it");
                }
                continue;
            }
            unsigned bits = 0;
            for (const KernelField* f : reportFields) {
                bits = std::max(bits, f->offset + f->size * f->count);
            }
            // Sent at the collection's input report length (Windows' reports
            // of a collection are all that long); the kernel reads only its
            // fields' bits.
            std::size_t length = std::max<std::size_t>((bits + 7) / 8, c->device->Caps().InputReportByteLength - 1u);
            std::map<const KernelField*, std::vector<long>> previous;
            for (const Bytes& payload : Payloads(reportFields, length, random)) {
                Bytes wire = payload;
                if (id != 0) {
                    wire.insert(wire.begin(), static_cast<std::uint8_t>(id));
                }
                if (!uhid.Input(wire)) {
                    tally.Fail(where, "uhid input failed");
                    continue;
                }
                ReportPtr report(c->device->Read(1000));
                std::string text;
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(events, buffer, sizeof buffer)) > 0) {
                    text.append(buffer, static_cast<std::size_t>(n));
                }
                if (!report) {
                    tally.Fail(where, "input report " + std::to_string(id) + " did not arrive");
                    continue;
                }
                ++tally.reports;
                std::vector<KernelEvent> decoded = ParseKernelEvents(text);
                CompareReport(*c, reportFields, payload, wire, *report, decoded, previous);
            }
        }
        ::close(events);
    }

    void CompareReport(const Collection& c, const std::vector<const KernelField*>& fields, const Bytes& payload,
                       const Bytes& wire, const HidDevice::Report& report, const std::vector<KernelEvent>& events,
                       std::map<const KernelField*, std::vector<long>>& previous) {
        // The kernel's decode: each variable slot's value by name, in order;
        // each array's selected usages.
        std::map<std::string, std::vector<long>> slotsByName;
        std::map<std::string, std::size_t> arrayOn, arrayWasOn;
        std::map<USAGE, std::multiset<USAGE>> buttonsOn;       // page: usages on, by the kernel
        std::map<USAGE, std::multiset<USAGE>> withoutRepeats;  // the same, without the slots of a repeated last usage
        std::set<USAGE> lastRepeated;                          // pages with such slots
        std::set<USAGE> pagesAsked;
        std::map<std::pair<std::string, int>, int> occurrence;  // (name, field) seen
        std::set<std::string> unchecked;                        // names whose event lines are not checked
        std::set<USAGE> rolledOver;                             // pages of an array the kernel left as it was
        for (const KernelField* f : fields) {
            std::vector<long> values = SlotValues(*f, payload);
            if (f->usages.empty()) {
                continue;
            }
            if (!f->variable && (f->constant || f->size > 32 || RollsOver(*f, values))) {
                // Windows keeps no cap of a constant array (the dumps); the
                // kernel decodes it. A slot of Keyboard ErrorRollOver makes
                // the kernel keep the array's previous state.
                tally.Name(f->constant    ? "constant-array-not-a-cap"
                           : f->size > 32 ? "value-wider-than-32-bits"
                                          : "keyboard-error-rollover-ignored");
                unchecked.insert(f->usages.begin(), f->usages.end());
                if (!RollsOver(*f, values)) {
                    previous[f] = values;
                } else {
                    rolledOver.insert(0x07);
                }
                continue;
            }
            if (!f->variable) {
                CompareArraySlots(c, *f, values, previous[f], buttonsOn, withoutRepeats, pagesAsked, arrayOn,
                                  arrayWasOn);
                previous[f] = values;
                continue;
            }
            std::map<std::string, std::size_t> repeat;  // slots of a name in this field so far
            std::map<std::string, int> fieldOccurrence;
            for (unsigned n = 0; n < f->count && n < f->usages.size(); ++n) {
                const std::string& name = f->usages[n];
                slotsByName[name].push_back(values[n]);
                if (f->constant && IsUsageZero(name)) {
                    continue;  // no cap (see CompareLayout)
                }
                std::vector<Match> found = Matches(c, HidP_Input, f->reportId, name, names);
                if (found.empty()) {
                    continue;  // reported by the layout comparison
                }
                if (AllButtons(found)) {
                    const Match& m = found.front();
                    pagesAsked.insert(m.usage->UsagePage());
                    bool repeated = n > 0 && f->usages[n - 1] == name &&
                                    std::all_of(f->usages.begin() + n, f->usages.end(),
                                                [&](const std::string& later) { return later == name; });
                    if (repeated) {
                        lastRepeated.insert(m.usage->UsagePage());
                    }
                    if (values[n] != 0) {
                        buttonsOn[m.usage->UsagePage()].insert(m.number);
                        if (!repeated) {
                            withoutRepeats[m.usage->UsagePage()].insert(m.number);
                        }
                    }
                    continue;
                }
                if (!fieldOccurrence.count(name)) {
                    fieldOccurrence[name] = occurrence[{name, 0}]++;
                }
                CompareValue(c, *f, n, values, found, fieldOccurrence[name], repeat[name]++, report);
            }
            previous[f] = values;
        }
        for (USAGE page : pagesAsked) {
            if (rolledOver.count(page)) {
                continue;  // counted as keyboard-error-rollover-ignored
            }
            CompareButtons(c, page, buttonsOn[page], withoutRepeats[page], lastRepeated.count(page) != 0, report,
                           fields.front()->reportId);
        }
        std::set<std::string> reportNames;
        for (const KernelField* f : fields) {
            reportNames.insert(f->usages.begin(), f->usages.end());
        }
        for (const std::string& name : unchecked) {
            reportNames.erase(name);
        }
        CheckEvents(events, wire, reportNames, slotsByName, arrayOn, arrayWasOn, fields.front()->reportId);
    }

    void CompareValue(const Collection& c, const KernelField& f, unsigned n, const std::vector<long>& fieldValues,
                      const std::vector<Match>& found, int fieldIndex, std::size_t element,
                      const HidDevice::Report& report) {
        if (f.size > 32) {
            ++tally.answers;
            tally.Name("value-wider-than-32-bits");
            return;
        }
        // The value descriptors of this name in the report, one a field; the
        // first is what the public calls address (link collection 0), the
        // others are reached through their link collection.
        std::vector<const Usage*> values;
        for (const Match& m : found) {
            if (!m.usage->IsButton()) {
                values.push_back(m.usage);
            }
        }
        if (static_cast<std::size_t>(fieldIndex) >= values.size()) {
            ++tally.answers;
            tally.Fail(Where(f, n), "the kernel has more fields of this usage than the library");
            return;
        }
        const Usage& u = *values[static_cast<std::size_t>(fieldIndex)];
        // Several slots of one field with this usage, more than the
        // library's value of it holds: the kernel gives the slots past a
        // main item's usages its last usage again, and a usage listed twice
        // is listed twice; the HidP_ calls, naming a value by its usage,
        // reach one of them.
        const auto slotsOfName = static_cast<std::size_t>(std::count(
            f.usages.begin(), f.usages.begin() + std::min<std::size_t>(f.count, f.usages.size()), f.usages[n]));
        bool oneOfSeveral = slotsOfName > u.ReportCount();
        if (oneOfSeveral) {
            element = 0;
        }
        for (int earlier = 0; earlier < fieldIndex; ++earlier) {
            if (values[static_cast<std::size_t>(earlier)]->LinkCollection() == u.LinkCollection()) {
                // The HidP_ calls name a field by usage and link collection:
                // of several fields of one usage in one link collection they
                // reach the first only.
                ++tally.answers;
                tally.Name("usage-repeated-in-link-collection");
                return;
            }
        }
        long ours = 0;
        bool ok = false;
        PCHAR bytes = reinterpret_cast<PCHAR>(const_cast<unsigned char*>(report.Bytes()));
        if (u.IsValueArray() && fieldIndex == 0) {
            std::vector<std::uint8_t> data(u.DataSize());
            unsigned short size = u.DataSize();
            ok = report.GetValueArray(&u, data.data(), size);
            ours = Element(data, element, u.BitSize(), f.logicalMin < 0);
        } else if (u.ReportCount() > 1 && (element > 0 || u.IsValueArray())) {
            // The public calls read the first value of a field of several;
            // the others come through the array call of the same parser.
            std::vector<std::uint8_t> data((static_cast<std::size_t>(u.ReportCount()) * u.BitSize() + 7) / 8);
            ok = hidparse::HidP_GetUsageValueArray(
                     HidP_Input, u.UsagePage(), u.LinkCollection(), u.GetUsage(), reinterpret_cast<PCHAR>(data.data()),
                     static_cast<USHORT>(data.size()), c.preparsed, bytes, report.Length()) == HIDP_STATUS_SUCCESS;
            ours = Element(data, element, u.BitSize(), f.logicalMin < 0);
            ++tally.arrayElements;
        } else if (fieldIndex == 0) {
            if (f.logicalMin < 0) {
                ok = report.GetSignedValue(&u, ours);
            } else {
                unsigned long v = 0;
                ok = report.GetValue(&u, v);
                ours = static_cast<long>(v);
            }
        } else {
            ULONG v = 0;
            ok = hidparse::HidP_GetUsageValue(HidP_Input, u.UsagePage(), u.LinkCollection(), u.GetUsage(), &v,
                                              c.preparsed, bytes, report.Length()) == HIDP_STATUS_SUCCESS;
            ours = Element(
                std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)},
                0, u.BitSize(), f.logicalMin < 0);
            ++tally.linkCollectionValues;
        }
        ++tally.answers;
        if (!ok) {
            tally.Fail(Where(f, n), "the library did not read the value");
            return;
        }
        if (oneOfSeveral) {
            tally.Name("usage-repeated-in-one-field");
            bool held = false;
            for (unsigned k = 0; k < f.count && k < f.usages.size(); ++k) {
                held |= f.usages[k] == f.usages[n] && fieldValues[k] == ours;
            }
            tally.Compare(Where(f, n), "value of one of the slots of its usage", true, held);
            return;
        }
        tally.Compare(Where(f, n), "value", fieldValues[n], ours);
    }

    // An array of the Keyboard page with a slot that names ErrorRollOver.
    bool RollsOver(const KernelField& f, const std::vector<long>& values) const {
        const std::string& rollOver = names.Name(0x07, 0x01);
        for (long v : values) {
            if (v >= f.logicalMin && v <= f.logicalMax &&
                static_cast<std::size_t>(v - f.logicalMin) < f.usages.size() && !rollOver.empty() &&
                f.usages[static_cast<std::size_t>(v - f.logicalMin)] == rollOver) {
                return true;
            }
        }
        return false;
    }

    static long Element(const std::vector<std::uint8_t>& data, std::size_t index, unsigned bits, bool isSigned) {
        KernelField one;
        one.offset = static_cast<unsigned>(index * bits);
        one.size = bits;
        one.count = 1;
        one.logicalMin = isSigned ? -1 : 0;
        return SlotValues(one, data).front();
    }

    void CompareArraySlots(const Collection& c, const KernelField& f, const std::vector<long>& values,
                           const std::vector<long>& before, std::map<USAGE, std::multiset<USAGE>>& buttonsOn,
                           std::map<USAGE, std::multiset<USAGE>>& withoutRepeats, std::set<USAGE>& pagesAsked,
                           std::map<std::string, std::size_t>& on, std::map<std::string, std::size_t>& wasOn) {
        if (f.size > 32) {
            tally.Name("value-wider-than-32-bits");
            return;
        }
        const std::size_t usages = ArrayUsages(f);
        auto named = [&](long v) -> const std::string* {
            if (v < f.logicalMin || v > f.logicalMax || static_cast<std::size_t>(v - f.logicalMin) >= f.usages.size()) {
                return nullptr;
            }
            return &f.usages[static_cast<std::size_t>(v - f.logicalMin)];
        };
        for (long v : before) {
            if (const std::string* name = named(v)) {
                ++wasOn[*name];
            }
        }
        for (long v : values) {
            const std::string* name = named(v);
            if (!name) {
                continue;
            }
            ++on[*name];
            if (static_cast<std::size_t>(v - f.logicalMin) >= usages) {
                tally.Name("array-last-usage-repeated");
                continue;
            }
            if (IsUsageZero(*name)) {
                tally.Name("array-usage-zero-names-no-control");
                continue;
            }
            std::vector<Match> found = Matches(c, HidP_Input, f.reportId, *name, names);
            if (!found.empty() && found.front().usage->IsButton()) {
                buttonsOn[found.front().usage->UsagePage()].insert(found.front().number);
                withoutRepeats[found.front().usage->UsagePage()].insert(found.front().number);
            }
        }
        for (const Usage* u : c.List(HidP_Input)) {
            if (u->ReportId() == f.reportId && u->IsButton()) {
                for (const std::string& name : f.usages) {
                    if (!names.Usages(name, u->UsagePage()).empty()) {
                        pagesAsked.insert(u->UsagePage());
                    }
                }
            }
        }
    }

    // `repeatedOn`: the kernel's usages without the slots it gave the last
    // usage again.
    void CompareButtons(const Collection& c, USAGE page, const std::multiset<USAGE>& kernel,
                        const std::multiset<USAGE>& repeatedOn, bool lastRepeated, const HidDevice::Report& report,
                        unsigned id) {
        const Usage* button = nullptr;
        for (const Usage* u : c.List(HidP_Input)) {
            if (u->IsButton() && u->UsagePage() == page && u->ReportId() == id) {
                button = u;
                break;
            }
        }
        if (!button) {
            return;
        }
        std::vector<unsigned short> on;
        ++tally.answers;
        if (!report.GetUsages(button, on)) {
            tally.Fail(where, "GetUsages failed on page " + std::to_string(page));
            return;
        }
        std::multiset<USAGE> ours(on.begin(), on.end());
        if (ours != kernel && lastRepeated) {
            // The slots past a variable main item's usages: the kernel gives
            // each the last usage again, the library's button of that usage
            // is on once.
            if (repeatedOn == ours) {
                ++tally.answers;
                tally.Name("button-last-usage-repeated");
                return;
            }
        }
        auto nonZero = [](std::multiset<USAGE> set) {
            set.erase(0);
            return set;
        };
        if (ours != kernel && kernel.count(0) && nonZero(kernel) == nonZero(ours)) {
            // A variable field of usage 0: the kernel reports usage 0 on, the
            // library's GetUsages leaves 0 out.
            ++tally.answers;
            tally.Name("button-usage-zero");
            return;
        }
        std::ostringstream k, o;
        for (USAGE u : kernel) {
            k << u << " ";
        }
        for (USAGE u : ours) {
            o << u << " ";
        }
        tally.Compare(where + ": input report " + std::to_string(id) + " page " + std::to_string(page), "buttons on",
                      k.str(), o.str());
    }

    // Each line the kernel's events kept must be the slot its layout gives.
    void CheckEvents(const std::vector<KernelEvent>& events, const Bytes& wire,
                     const std::set<std::string>& reportNames, std::map<std::string, std::vector<long>>& slots,
                     std::map<std::string, std::size_t>& on, std::map<std::string, std::size_t>& wasOn, unsigned id) {
        for (const KernelEvent& e : events) {
            if (e.bytes != wire) {
                continue;
            }
            for (const auto& [name, value] : e.controls) {
                if (!reportNames.count(name)) {
                    continue;  // not of this report (the kernel logs its LED output too)
                }
                ++tally.eventLines;
                // The kernel handles some usages first (its own order), so a
                // line is matched with any slot of its usage not yet matched.
                auto slot = slots.find(name);
                if (slot != slots.end() && !slot->second.empty()) {
                    auto same = std::find_if(slot->second.begin(), slot->second.end(), [&](long v) {
                        return static_cast<std::uint32_t>(v) == static_cast<std::uint32_t>(value);
                    });
                    if (same == slot->second.end()) {
                        tally.Fail(
                            where + ": input report " + std::to_string(id) + " " + name,
                            "the kernel's event says " + std::to_string(value) + ", no slot of its layout holds it");
                    } else {
                        slot->second.erase(same);
                    }
                } else if ((value == 1 && !on.count(name)) || (value == 0 && !wasOn.count(name))) {
                    tally.Fail(where + ": input report " + std::to_string(id) + " " + name,
                               "an event of an array usage the layout does not select");
                }
            }
        }
    }

    Tally& tally;
    KernelNames& names;
    std::string where;
    using NameKey = std::tuple<HIDP_REPORT_TYPE, unsigned, std::string>;
    std::map<NameKey, int> occurrences;  // fields of a usage in a report so far
    std::map<std::pair<NameKey, const KernelField*>, int> fieldsOfName;
    std::vector<Collection> collections;
};

TEST(KernelDecoder, AgreesWithTheLibraryOnThePublicCorpus) {
    // run-guest mounts debugfs and disarms Ctrl-Alt-Del and SysRq: the
    // random reports press any keys of the corpus' keyboards.
    ASSERT_TRUE(std::filesystem::exists(kDebugHid)) << "no debugfs with hid in the guest";
    ConsoleLocks locks;
    Tally tally;
    KernelNames names;
    Comparison comparison(tally, names);
    std::uint16_t product = 0x4000;
    for (const CorpusDescriptor& d : kCorpus) {
        comparison.Run(d, product++);
    }
    std::printf(
        "kernel-decoder: %ld descriptors, %ld reports, %ld answers compared, %ld event lines checked; "
        "%ld values read by link collection, %ld as array elements\n",
        tally.descriptors, tally.reports, tally.answers, tally.eventLines, tally.linkCollectionValues,
        tally.arrayElements);
    std::printf("kernel-differences:");
    for (const auto& [name, count] : tally.differences) {
        std::printf(" %s %ld", name.c_str(), count);
    }
    std::printf("\n");
    for (const auto& [kind, seen] : tally.failures) {
        ADD_FAILURE() << seen.first << " x " << kind << "; the first: " << seen.second;
    }
    EXPECT_EQ(tally.failed, 0);
}

}  // namespace
}  // namespace hidport::kerneltest
