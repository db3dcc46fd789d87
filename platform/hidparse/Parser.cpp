// Report descriptor parser: items -> caps, link collections and report
// lengths, one preparsed data block per top-level collection.
#include "hidparse/DescriptorItems.h"
#include "hidparse/HidParse.h"
#include "hidparse/Preparsed.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace hidport::hidparse {

namespace {

using namespace items;

// Limits that bound the work and memory a descriptor can cause.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;
constexpr std::size_t kMaxGlobalStackDepth = 32;
constexpr std::size_t kMaxLinkCollections = 1024;  // per top-level collection
constexpr std::size_t kMaxTopLevelCollections = 64;
constexpr std::size_t kMaxUsagesPerItem = 1024;          // usage entries before one main item
constexpr std::size_t kMaxCapsPerType = 4096;            // per top-level collection
constexpr std::uint64_t kMaxReportBits = 0xFFFFull * 8;  // a report length fits 16 bits
constexpr std::size_t kMaxPreparsedBytes = 4 * 1024 * 1024;
// The Linux kernel's limits: it refuses a report count above HID_MAX_USAGES.
// The usage descriptors a device model makes of the caps (one per button
// cap and single value, one per usage of a value range) are bounded for the
// whole descriptor, across its collections.
constexpr ULONG kMaxReportCount = 12288;
constexpr std::size_t kMaxUsageDescriptors = 65536;
constexpr ULONG kMaxDataIndices = 0xFFFF;
constexpr std::size_t kInlineCopyBytes = 128;

struct Globals {
    USAGE usagePage = 0;
    LONG logicalMin = 0, logicalMax = 0;
    ULONG logicalMaxData = 0;  // the Logical Maximum item's data, unsigned
    LONG physicalMin = 0, physicalMax = 0;
    ULONG unitExponent = 0, unit = 0;
    ULONG reportSize = 0, reportCount = 0;
    UCHAR reportId = 0;
};

struct UsageEntry {
    USAGE page, min, max;
    bool isRange;
    ULONG Count() const { return ULONG(max) - ULONG(min) + 1; }
};

struct Locals {
    bool haveMin = false, haveMax = false;
    USAGE minPage = 0, min = 0, max = 0;
    USHORT stringIndex = 0, stringMin = 0, stringMax = 0;
    bool haveStringRange = false;
    USHORT designatorIndex = 0, designatorMin = 0, designatorMax = 0;
    bool haveDesignatorRange = false;
    int delimiterDepth = 0;
    bool delimiterTaken = false;  // the first usage of an open delimiter set was kept
};

constexpr TypeCounts kNoCounts{};

// The top-level collection under construction, in the parser's arena; one
// for the whole parse, emptied after each collection so that the next one
// reuses its room. Its report IDs per type, in the order of first use, are
// in types[t].reportIds until Finish.
struct Building {
    explicit Building(Arena* arena)
        : types{TypeBuilder(arena), TypeBuilder(arena), TypeBuilder(arena)}, nodes(arena), openNodes(arena) {}
    // A collection is open.
    bool InCollection() const { return !openNodes.empty(); }
    void Clear() {
        usage = usagePage = 0;
        for (TypeBuilder& t : types) {
            static_cast<TypeCounts&>(t) = kNoCounts;
            ForEachTable(t, t, [](auto& v, auto&) { v.clear(); });
        }
        nodes.clear();
        openNodes.clear();
    }
    USAGE usage = 0;
    USAGE usagePage = 0;
    std::array<TypeBuilder, 3> types;
    ArenaVector<HIDP_LINK_COLLECTION_NODE> nodes;
    ArenaVector<USHORT> openNodes;  // the nesting, innermost last
};

// A preparsed data block: a Preparsed constructed at the start of its
// storage, then its arrays.
struct BlockDelete {
    void operator()(Preparsed* p) const {
        p->~Preparsed();
        ::operator delete(p);
    }
};
using Block = std::unique_ptr<Preparsed, BlockDelete>;

// The bytes of a finished collection packed into one block: the header,
// then each array at its alignment.
std::size_t PackedSize(const Building& b) {
    std::size_t size = sizeof(Preparsed);
    auto room = [&size](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        size = (size + alignof(T) - 1) / alignof(T) * alignof(T) + v.size() * sizeof(T);
    };
    for (const TypeBuilder& t : b.types) ForEachTable(t, t, [&](const auto& v, const auto&) { room(v); });
    room(b.nodes);
    return size;
}

// Copies n bytes: a short run word by word, in line, where a call of the
// library's copy would cost more than the copy (most of a block's arrays
// are a few dozen bytes).
void CopyBytes(unsigned char* to, const unsigned char* from, std::size_t n) {
    if (n > kInlineCopyBytes) {
        std::memcpy(to, from, n);
        return;
    }
    std::size_t i = 0;
    for (; i + sizeof(std::size_t) <= n; i += sizeof(std::size_t)) {
        std::size_t word;
        std::memcpy(&word, from + i, sizeof word);
        std::memcpy(to + i, &word, sizeof word);
    }
    for (; i < n; ++i) to[i] = from[i];
}

// Packs a finished collection into one block of PackedSize(b) bytes.
Block Pack(const Building& b, std::size_t size) {
    // The header is constructed at the start; the arrays after it are
    // trivially copyable objects written in place.
    Block block(new (::operator new(size)) Preparsed);
    auto* at = reinterpret_cast<unsigned char*>(block.get()) + sizeof(Preparsed);
    auto place = [&at](auto& span, const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        static_assert(std::is_trivially_copyable_v<T>);
        at = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(at) + alignof(T) - 1) / alignof(T) *
                                              alignof(T));
        CopyBytes(at, reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(T));
        span.ptr = v.empty() ? nullptr : reinterpret_cast<const T*>(at);
        span.count = static_cast<std::uint32_t>(v.size());
        at += v.size() * sizeof(T);
    };
    Preparsed& p = *block;
    p.usage = b.usage;
    p.usagePage = b.usagePage;
    for (int t = 0; t < 3; ++t) {
        static_cast<TypeCounts&>(p.types[t]) = b.types[t];
        ForEachTable(p.types[t], b.types[t], place);
    }
    place(p.nodes, b.nodes);
    return block;
}

class Parser {
public:
    Parser(const unsigned char* descriptor, std::size_t length, ParseError* error, std::vector<ReportLength>* lengths)
        : descriptor_(descriptor),
          length_(length),
          error_(error),
          lengths_(lengths),
          lengthsBefore_(lengths ? lengths->size() : 0) {}

    NTSTATUS Run(std::vector<PHIDP_PREPARSED_DATA>& out);

private:
    NTSTATUS Fail(std::size_t offset, const char* reason) {
        if (lengths_) lengths_->resize(lengthsBefore_);
        if (error_) {
            error_->status = HIDP_STATUS_INTERNAL_ERROR;
            error_->offset = offset;
            error_->reason = reason;
        }
        return HIDP_STATUS_INTERNAL_ERROR;
    }
    const char* Main(std::uint8_t tag, ULONG data);
    const char* Global(std::uint8_t tag, ULONG data, LONG sdata);
    const char* Local(std::uint8_t tag, ULONG data, std::uint32_t size);
    const char* Field(int type, ULONG data);
    const char* OpenCollection(ULONG data);
    const char* CloseCollection();
    const char* Finish();
    void AddUsage(const UsageEntry& entry);

    const unsigned char* descriptor_;
    std::size_t length_;
    ParseError* error_;
    std::vector<ReportLength>* lengths_;  // the caller's, when asked for
    std::size_t lengthsBefore_;           // its size before the parse
    Globals globals_;
    // What the parse builds lives in this arena, its first 8 KB on the
    // stack (tables above 2 KB on the heap); the finished blocks are
    // allocated one by one.
    alignas(std::max_align_t) unsigned char scratch_[8192];
    Arena arena_{scratch_, sizeof scratch_};
    ArenaVector<Globals> pushedGlobals_{&arena_};
    Locals locals_;
    ArenaVector<UsageEntry> usages_{&arena_};  // the local usages before the next main item
    Building building_{&arena_};
    ArenaVector<Block> finished_{&arena_};
    std::size_t usageDescriptors_ = 0;  // so far, over every collection (kMaxUsageDescriptors)
    // Bits used so far in the open collection per report type and report ID,
    // byte 0 included, for the reports marked in used_; the others are not
    // set (a parse does not clear 3 KB first). Finish clears the marks.
    std::array<std::array<std::uint32_t, 256>, 3> bits_;
    std::array<std::bitset<256>, 3> used_{};
    // What the caps of a main item share. Field sets every member of it that
    // depends on the item; the others keep their defaults, so that it need
    // not be built anew for each item.
    Cap proto_;
};

NTSTATUS Parser::Run(std::vector<PHIDP_PREPARSED_DATA>& out) {
    if (descriptor_ == nullptr || length_ == 0) return Fail(0, "empty descriptor");
    if (length_ > kMaxDescriptorBytes) return Fail(0, "descriptor longer than the limit");
    const unsigned char* const end = descriptor_ + length_;
    Item item;
    for (const unsigned char* at = descriptor_; at != end;) {
        const unsigned char* next = FetchItem(at, end, item);
        const std::size_t pos = static_cast<std::size_t>(at - descriptor_);
        if (next == nullptr) return Fail(pos, item.IsLong() ? "truncated long item" : "truncated item");
        at = next;
        // Long items carry no meaning the parser uses: skipped whole.
        if (item.IsLong()) continue;
        const char* problem = nullptr;
        switch (item.ItemType()) {
            case kMain: problem = Main(item.Tag(), item.value); break;
            case kGlobal: problem = Global(item.Tag(), item.value, item.signedValue); break;
            case kLocal: problem = Local(item.Tag(), item.value, item.size); break;
            case kReserved: break;
        }
        if (problem) return Fail(pos, problem);
    }
    if (building_.InCollection()) return Fail(length_, "collection not closed");
    if (finished_.empty()) return Fail(length_, "no top-level collection");
    // Room first, so that handing the blocks over cannot fail half way.
    out.reserve(out.size() + finished_.size());
    for (auto& p : finished_) out.push_back(reinterpret_cast<PHIDP_PREPARSED_DATA>(p.release()));
    return HIDP_STATUS_SUCCESS;
}

const char* Parser::Main(std::uint8_t tag, ULONG data) {
    const char* problem = nullptr;
    switch (tag) {
        case kInput: problem = Field(HidP_Input, data); break;
        case kOutput: problem = Field(HidP_Output, data); break;
        case kFeature: problem = Field(HidP_Feature, data); break;
        case kCollection: problem = OpenCollection(data); break;
        case kEndCollection: problem = CloseCollection(); break;
        default: problem = "unknown main item";
    }
    if (locals_.delimiterDepth != 0 && !problem) problem = "delimiter open at a main item";
    locals_ = Locals{};
    usages_.clear();
    return problem;
}

const char* Parser::Global(std::uint8_t tag, ULONG data, LONG sdata) {
    switch (tag) {
        case kUsagePage: globals_.usagePage = static_cast<USAGE>(data); break;
        case kLogicalMin: globals_.logicalMin = sdata; break;
        case kLogicalMax:
            globals_.logicalMax = sdata;
            globals_.logicalMaxData = data;
            break;
        case kPhysicalMin: globals_.physicalMin = sdata; break;
        case kPhysicalMax: globals_.physicalMax = sdata; break;
        case kUnitExponent: globals_.unitExponent = data; break;
        case kUnit: globals_.unit = data; break;
        case kReportSize: globals_.reportSize = data; break;
        case kReportCount:
            if (data > kMaxReportCount) return "report count above 12288";
            globals_.reportCount = data;
            break;
        case kReportId:
            if (data == 0) return "report ID 0";
            if (data > 255) return "report ID above 255";
            globals_.reportId = static_cast<UCHAR>(data);
            break;
        case kPush:
            if (pushedGlobals_.size() >= kMaxGlobalStackDepth) return "push stack too deep";
            pushedGlobals_.push_back(globals_);
            break;
        case kPop:
            if (pushedGlobals_.empty()) return "pop without push";
            globals_ = pushedGlobals_.back();
            pushedGlobals_.pop_back();
            break;
        default: break;  // reserved tags carry nothing the parser uses
    }
    return nullptr;
}

void Parser::AddUsage(const UsageEntry& entry) {
    // In a delimiter set only the first usage names the field; the others are
    // alternatives of it.
    if (locals_.delimiterDepth > 0) {
        if (locals_.delimiterTaken) return;
        locals_.delimiterTaken = true;
    }
    usages_.push_back(entry);
}

const char* Parser::Local(std::uint8_t tag, ULONG data, std::uint32_t size) {
    // A 4-byte usage carries its page in the high 16 bits.
    const USAGE page = size == 4 ? static_cast<USAGE>(data >> 16) : globals_.usagePage;
    const USAGE usage = static_cast<USAGE>(data);
    switch (tag) {
        case kUsage:
            if (usages_.size() >= kMaxUsagesPerItem) return "too many usages";
            AddUsage({page, usage, usage, false});
            break;
        case kUsageMin:
            locals_.haveMin = true;
            locals_.min = usage;
            locals_.minPage = page;
            break;
        case kUsageMax:
            locals_.haveMax = true;
            locals_.max = usage;
            break;
        case kDesignatorIndex: locals_.designatorIndex = static_cast<USHORT>(data); break;
        case kDesignatorMin:
            locals_.designatorMin = static_cast<USHORT>(data);
            locals_.haveDesignatorRange = true;
            break;
        case kDesignatorMax:
            locals_.designatorMax = static_cast<USHORT>(data);
            locals_.haveDesignatorRange = true;
            break;
        case kStringIndex: locals_.stringIndex = static_cast<USHORT>(data); break;
        case kStringMin:
            locals_.stringMin = static_cast<USHORT>(data);
            locals_.haveStringRange = true;
            break;
        case kStringMax:
            locals_.stringMax = static_cast<USHORT>(data);
            locals_.haveStringRange = true;
            break;
        case kDelimiter:
            if (data == 1) {
                if (locals_.delimiterDepth != 0) return "nested delimiter";
                locals_.delimiterDepth = 1;
                locals_.delimiterTaken = false;
            } else if (data == 0) {
                if (locals_.delimiterDepth == 0) return "delimiter closed without open";
                locals_.delimiterDepth = 0;
            } else {
                return "bad delimiter";
            }
            break;
        default: break;
    }
    if (locals_.haveMin && locals_.haveMax) {
        if (locals_.min > locals_.max) return "usage minimum above maximum";
        if (usages_.size() >= kMaxUsagesPerItem) return "too many usages";
        AddUsage({locals_.minPage, locals_.min, locals_.max, true});
        locals_.haveMin = locals_.haveMax = false;
    }
    return nullptr;
}

const char* Parser::OpenCollection(ULONG data) {
    if (!building_.InCollection() && finished_.size() >= kMaxTopLevelCollections)
        return "too many top-level collections";
    auto& nodes = building_.nodes;
    if (nodes.size() >= kMaxLinkCollections) return "too many collections";
    if (building_.openNodes.size() >= kMaxCollectionDepth) return "collections nested too deep";
    HIDP_LINK_COLLECTION_NODE node{};
    if (!usages_.empty()) {
        node.LinkUsage = usages_.front().min;
        node.LinkUsagePage = usages_.front().page;
    } else {
        node.LinkUsagePage = globals_.usagePage;
    }
    node.CollectionType = data & 0xFF;
    const auto index = static_cast<USHORT>(nodes.size());
    if (!building_.openNodes.empty()) {
        // The newest child comes first; siblings chain back to older ones.
        auto& parent = nodes[building_.openNodes.back()];
        node.Parent = building_.openNodes.back();
        node.NextSibling = parent.FirstChild;
        parent.FirstChild = index;
        ++parent.NumberOfChildren;
    } else {
        building_.usage = node.LinkUsage;
        building_.usagePage = node.LinkUsagePage;
    }
    nodes.push_back(node);
    building_.openNodes.push_back(index);
    return nullptr;
}

const char* Parser::CloseCollection() {
    if (!building_.InCollection()) return "end collection without collection";
    building_.openNodes.pop_back();
    if (building_.openNodes.empty()) return Finish();
    return nullptr;
}

const char* Parser::Field(int type, ULONG data) {
    if (!building_.InCollection()) return "main item outside a collection";
    const UCHAR id = globals_.reportId;
    std::uint32_t& bits = bits_[type][id];
    if (!used_[type].test(id)) {
        building_.types[type].reportIds.push_back(id);
        used_[type].set(id);
        bits = 8;  // byte 0, the report ID
    }
    const std::uint64_t total = std::uint64_t(globals_.reportSize) * globals_.reportCount;
    if (bits + total > kMaxReportBits) return "report longer than the limit";
    const ULONG start = bits;
    bits = static_cast<std::uint32_t>(bits + total);
    if (locals_.haveMin || locals_.haveMax) {
        // A lone minimum or maximum names one usage.
        if (usages_.size() >= kMaxUsagesPerItem) return "too many usages";
        const USAGE u = locals_.haveMin ? locals_.min : locals_.max;
        AddUsage({locals_.haveMin ? locals_.minPage : globals_.usagePage, u, u, false});
    }
    // Padding, which only moves the bit position: a field with no usage, a
    // constant array, or a constant field whose usages are all 0.
    const bool constant = (data & 0x01) != 0;
    const bool array = (data & 0x02) == 0;
    const bool unnamed =
        std::all_of(usages_.begin(), usages_.end(), [](const UsageEntry& u) { return !u.isRange && u.min == 0; });
    if (usages_.empty() || (constant && (array || unnamed))) return nullptr;

    auto& caps = building_.types[type].caps;
    if (caps.size() + usages_.size() > kMaxCapsPerType) return "too many fields";
    if (globals_.reportSize > 0xFFFF || globals_.reportCount > 0xFFFF) return "report size or count too large";

    Cap& proto = proto_;
    const auto& node = building_.nodes[building_.openNodes.back()];
    proto.linkCollection = building_.openNodes.back();
    proto.linkUsage = node.LinkUsage;
    proto.linkUsagePage = node.LinkUsagePage;
    proto.reportId = id;
    proto.bitField = static_cast<USHORT>(data & 0x1FF);
    proto.isArray = array;
    proto.isButton = proto.isArray || globals_.reportSize == 1;
    proto.isAbsolute = (data & 0x04) == 0;
    proto.hasNull = (data & 0x40) != 0;
    proto.bitSize = static_cast<USHORT>(globals_.reportSize);
    proto.unitsExp = globals_.unitExponent;
    proto.units = globals_.unit;
    proto.logicalMin = globals_.logicalMin;
    proto.logicalMax = globals_.logicalMax;
    proto.logicalMaxData = globals_.logicalMaxData;
    proto.physicalMin = globals_.physicalMin;
    proto.physicalMax = globals_.physicalMax;
    proto.isStringRange = locals_.haveStringRange;
    proto.stringMin = locals_.haveStringRange ? locals_.stringMin : locals_.stringIndex;
    proto.stringMax = locals_.haveStringRange ? locals_.stringMax : 0;
    proto.isDesignatorRange = locals_.haveDesignatorRange;
    proto.designatorMin = locals_.haveDesignatorRange ? locals_.designatorMin : locals_.designatorIndex;
    proto.designatorMax = locals_.haveDesignatorRange ? locals_.designatorMax : 0;

    // A variable field names no more usages than its report count: the
    // usages past it are dropped.
    std::size_t n = usages_.size();
    if (!array) {
        ULONG covered = 0;
        std::size_t k = 0;
        while (k < n && covered < globals_.reportCount) covered += usages_[k++].Count();
        n = k;
    }
    // The caps in usage order; the list takes them in reverse.
    const auto first = static_cast<USHORT>(caps.size());
    // Room for the caps of a common collection at once, so that they are not
    // copied while the list grows; then one copy of the shared part each (a
    // fill would copy it once more first).
    if (caps.capacity() == 0) caps.reserve(8);
    for (std::size_t k = 0; k < n; ++k) caps.push_back(proto);
    ULONG consumed = 0;  // variable fields: report count used by earlier usages
    ULONG selector = 1;  // arrays: the selector value of the next usage
    for (std::size_t k = 0; k < n; ++k) {
        const UsageEntry& u = usages_[k];
        Cap& c = caps[first + (n - 1 - k)];
        c.usagePage = u.page;
        c.usageMin = u.min;
        c.usageMax = u.max;
        c.isRange = u.isRange;
        c.arrayFirst = first;
        c.arrayCaps = static_cast<USHORT>(n);
        if (array) {
            c.bitOffset = start;
            c.reportCount = static_cast<USHORT>(globals_.reportCount);
            c.arrayBase = selector;
            c.isMultipleItemsForArray = k > 0;
            selector += u.Count();
        } else {
            ULONG count = u.Count();
            if (k + 1 == n) count = globals_.reportCount - consumed;
            // A value range keeps only the usages its fields take.
            if (!proto.isButton && u.isRange && count < u.Count()) c.usageMax = static_cast<USAGE>(u.min + count - 1);
            c.bitOffset = static_cast<ULONG>(start + std::uint64_t(consumed) * globals_.reportSize);
            c.reportCount = static_cast<USHORT>(std::min<ULONG>(count, 0xFFFF));
            consumed += count;
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Cap& c = caps[first + k];
        usageDescriptors_ += c.isRange && !c.isButton ? ULONG(c.usageMax) - c.usageMin + 1 : 1;
    }
    if (usageDescriptors_ > kMaxUsageDescriptors) return "too large: more than 65536 usages in the descriptor";
    return nullptr;
}

bool AssignDataIndices(Cap& c, ULONG& next) {
    const ULONG count = c.isRange ? ULONG(c.usageMax) - c.usageMin + 1 : 1;
    if (next + count > kMaxDataIndices + 1) return false;
    c.dataIndexMin = static_cast<USHORT>(next);
    c.dataIndexMax = static_cast<USHORT>(next + count - 1);
    next += count;
    return true;
}

const char* Parser::Finish() {
    for (int t = 0; t < 3; ++t) {
        TypeBuilder& td = building_.types[t];
        std::uint32_t maxBits = 0;
        for (UCHAR id : td.reportIds) {
            maxBits = std::max(maxBits, bits_[t][id]);
            if (lengths_)
                lengths_->push_back({static_cast<HIDP_REPORT_TYPE>(t), id, static_cast<USHORT>((bits_[t][id] + 7) / 8),
                                     static_cast<USHORT>(finished_.size())});
        }
        used_[t].reset();
        std::sort(td.reportIds.begin(), td.reportIds.end());
        td.reportByteLength = static_cast<USHORT>(td.reportIds.empty() ? 0 : (maxBits + 7) / 8);
        // Data indices follow the list, except that the caps of one array
        // take theirs in usage order (the reverse of the list).
        ULONG next = 0;
        for (std::size_t i = 0; i < td.caps.size(); ++i) {
            Cap& c = td.caps[i];
            if (c.isArray && c.arrayFirst == i) {
                for (std::size_t k = i + c.arrayCaps; k-- > i;)
                    if (!AssignDataIndices(td.caps[k], next)) return "too many data indices";
            } else if (!c.isArray) {
                if (!AssignDataIndices(c, next)) return "too many data indices";
            }
            if (c.isButton)
                ++td.buttonCaps;
            else
                ++td.valueCaps;
        }
        td.dataIndices = static_cast<USHORT>(std::min<ULONG>(next, 0xFFFF));
        BuildIndex(td);
    }
    const std::size_t size = PackedSize(building_);
    if (size > kMaxPreparsedBytes) return "preparsed data larger than the limit";
    finished_.push_back(Pack(building_, size));
    building_.Clear();
    return nullptr;
}

}  // namespace

NTSTATUS ParseReportDescriptor(const unsigned char* descriptor, std::size_t length,
                               std::vector<PHIDP_PREPARSED_DATA>& collections, ParseError* error,
                               std::vector<ReportLength>* lengths) {
    if (error) *error = ParseError{};
    Parser parser(descriptor, length, error, lengths);
    return parser.Run(collections);
}

void FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    auto* p = const_cast<Preparsed*>(FromHandle(preparsedData));
    if (!p) return;
    p->magic = 0;  // a stale copy of the handle no longer looks valid
    BlockDelete()(p);
}

std::vector<UCHAR> ReportIds(PHIDP_PREPARSED_DATA preparsedData, HIDP_REPORT_TYPE reportType) {
    const Preparsed* p = FromHandle(preparsedData);
    if (!p || reportType < HidP_Input || reportType > HidP_Feature) return {};
    const auto& ids = p->types[reportType].reportIds;
    return std::vector<UCHAR>(ids.begin(), ids.end());
}

}  // namespace hidport::hidparse
