// The one source of the tool that reaches past the public interface: the
// parser for its verdict on a descriptor and for decoding reports without a
// device, the platform's open call for the reason a device cannot be opened,
// and (on Linux) the library's reader of uevent files.
#include "Internals.h"

#include "Platform.h"
#include "hid/FieldRules.h"
#include "hidparse/HidParse.h"
#ifdef __linux__
#include "linux/Uevent.h"
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

namespace hidport::tool {
namespace {

// The parser's calls are named hidparse:: here, since on Windows the global
// names are the platform's HID class library, which knows nothing of our
// preparsed data.
namespace hp = hidport::hidparse;

// One input report in a collection's length, its fields read as
// HidDevice::Report reads them.
class ParsedReport : public ReportFields {
public:
    ParsedReport(PHIDP_PREPARSED_DATA data, const std::vector<const Usage*>& list,
                 const std::map<USHORT, ULONG>& listCapacity)
        : preparsed(data), usages(list), capacities(listCapacity) {}

    // The report `wire` in the collection's input length `length`.
    void Load(const Bytes& wire, bool numbered, std::size_t length) {
        bytes.assign(length, 0);
        // The library's byte 0 is the report ID, which an unnumbered wire lacks.
        const std::size_t at = numbered ? 0 : 1;
        if (at < bytes.size())
            std::copy_n(wire.begin(), std::min(wire.size(), bytes.size() - at), bytes.begin() + static_cast<long>(at));
    }

    unsigned ReportId() const override { return bytes.empty() ? 0 : bytes[0]; }
    void GetUsageList(std::vector<const Usage*>& list) const override {
        list.insert(list.end(), usages.begin(), usages.end());
    }
    bool GetValue(const Usage* u, unsigned long& value) const override {
        ULONG v = 0;
        if (hp::HidP_GetUsageValue(HidP_Input, u->UsagePage(), 0, u->GetUsage(), &v, preparsed, Buffer(), Length()) !=
            HIDP_STATUS_SUCCESS)
            return false;
        value = v;
        return true;
    }
    // The field's bits sign-extended when its logical minimum is negative.
    bool GetSignedValue(const Usage* u, long& value) const override {
        unsigned long raw = 0;
        if (!GetValue(u, raw)) return false;
        value = detail::SignedFieldValue(raw, u->BitSize(), u->LogicalMin());
        return true;
    }
    bool GetScaledValue(const Usage* u, long& value) const override {
        LONG v = 0;
        if (hp::HidP_GetScaledUsageValue(HidP_Input, u->UsagePage(), 0, u->GetUsage(), &v, preparsed, Buffer(),
                                         Length()) != HIDP_STATUS_SUCCESS)
            return false;
        value = v;
        return true;
    }
    bool GetValueArray(const Usage* u, void* data, unsigned short& size) const override {
        const unsigned short n = u->DataSize();
        std::vector<char> array(std::max<unsigned short>(n, 1));
        if (hp::HidP_GetUsageValueArray(HidP_Input, u->UsagePage(), 0, u->GetUsage(), array.data(), n, preparsed,
                                        Buffer(), Length()) != HIDP_STATUS_SUCCESS)
            return false;
        size = std::min(size, n);
        if (size != 0) std::memcpy(data, array.data(), size);
        return true;
    }
    // The capacity HidDevice gives the list: the most usages of the page that
    // can be on at once in any report type, bounded by the report's bits (as
    // Usage's NumUsages, which on Windows asks the platform's library).
    bool GetUsages(const Usage* u, std::vector<unsigned short>& numbers) const override {
        const auto found = capacities.find(u->UsagePage());
        const ULONG capacity = found == capacities.end() ? 0 : found->second;
        thread_local std::vector<USAGE> on;
        on.resize(std::max<ULONG>(capacity, 1));
        ULONG count = capacity;
        if (hp::HidP_GetUsages(HidP_Input, u->UsagePage(), 0, on.data(), &count, preparsed, Buffer(), Length()) !=
            HIDP_STATUS_SUCCESS)
            return false;
        numbers.insert(numbers.end(), on.begin(), on.begin() + std::min(count, capacity));
        return true;
    }

private:
    PCHAR Buffer() const { return reinterpret_cast<PCHAR>(const_cast<std::uint8_t*>(bytes.data())); }
    ULONG Length() const { return static_cast<ULONG>(bytes.size()); }

    PHIDP_PREPARSED_DATA preparsed;
    const std::vector<const Usage*>& usages;
    const std::map<USHORT, ULONG>& capacities;  // of the usage lists, by page
    Bytes bytes;
};

// A usage as HidDevice makes it of the parser's caps, with its field's
// place and its rank in descriptor order (main item, usage of the item, and
// for a value range the usage within the range).
struct ParsedField {
    using Key = std::tuple<bool, USAGE, USAGE, USAGE, unsigned, USHORT>;
    Key key;  // IsButton, page, first usage, a button's last usage, report ID, link collection
    std::tuple<USHORT, USHORT, unsigned> rank;
    FieldPlace place;
};

ParsedField::Key KeyOf(const Usage& u) {
    return {u.IsButton(), u.UsagePage(),     u.UsageMin(), u.IsButton() ? u.UsageMax() : u.UsageMin(),
            u.ReportId(), u.LinkCollection()};
}

// The usages of report type `type` in the order HidDevice lists them
// (detail::MakeDescriptors: each button cap, then each value cap, a value
// range one usage each); empty when the caps and the places disagree.
std::vector<ParsedField> ParsedFields(PHIDP_PREPARSED_DATA data, HIDP_REPORT_TYPE type) {
    HIDP_CAPS caps{};
    if (hp::HidP_GetCaps(data, &caps) != HIDP_STATUS_SUCCESS) return {};
    const USHORT buttonCount = type == HidP_Input    ? caps.NumberInputButtonCaps
                               : type == HidP_Output ? caps.NumberOutputButtonCaps
                                                     : caps.NumberFeatureButtonCaps;
    const USHORT valueCount = type == HidP_Input    ? caps.NumberInputValueCaps
                              : type == HidP_Output ? caps.NumberOutputValueCaps
                                                    : caps.NumberFeatureValueCaps;
    std::vector<HIDP_BUTTON_CAPS> buttons(std::max<USHORT>(buttonCount, 1));
    std::vector<HIDP_VALUE_CAPS> values(std::max<USHORT>(valueCount, 1));
    USHORT buttonsFilled = buttonCount, valuesFilled = valueCount;
    if (buttonCount != 0) hp::HidP_GetSpecificButtonCaps(type, 0, 0, 0, buttons.data(), &buttonsFilled, data);
    if (valueCount != 0) hp::HidP_GetSpecificValueCaps(type, 0, 0, 0, values.data(), &valuesFilled, data);
    const std::vector<hp::FieldPlace> buttonPlaces = hp::FieldPlaces(data, type, true);
    const std::vector<hp::FieldPlace> valuePlaces = hp::FieldPlaces(data, type, false);
    if (buttonsFilled != buttonCount || valuesFilled != valueCount || buttonPlaces.size() != buttonCount ||
        valuePlaces.size() != valueCount)
        return {};
    std::vector<ParsedField> fields;
    auto add = [&fields](bool button, USAGE page, USAGE first, USAGE last, UCHAR reportId, USHORT link,
                         const hp::FieldPlace& at, unsigned within, unsigned bitOffset) {
        fields.push_back({{button, page, first, last, reportId, link},
                          {at.mainItem, at.usageIndex, within},
                          {bitOffset, static_cast<unsigned>(at.reportCount), at.reportSize}});
    };
    for (USHORT i = 0; i < buttonCount; ++i) {
        const HIDP_BUTTON_CAPS& b = buttons[i];
        const USAGE last = b.IsRange ? b.Range.UsageMax : b.Range.UsageMin;
        add(true, b.UsagePage, b.Range.UsageMin, last, b.ReportID, b.LinkCollection, buttonPlaces[i], 0,
            buttonPlaces[i].bitOffset);
    }
    for (USHORT i = 0; i < valueCount; ++i) {
        const HIDP_VALUE_CAPS& v = values[i];
        const hp::FieldPlace& at = valuePlaces[i];
        if (!v.IsRange) {
            add(false, v.UsagePage, v.Range.UsageMin, v.Range.UsageMin, v.ReportID, v.LinkCollection, at, 0,
                at.bitOffset);
            continue;
        }
        // A range's usages take one value each, in turn.
        for (unsigned u = v.Range.UsageMin; u <= v.Range.UsageMax; ++u) {
            const unsigned k = u - v.Range.UsageMin;
            add(false, v.UsagePage, static_cast<USAGE>(u), static_cast<USAGE>(u), v.ReportID, v.LinkCollection, at, k,
                at.bitOffset + k * at.reportSize);
        }
    }
    return fields;
}

// Pairs each usage of `list` with the first field of `fields` not yet taken
// that has its key; false when a usage has none, or fields are left over.
bool Pair(const std::vector<ParsedField>& fields, const std::vector<const Usage*>& list,
          std::vector<const ParsedField*>& paired) {
    if (fields.size() != list.size()) return false;
    std::map<ParsedField::Key, std::vector<const ParsedField*>> byKey;
    for (const ParsedField& f : fields) byKey[f.key].push_back(&f);
    std::map<ParsedField::Key, std::size_t> taken;
    paired.clear();
    for (const Usage* u : list) {
        const ParsedField::Key key = KeyOf(*u);
        const auto found = byKey.find(key);
        std::size_t& next = taken[key];
        if (found == byKey.end() || next == found->second.size()) return false;
        paired.push_back(found->second[next++]);
    }
    return true;
}

// Sorts `list` into descriptor order by its pairing; fields the parser
// places alike (aliases of one usage) keep their order in the list.
void SortByRank(std::vector<const Usage*>& list, const std::vector<const ParsedField*>& paired) {
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&paired](std::size_t a, std::size_t b) {
        return std::tie(paired[a]->rank, a) < std::tie(paired[b]->rank, b);
    });
    std::vector<const Usage*> sorted;
    sorted.reserve(list.size());
    for (std::size_t i : order) sorted.push_back(list[i]);
    list.swap(sorted);
}

}  // namespace

FieldLayout::FieldLayout(const HidDevice& device)
    : FieldLayout(device.ReportDescriptor(), [&device] {
          std::array<std::vector<const Usage*>, 3> deviceLists;
          for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature})
              device.GetUsageList(type, deviceLists[type]);
          return deviceLists;
      }()) {}

namespace {

// The parse of the descriptor laid out last, kept for the next layout of the
// same descriptor: each collection of a node is laid out by the node's whole
// descriptor.
class LastParse {
public:
    ~LastParse() { Free(); }
    // The collections of `descriptor`; null when the parser refuses it.
    const std::vector<PHIDP_PREPARSED_DATA>* Of(const Bytes& descriptor) {
        if (!parsed || descriptor != bytes) {
            Free();
            bytes = descriptor;
            accepted = hp::ParseReportDescriptor(bytes.data(), bytes.size(), collections) == HIDP_STATUS_SUCCESS;
            parsed = true;
        }
        return accepted ? &collections : nullptr;
    }

private:
    void Free() {
        for (PHIDP_PREPARSED_DATA data : collections) hp::FreePreparsedData(data);
        collections.clear();
        parsed = false;
    }
    Bytes bytes;
    bool parsed = false, accepted = false;
    std::vector<PHIDP_PREPARSED_DATA> collections;
};

// Whether `lists` can be the usage lists of `data`: as many button usages
// as button caps per type, and no fewer value usages than value caps (a
// value range gives one a usage). It spares pairing a collection that is
// plainly another.
bool CountsFit(PHIDP_PREPARSED_DATA data, const std::array<std::vector<const Usage*>, 3>& lists) {
    HIDP_CAPS caps{};
    if (hp::HidP_GetCaps(data, &caps) != HIDP_STATUS_SUCCESS) return false;
    const USHORT buttonCaps[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps,
                                  caps.NumberFeatureButtonCaps};
    const USHORT valueCaps[3] = {caps.NumberInputValueCaps, caps.NumberOutputValueCaps, caps.NumberFeatureValueCaps};
    for (int t = 0; t < 3; ++t) {
        const auto buttons = static_cast<std::size_t>(
            std::count_if(lists[t].begin(), lists[t].end(), [](const Usage* u) { return u->IsButton(); }));
        if (buttons != buttonCaps[t] || lists[t].size() - buttons < valueCaps[t]) return false;
    }
    return true;
}

}  // namespace

FieldLayout::FieldLayout(const Bytes& descriptor, std::array<std::vector<const Usage*>, 3> usageLists)
    : lists(std::move(usageLists)) {
    if (descriptor.empty()) return;
    thread_local LastParse last;
    const std::vector<PHIDP_PREPARSED_DATA>* parsed = last.Of(descriptor);
    if (parsed == nullptr) return;
    for (PHIDP_PREPARSED_DATA data : *parsed) {
        if (!CountsFit(data, lists)) continue;
        std::array<std::vector<ParsedField>, 3> fields;
        std::array<std::vector<const ParsedField*>, 3> paired;
        bool all = true;
        for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
            fields[type] = ParsedFields(data, type);
            if (!(all = Pair(fields[type], lists[type], paired[type]))) break;
        }
        if (!all) continue;
        for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
            for (std::size_t i = 0; i < lists[type].size(); ++i) places[lists[type][i]] = paired[type][i]->place;
            SortByRank(lists[type], paired[type]);
        }
        return;
    }
}

const FieldPlace* FieldLayout::Place(const Usage* u) const {
    const auto found = places.find(u);
    return found == places.end() ? nullptr : &found->second;
}

struct ParsedDescriptor::State {
    struct Collection {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        std::vector<std::unique_ptr<Usage>> owned;
        std::vector<const Usage*> inputs;
        ULONG inputLength = 0;
        // The capacity HidDevice gives a page's usage list: the most usages of
        // the page that can be on at once in any report type, bounded by the
        // report's bits (as Usage's NumUsages, which on Windows asks the
        // platform's library).
        std::map<USHORT, ULONG> capacities;
        std::unique_ptr<ParsedReport> reused;  // Input's
    };
    std::vector<Collection> collections;
    ~State() {
        for (Collection& c : collections) hp::FreePreparsedData(c.preparsed);
    }
};

// The input list as HidDevice builds it: every button entry, then every
// value entry with its ranges expanded one usage each.
ParsedDescriptor::ParsedDescriptor(const Bytes& descriptor) : state(std::make_unique<State>()) {
    std::vector<PHIDP_PREPARSED_DATA> parsed;
    if (hp::ParseReportDescriptor(descriptor.data(), descriptor.size(), parsed) != HIDP_STATUS_SUCCESS)
        throw std::runtime_error("the parser refuses the report descriptor");
    for (PHIDP_PREPARSED_DATA data : parsed) {
        state->collections.emplace_back();
        State::Collection& c = state->collections.back();
        c.preparsed = data;
        HIDP_CAPS caps{};
        hp::HidP_GetCaps(data, &caps);
        c.inputLength = caps.InputReportByteLength;
        USHORT buttonCount = caps.NumberInputButtonCaps, valueCount = caps.NumberInputValueCaps;
        std::vector<HIDP_BUTTON_CAPS> buttons(std::max<USHORT>(buttonCount, 1));
        std::vector<HIDP_VALUE_CAPS> values(std::max<USHORT>(valueCount, 1));
        hp::HidP_GetSpecificButtonCaps(HidP_Input, 0, 0, 0, buttons.data(), &buttonCount, data);
        hp::HidP_GetSpecificValueCaps(HidP_Input, 0, 0, 0, values.data(), &valueCount, data);
        auto append = [&c](std::unique_ptr<Usage> u) {
            c.inputs.push_back(u.get());
            c.owned.push_back(std::move(u));
        };
        // No preparsed data for Usage: on Windows it would ask the platform's
        // library; GetUsages above finds the list's capacity itself.
        detail::MakeDescriptors(buttons.data(), buttonCount, values.data(), valueCount, nullptr, append);
        std::vector<const ParsedField*> paired;
        const std::vector<ParsedField> fields = ParsedFields(data, HidP_Input);
        if (Pair(fields, c.inputs, paired)) SortByRank(c.inputs, paired);
        for (USHORT i = 0; i < buttonCount; ++i) {
            const USAGE page = buttons[i].UsagePage;
            c.capacities[page] = detail::UsageListCapacity(
                caps, [&](HIDP_REPORT_TYPE type) { return hp::HidP_MaxUsageListLength(type, page, data); });
        }
    }
}

ParsedDescriptor::~ParsedDescriptor() = default;

std::size_t ParsedDescriptor::Collections() const { return state->collections.size(); }

const std::vector<const Usage*>& ParsedDescriptor::InputUsages(std::size_t index) const {
    return state->collections.at(index).inputs;
}

const ReportFields& ParsedDescriptor::Input(std::size_t index, const Bytes& wire, bool numbered) const {
    State::Collection& c = state->collections.at(index);
    if (!c.reused) c.reused = std::make_unique<ParsedReport>(c.preparsed, c.inputs, c.capacities);
    c.reused->Load(wire, numbered, c.inputLength);
    return *c.reused;
}

long SignedValueOf(const Usage& u, unsigned long raw) {
    return detail::SignedFieldValue(raw, u.BitSize(), u.LogicalMin());
}

bool CheckDescriptor(const Bytes& descriptor, std::size_t& collections, DescriptorProblem& problem) {
    std::vector<PHIDP_PREPARSED_DATA> parsed;
    hidparse::ParseError error;
    const NTSTATUS status = hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size(), parsed, &error);
    collections = parsed.size();
    for (PHIDP_PREPARSED_DATA data : parsed) hidparse::FreePreparsedData(data);
    if (status == HIDP_STATUS_SUCCESS) return true;
    problem.status = static_cast<std::uint32_t>(status);
    problem.offset = error.offset;
    problem.reason = error.reason.empty() ? "refused by the parser" : error.reason;
    return false;
}

OpenDiagnosis DiagnoseOpen(const std::string& path, bool read, bool write) {
    const DWORD access = (read ? GENERIC_READ : 0u) | (write ? GENERIC_WRITE : 0u);
    SetLastError(ERROR_SUCCESS);
    HANDLE handle =
        CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
    }
    constexpr DWORD kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
    constexpr DWORD kBadName = 123;     // ERROR_INVALID_NAME
    const DWORD error = GetLastError();
    OpenDiagnosis result;
    result.error = error;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case kPathNotFound:
        case kBadName:
        case ERROR_DEVICE_NOT_CONNECTED: result.problem = OpenProblem::NotFound; break;
        case ERROR_ACCESS_DENIED: result.problem = OpenProblem::AccessDenied; break;
        case ERROR_SHARING_VIOLATION: result.problem = OpenProblem::Busy; break;
        default: result.problem = OpenProblem::Other;
    }
    return result;
}

#ifdef __linux__
KernelUevent ParseKernelUevent(const std::string& text) {
    const linuxhid::HidDeviceUevent read = linuxhid::ParseHidDeviceUevent(text);
    KernelUevent uevent;
    uevent.hasIds = read.hasIds;
    uevent.bus = read.bus;
    uevent.vendorId = static_cast<std::uint16_t>(read.vendor);
    uevent.productId = static_cast<std::uint16_t>(read.product);
    uevent.name = read.name;
    uevent.physicalPath = read.phys;
    return uevent;
}
#endif

}  // namespace hidport::tool
