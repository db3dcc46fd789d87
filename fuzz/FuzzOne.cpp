/*
 * Parses one byte string as a report descriptor and drives the HidP_ routines over each collection
 * it yields, returning a broken property as text, or an empty string. A hash of the input seeds
 * the random choices, so the same bytes repeat the same calls. The caps lists are read first, then
 * supply the pages and usages for the report calls, which run for each report ID at right and
 * wrong lengths. Many statuses are ignored: those calls matter for their memory accesses, while
 * explicit checks cover counts and unchanged reports.
 */
#include "FuzzOne.h"

#include <hidparse/HidParse.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace hidport::fuzz {
namespace {

namespace hp = hidport::hidparse;

// Bounds that keep one case fast on descriptors with thousands of caps.
constexpr std::size_t kMaxCapsPerType = 64;
// Refuses report lengths above 65536 bytes and, times 8, bounds the usage lists at 524288 entries.
constexpr ULONG kMaxReport = 1u << 16;

// Each step multiplies and adds modulo 2^32 and drops the low 8 bits, the least random ones, so
// results lie in 0 to 0xFFFFFF.
struct Rng {
    std::uint32_t s;
    std::uint32_t Next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// A report buffer of exactly `length` bytes on the heap, so that the
// sanitizer sees any access past it.
struct Buffer {
    // A zero length still allocates one byte, while `length` stays 0. The bytes are uninitialized
    // until someone fills them.
    explicit Buffer(std::size_t n) : bytes(new char[n ? n : 1]), length(n) {}
    std::unique_ptr<char[]> bytes;
    std::size_t length;
    std::vector<char> Copy() const { return std::vector<char>(bytes.get(), bytes.get() + length); }
    // Compares as many bytes as `v` holds, so `v` must be no longer than this buffer; callers pass
    // a Copy() of the same one.
    bool Same(const std::vector<char>& v) const { return std::equal(v.begin(), v.end(), bytes.get()); }
};

// Runs one collection. It borrows the preparsed data, which must outlive it, and every random
// choice comes from one generator, so an added or removed draw shifts all the later ones.
class Case {
public:
    Case(PHIDP_PREPARSED_DATA pp, std::uint32_t seed) : pp_(pp), rng_{seed} {}

    std::string Run() {
        HIDP_CAPS caps{};
        if (hp::HidP_GetCaps(pp_, &caps) != HIDP_STATUS_SUCCESS) return "GetCaps failed on parsed data";
        const USHORT lengths[3] = {caps.InputReportByteLength, caps.OutputReportByteLength,
                                   caps.FeatureReportByteLength};
        const USHORT nb[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps, caps.NumberFeatureButtonCaps};
        const USHORT nv[3] = {caps.NumberInputValueCaps, caps.NumberOutputValueCaps, caps.NumberFeatureValueCaps};

        ULONG nodes = caps.NumberLinkCollectionNodes;
        std::vector<HIDP_LINK_COLLECTION_NODE> nodeList(nodes + 1u);
        // In: the room in nodes. The call may write it back, hence the fresh value before the
        // second call.
        ULONG got = nodes;
        hp::HidP_GetLinkCollectionNodes(nodeList.data(), &got, pp_);
        if (nodes > 0) {
            got = nodes - 1;  // one short
            hp::HidP_GetLinkCollectionNodes(nodeList.data(), &got, pp_);
        }

        for (int t = 0; t < 4; ++t) {  // 3: not a report type
            auto type = static_cast<HIDP_REPORT_TYPE>(t);
            // Type 3 has no counts in the caps, so its queries get room for one entry.
            std::vector<HIDP_BUTTON_CAPS> buttons(t < 3 ? nb[t] : 1);
            std::vector<HIDP_VALUE_CAPS> values(t < 3 ? nv[t] : 1);
            USHORT n = static_cast<USHORT>(buttons.size());
            if (hp::HidP_GetButtonCaps(type, buttons.data(), &n, pp_) == HIDP_STATUS_SUCCESS && n > buttons.size())
                return "GetButtonCaps reports more caps than it was given room for";
            // A failed call may leave `n` above the room given, so the minimum lets this resize
            // shrink the list but not grow it with zeroed caps.
            buttons.resize(std::min<std::size_t>(n, buttons.size()));
            n = static_cast<USHORT>(values.size());
            if (hp::HidP_GetValueCaps(type, values.data(), &n, pp_) == HIDP_STATUS_SUCCESS && n > values.size())
                return "GetValueCaps reports more caps than it was given room for";
            values.resize(std::min<std::size_t>(n, values.size()));
            // The one entry made for the invalid type describes no field; it must not reach the
            // loops below.
            if (t == 3) {
                buttons.clear();
                values.clear();
            }
            for (const auto& b : buttons) {
                // Room for a single cap even where several match, which exercises the path where
                // the results do not fit.
                USHORT one = 1;
                HIDP_BUTTON_CAPS c;
                // For a range cap, NotRange.Usage shares its place with Range.UsageMin, so this
                // asks for the first usage of the range.
                hp::HidP_GetSpecificButtonCaps(type, b.UsagePage, b.LinkCollection, b.NotRange.Usage, &c, &one, pp_);
                hp::HidP_MaxUsageListLength(type, b.UsagePage, pp_);
            }
            for (const auto& v : values) {
                USHORT one = 1;
                HIDP_VALUE_CAPS c;
                hp::HidP_GetSpecificValueCaps(type, v.UsagePage, v.LinkCollection, v.NotRange.Usage, &c, &one, pp_);
            }
            hp::HidP_MaxUsageListLength(type, 0, pp_);

            const ULONG length = t < 3 ? lengths[t] : 8;
            if (length > kMaxReport) return "report length past 64 KiB";
            std::vector<UCHAR> ids = t < 3 ? hp::ReportIds(pp_, type) : std::vector<UCHAR>{0};
            // Without a listed ID the loop would not run at all; ID 0 gives the type one pass.
            if (ids.empty()) ids.push_back(0);
            for (UCHAR id : ids) {
                // The right length, one short, one long, and none.
                const ULONG tried[] = {length, length ? length - 1 : 0, length + 1, 0};
                // A length of 9 tries 9, 8, 10 and 0; a length of 0 tries 0, 0, 1 and 0.
                for (ULONG len : tried) {
                    std::string broken = Reports(type, id, len, buttons, values);
                    if (!broken.empty()) return broken;
                }
            }
        }
        return {};
    }

private:
    // The ID goes in after the fill, which would otherwise overwrite byte 0.
    void Randomize(Buffer& r, UCHAR id) {
        for (std::size_t i = 0; i < r.length; ++i) r.bytes[i] = static_cast<char>(rng_.Next());
        if (r.length) r.bytes[0] = static_cast<char>(id);
    }

    // Tries one type, ID and length: values first, then usage lists per page, then button sets.
    // `len` may be wrong for the type, so failing statuses are expected and a check on a result
    // first asks for success.
    std::string Reports(HIDP_REPORT_TYPE type, UCHAR id, ULONG len, const std::vector<HIDP_BUTTON_CAPS>& buttons,
                        const std::vector<HIDP_VALUE_CAPS>& values) {
        Buffer r(len);
        Randomize(r, id);
        hp::HidP_InitializeReportForID(type, id, pp_, r.bytes.get(), len);

        std::size_t count = 0;
        for (const auto& v : values) {
            // Handles 64 caps and stops at the 65th.
            if (++count > kMaxCapsPerType) break;
            // Adds 0 to 2 to the range's start, so a narrow range is also asked for a usage past
            // its end: 0x30 to 0x31 can give 0x32.
            const USAGE usage = v.IsRange ? static_cast<USAGE>(v.Range.UsageMin + rng_.Next() % 3) : v.NotRange.Usage;
            Randomize(r, id);
            // Serves two checks below: that the Get calls leave the report alone, and that writing
            // back the value read does too.
            std::vector<char> before = r.Copy();
            ULONG value = 0;
            LONG scaled = 0;
            NTSTATUS got = hp::HidP_GetUsageValue(type, v.UsagePage, 0, usage, &value, pp_, r.bytes.get(), len);
            hp::HidP_GetScaledUsageValue(type, v.UsagePage, v.LinkCollection, usage, &scaled, pp_, r.bytes.get(), len);
            // Bits rounded up to bytes: 3 fields of 12 bits are 36 bits, so 5 bytes.
            const std::size_t arrayBytes = (static_cast<std::size_t>(v.BitSize) * v.ReportCount + 7) / 8;
            for (std::size_t size : {arrayBytes, arrayBytes ? arrayBytes - 1 : 0, arrayBytes + 1}) {
                Buffer data(size);
                hp::HidP_GetUsageValueArray(type, v.UsagePage, 0, usage, data.bytes.get(), static_cast<USHORT>(size),
                                            pp_, r.bytes.get(), len);
            }
            if (!r.Same(before)) return "a Get routine changed the report";

            // A value that was read back must survive being written again.
            if (got == HIDP_STATUS_SUCCESS &&
                hp::HidP_SetUsageValue(type, v.UsagePage, 0, usage, value, pp_, r.bytes.get(), len) ==
                    HIDP_STATUS_SUCCESS &&
                !r.Same(before))
                return "setting the value just read changed the report";

            hp::HidP_SetUsageValue(type, v.UsagePage, 0, usage, rng_.Next(), pp_, r.bytes.get(), len);
            // Next() gives 0 to 2^24 - 1, so the difference runs from -8388608 to 8388607 and
            // covers both signs.
            hp::HidP_SetScaledUsageValue(type, v.UsagePage, 0, usage, static_cast<LONG>(rng_.Next()) - (1 << 23), pp_,
                                         r.bytes.get(), len);
            Buffer data(arrayBytes);
            for (std::size_t i = 0; i < arrayBytes; ++i) data.bytes[i] = static_cast<char>(rng_.Next());
            hp::HidP_SetUsageValueArray(type, v.UsagePage, 0, usage, data.bytes.get(), static_cast<USHORT>(arrayBytes),
                                        pp_, r.bytes.get(), len);
        }

        // Usage lists once per page: each call reads every button of the page.
        std::vector<USAGE> pages;
        for (const auto& b : buttons)
            if (std::find(pages.begin(), pages.end(), b.UsagePage) == pages.end()) pages.push_back(b.UsagePage);
        for (USAGE page : pages) {
            Randomize(r, id);
            std::vector<char> before = r.Copy();
            // Every array cap counts its report count here, so the length can
            // pass the bits of a report; the lists tried stay bounded.
            ULONG capacity = std::min<ULONG>(hp::HidP_MaxUsageListLength(type, page, pp_), kMaxReport * 8);
            for (ULONG room : {capacity, capacity ? capacity - 1 : 0, ULONG{1}}) {
                // The spare element keeps the list non-empty when `room` is 0.
                std::vector<USAGE> list(room + 1u);
                ULONG n = room;
                NTSTATUS s = hp::HidP_GetUsages(type, page, 0, list.data(), &n, pp_, r.bytes.get(), len);
                if (s == HIDP_STATUS_SUCCESS && n > room) return "GetUsages wrote more usages than it had room for";
            }
            if (!r.Same(before)) return "GetUsages changed the report";
        }
        count = 0;
        for (const auto& b : buttons) {
            if (++count > kMaxCapsPerType) break;
            // For a cap that is no range, the first two entries are the same usage, so the list
            // holds a duplicate.
            USAGE set[3] = {b.Range.UsageMin, b.IsRange ? b.Range.UsageMax : b.NotRange.Usage,
                            static_cast<USAGE>(rng_.Next())};
            ULONG n = 3;
            hp::HidP_SetUsages(type, b.UsagePage, 0, set, &n, pp_, r.bytes.get(), len);
            // Set again because SetUsages may have changed it; 2 leaves out the random usage.
            // Unlike the set above, which passes link 0, this names the cap's own collection.
            n = 2;
            hp::HidP_UnsetUsages(type, b.UsagePage, b.LinkCollection, set, &n, pp_, r.bytes.get(), len);
        }
        return {};
    }

    PHIDP_PREPARSED_DATA pp_;
    Rng rng_;
};

}  // namespace

std::string FuzzOne(const std::uint8_t* data, std::size_t size) {
    std::uint32_t seed = 2166136261u;
    // Folds in each byte by xor and multiply; the order of the bytes counts, and an empty input
    // keeps the start value.
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;

    std::vector<PHIDP_PREPARSED_DATA> collections;
    hp::ParseError error;
    NTSTATUS status = hp::ParseReportDescriptor(data, size, collections, &error);
    std::string broken;
    if (status == HIDP_STATUS_SUCCESS && collections.empty()) broken = "parse succeeded with no collection";
    if (status != HIDP_STATUS_SUCCESS && !collections.empty()) broken = "parse failed but returned collections";
    // An offset equal to `size` is allowed: it points just past the last byte, as for a descriptor
    // that ends too early.
    if (status != HIDP_STATUS_SUCCESS && error.offset > size) broken = "error offset past the descriptor";
    for (PHIDP_PREPARSED_DATA pp : collections) {
        if (broken.empty()) broken = Case(pp, seed).Run();
        // Outside the condition, so that collections skipped after a failure are freed as well.
        hp::FreePreparsedData(pp);
    }
    return broken;
}

}  // namespace hidport::fuzz
