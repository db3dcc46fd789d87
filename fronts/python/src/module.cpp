// hidport._hidport: the Python package's native part, on the library's public
// interface only. Devices, their fields and reports, the watcher, virtual
// devices and recordings; the pure-Python part (hidport/__init__.py) adds
// the listing and the command line.
//
// Ownership: a Device, its Field objects and its Reports share one
// DeviceState, so a report or field kept after its device was closed or
// collected stays valid (its calls then fail with an exception).
//
// Blocking: every call that may wait releases the GIL; waits without a time
// limit run in slices of kSliceMs with a look at Python's signals between,
// so Ctrl-C ends them with KeyboardInterrupt.
#include <hidport/HidDevice.h>
#include <hidport/HidWatcher.h>
#include <hidport/Recording.h>
#include <hidport/Usage.h>
#include <hidport/UsageNames.h>
#include <hidport/Version.h>
#ifndef _WIN32
#include <hidport/testing/VirtualDevice.h>
#endif

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <structmember.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// The longest a blocking call waits before it looks at Python's signals.
constexpr int kSliceMs = 50;

// ---- Exceptions -------------------------------------------------------------

// Made in the module's init: HidError (an OSError) and its subclasses.
PyObject* HidError = nullptr;
PyObject* DeviceNotFoundError = nullptr;  // also a FileNotFoundError
PyObject* DeviceClosedError = nullptr;
PyObject* DeviceGoneError = nullptr;

// The message goes into Python's error indicator first, because error_already_set takes the
// pending error out of it when it is constructed. The caller must hold the GIL, so a function that
// lets it go in a block has to leave that block before it comes here.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// value_error is a C++ exception that turns into ValueError at the boundary to Python. LookUp
// relies on this type: it catches value_error when PageOf or UsageOf rejects a text, and then
// tries another reading of the key.
[[noreturn]] void RaiseValue(const std::string& message) { throw py::value_error(message); }

// Python's pending signals, looked at between the slices of a wait: a
// KeyboardInterrupt (or any exception a handler raises) is thrown on.
void CheckSignals() {
    // PyErr_CheckSignals runs Python's handlers in the main thread and does nothing in others. A
    // nonzero answer means that a handler left an exception set, which error_already_set then
    // carries up. It needs the GIL, so the wait loops call it after their unlocked block.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// `digits` is a minimum width filled with zeros, not a limit: Hex(9, 2) gives "0x09" and
// Hex(0xff00, 2) gives "0xff00". The buffer has room for the prefix and 13 digits; snprintf cuts
// what is longer instead of writing past it.
std::string Hex(unsigned long value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
    return text;
}

const char* TypeName(HIDP_REPORT_TYPE type) {
    switch (type) {
        case HidP_Input: return "input";
        case HidP_Output: return "output";
        default: return "feature";
    }
}

// A usage's name as the tool shows it: the tables' name, else PAGE:USAGE in hex.
std::string UsageLabel(unsigned page, unsigned usage) {
    // Page 0xff00 with usage 0x40 and no table name gives "0xff00:0x40". LookUp can split that
    // form at its colon again, so a label made here also works as a report key.
    std::string name = hidport::UsageName(static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(usage));
    return name.empty() ? Hex(page, 2) + ":" + Hex(usage, 2) : name;
}

// Lower-cased letters and digits only, as the tables compare names.
std::string Folded(const std::string& name) {
    // "Num Lock" and "num-lock" both fold to "numlock". The casts to unsigned char are needed
    // because isalnum and tolower are undefined for negative values, which a plain char holds for
    // bytes above 127 where char is signed.
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A number as people type it: decimal or 0x hex, whole.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    // `value` is written on success alone, so a caller's variable keeps its old content when the
    // answer is false. With base 0 the prefix picks the base: "0x40" is 64, "40" is forty, and a
    // leading 0 means octal.
    if (text.empty()) return false;
    try {
        std::size_t used = 0;
        const unsigned long parsed = std::stoul(text, &used, 0);
        // stoul stops at the first character it cannot use, so `used` has to reach the end or
        // "12abc" would pass as 12. It also accepts a minus sign and wraps the number round, which
        // can land inside the range; hence the test of the first character.
        if (used != text.size() || parsed > max || text[0] == '-') return false;
        value = parsed;
        return true;
    } catch (const std::exception&) {
        // stoul throws invalid_argument for a text without digits and out_of_range for one too
        // large for an unsigned long. Both count as "not a number" here.
        return false;
    }
}

// An int of 0..0xffff (`what` names it in the ValueError for another).
std::uint16_t SixteenBits(const py::handle& value, const char* what) {
    // Three outcomes share the return value -1: a real -1, an overflow (`overflow` is set, no
    // exception) and an object that is no number (an exception is set). The exception is looked at
    // first and passed on; the other two end in the range error. A bool passes, being an int in
    // Python: True is 1.
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || number < 0 || number > 0xFFFF)
        RaiseValue(std::string(what) + " " + py::repr(value).cast<std::string>() + " is not 0..0xffff");
    return static_cast<std::uint16_t>(number);
}

// An int is taken as the page number itself. Anything else goes through str() and is tried as a
// table name first and as a number second, so PageOf("Button") and PageOf("0x09") both give 9. A
// text that is neither ends in ValueError.
std::uint16_t PageOf(const py::handle& page) {
    if (py::isinstance<py::int_>(page)) return SixteenBits(page, "usage page");
    const std::string name = py::str(page);
    std::uint16_t found = 0;
    unsigned long number = 0;
    if (hidport::FindUsagePage(name, found)) return found;
    if (ParseNumber(name, 0xFFFF, number)) return static_cast<std::uint16_t>(number);
    RaiseValue("'" + name + "' names no usage page");
}

// The same order as PageOf, but within one page: an int, then the page's names, then a plain
// number, and last the page's name with a number behind it. `page` has to be resolved before,
// since the same usage name can stand on several pages.
std::uint16_t UsageOf(std::uint16_t page, const py::handle& usage) {
    if (py::isinstance<py::int_>(usage)) return SixteenBits(usage, "usage");
    const std::string name = py::str(usage);
    std::uint16_t found = 0;
    unsigned long number = 0;
    if (hidport::FindUsage(page, name, found)) return found;
    // "Button 3" on the Button page also as "3".
    if (ParseNumber(name, 0xFFFF, number)) return static_cast<std::uint16_t>(number);
    const std::string pageName = hidport::UsagePageName(page);
    // This catches a numbered usage that FindUsage did not know. For "Button 300" on the Button
    // page the folded text "button300" starts with "button", the last blank is at position 6, and
    // the rest "300" is parsed as 300. In a name without a blank, npos + 1 is 0, so the whole text
    // is tried again and fails as before.
    if (!pageName.empty() && Folded(name).rfind(Folded(pageName), 0) == 0 &&
        ParseNumber(name.substr(name.find_last_of(' ') + 1), 0xFFFF, number))
        return static_cast<std::uint16_t>(number);
    RaiseValue("'" + name + "' names no usage of page " + (pageName.empty() ? Hex(page, 2) : pageName));
}

// A record type of the pure-Python part (hidport/_records.py), looked up
// once and kept for the process's life.
py::handle Record(const char* name) {
    // The references are released into plain handles and never dropped, so no destructor touches
    // Python objects when the process ends. The import runs on first use, not while this module is
    // being initialised. If it throws, nothing has been stored and the next call tries again. The
    // GIL is what guards the map.
    static std::map<std::string, py::handle> types;
    auto found = types.find(name);
    if (found == types.end())
        found = types.emplace(name, py::object(py::module_::import("hidport._records").attr(name)).release()).first;
    return found->second;
}

// ---- Devices and fields ---------------------------------------------------------

// A buffered-bytes value reads and writes as bytes. (A plain value of a
// report count above 1 reads as its first value: HidDevice::Report's value
// array calls take one value's bytes for it.)
bool IsArray(const Usage& u) { return u.IsValueArray(); }
// The size of the whole array in bytes. Value sizes its buffer by it and Set uses it as the upper
// limit for what may be assigned.
unsigned short ArrayBytes(const Usage& u) { return u.DataSize(); }

// One field of a device: a usage descriptor of one report type.
struct FieldInfo {
    // Handed out by the device's GetUsageList and not freed here. DeviceState keeps the HidDevice
    // it came from next to it, so the pointer is good as long as the state is alive.
    const Usage* u = nullptr;
    HIDP_REPORT_TYPE type = HidP_Input;
    std::size_t index = 0;  // in its type's list
    std::string name;       // "X", "Button 1..Button 8", "0xff00:0x40"
    // A Python object inside a C++ structure: it must be created and destroyed with the GIL held.
    // The last reference to a DeviceState may therefore not be dropped inside an unlocked block.
    py::object pyName;      // the name as a Python str, for dictionaries
    bool isSigned = false;  // logical minimum below 0
};

// What a Device, its fields and its reports share.
struct DeviceState {
    // Declared before the field lists and so destroyed after them, since members go in reverse
    // order. The fields' Usage pointers came from this device.
    std::unique_ptr<HidDevice> device;
    std::string path;
    // BuildFields sizes each list once. After that it must not grow or shrink: byId, the Field
    // objects and each Resolved keep addresses of its elements, and a reallocation would leave
    // them all dangling.
    std::vector<FieldInfo> fields[3];  // by HIDP_REPORT_TYPE
    // Report ID -> the fields of that ID, per type.
    std::map<unsigned, std::vector<const FieldInfo*>> byId[3];
    // False does not make the Device useless. Field lists, descriptor strings and feature reports
    // go through Open, which ignores this flag; reads and sends go through Connected, which tries
    // Connect again while it is false.
    bool connected = false;
    bool hasInputs = false;  // the device has input reports
    // Atomic because one thread may close the device while another sits in a read or send without
    // the GIL. It goes from false to true once and is never reset.
    std::atomic<bool> closed{false};
    std::timed_mutex readMutex;  // one Read at a time; others wait their turn
    // Apart from readMutex, so that a thread waiting for input does not hold up another one that
    // sends. Both are timed mutexes because LockWithin waits for them in slices.
    std::timed_mutex sendMutex;

    // Runs when the last Device, Field or Report that shares the state is gone, which can be long
    // after the Device object itself. `device` is still null when the HidDevice constructor threw.
    ~DeviceState() {
        if (device) device->Disconnect();
    }
};

using State = std::shared_ptr<DeviceState>;

// An ID without fields gives the one static empty list, so callers can loop over the answer
// without a test. The reference stays valid as long as the state, because byId does not change
// after BuildFields.
const std::vector<const FieldInfo*>& FieldsOf(const DeviceState& state, HIDP_REPORT_TYPE type, unsigned reportId) {
    static const std::vector<const FieldInfo*> none;
    const auto found = state.byId[type].find(reportId);
    return found == state.byId[type].end() ? none : found->second;
}

// Fills `fields` and `byId` from the device's usage lists. It creates Python strings, so the GIL
// must be held. It must run before any Field or Report of this state is made, and once per state:
// a second run would append every field to byId again.
void BuildFields(DeviceState& state) {
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        std::vector<const Usage*> list;
        state.device->GetUsageList(type, list);
        auto& fields = state.fields[type];
        // Sized in one go before any element's address is taken. Growing the list with push_back
        // would move the elements and break the pointers stored in byId below.
        fields.resize(list.size());
        std::map<std::string, int> seen;  // names repeated within one report ID get #2, #3, ...
        for (std::size_t i = 0; i < list.size(); ++i) {
            FieldInfo& f = fields[i];
            f.u = list[i];
            f.type = type;
            f.index = i;
            const Usage& u = *f.u;
            // A range of buttons is named by its page ("Button", "LED").
            const std::string page = hidport::UsagePageName(u.UsagePage());
            if (u.IsButton() && u.IsRange())
                f.name = page.empty() ? Hex(u.UsagePage(), 2) : page;
            else
                f.name = UsageLabel(u.UsagePage(), u.GetUsage());
            // The key is built from the bare name, before a suffix is added, so the third "X" of
            // report 1 becomes "X#3" and not "X#2#2". An "X" in report 2 has a key of its own,
            // "2/X", and stays plain "X". `seen` is new for each type, so input and output names
            // do not affect each other.
            const int count = ++seen[std::to_string(u.ReportId()) + "/" + f.name];
            if (count > 1) f.name += "#" + std::to_string(count);
            // Decides between GetSignedValue and GetValue on reading. A field of -127..127 is
            // signed and one of 0..255 is not; buttons and arrays are never treated as signed.
            f.isSigned = u.IsValue() && !IsArray(u) && u.LogicalMin() < 0;
            f.pyName = py::str(f.name);
        }
        // A second pass keeps the order of the usage list within each report ID. Iteration,
        // to_dict and the first match in LookUp all follow that order.
        for (const FieldInfo& f : fields) state.byId[type][f.u->ReportId()].push_back(&f);
    }
}

// A field of a device, as Python sees it.
struct Field {
    // The share in the state keeps `info` valid: it points into the state's field list. A Field
    // can therefore outlive the Device object it was taken from.
    State state;
    const FieldInfo* info;

    const Usage& u() const { return *info->u; }
};

// The fields a key names among `candidates`: a Field, a field's own name
// ("X", "X#2"), a usage name of any page ("Wheel", "hat switch", "Button 3",
// "Num Lock"), "PAGE:USAGE" by names or numbers ("LED:Num Lock",
// "0xff00:0x40"). For buttons the usage named must lie in the field's range.
struct Resolved {
    const FieldInfo* field = nullptr;
    std::uint16_t usage = 0;  // the button usage named, for a button field
    // Tells two readings of a button key apart. "Button" names the range, so reading gives a list
    // of usages and assigning takes one; "Button 3" names a single usage, so both work with a
    // bool. Values and arrays are whole fields throughout.
    bool wholeField = true;   // the key named the field itself, not one of its buttons
};

// A button field matches on the whole inclusive range: for buttons 1..8, usage 8 is covered and 9
// is not. A value field matches its single usage. The page is compared first, because usage
// numbers repeat from page to page.
bool Covers(const FieldInfo& f, std::uint16_t page, std::uint16_t usage) {
    const Usage& u = *f.u;
    if (u.UsagePage() != page) return false;
    if (u.IsButton()) return usage >= u.UsageMin() && usage <= u.UsageMax();
    return u.GetUsage() == usage;
}

class Report;

// ---- Reports -------------------------------------------------------------------

class Report {
public:
    // Takes ownership of `r`, a raw pointer from HidDevice's Read or one of its Create calls. The
    // caller must not delete it afterwards.
    Report(State s, HidDevice::Report* r) : state(std::move(s)), report(r) {}

    // Declared before `report`, so the library's report is destroyed first and the device it came
    // from is still there at that moment.
    State state;
    std::unique_ptr<HidDevice::Report> report;

    HIDP_REPORT_TYPE Type() const { return report->Type(); }
    unsigned Id() const { return report->ReportId(); }
    const std::vector<const FieldInfo*>& Fields() const { return FieldsOf(*state, Type(), Id()); }

    // Turns a key into a field of this very report. A str or Field that does not fit raises
    // KeyError, which `in` and get() turn into False and the default. A key of another type raises
    // TypeError, which they let through.
    Resolved Resolve(const py::handle& key) const {
        // A name first: the common key, and pybind11's isinstance costs a type lookup.
        if (PyUnicode_Check(key.ptr())) {
            const std::string name = key.cast<std::string>();
            Resolved r;
            if (LookUp(name, r)) return r;
            throw py::key_error("'" + name + "' names no field of " + TypeName(Type()) + " report " +
                                std::to_string(Id()));
        }
        py::detail::make_caster<Field> field;
        // Loaded with conversion off, so that nothing but a real Field is accepted; any other
        // object fails here without an exception and falls to the TypeError below.
        if (field.load(key, false)) {
            const Field& f = py::detail::cast_op<const Field&>(field);
            // States are compared by identity. Two Device objects opened on the same path have
            // separate states, so a field of one is refused by the reports of the other, even
            // though the descriptors are equal.
            if (f.state != state) throw py::key_error("the field belongs to another device");
            if (f.info->type != Type())
                throw py::key_error("'" + f.info->name + "' is an " + TypeName(f.info->type) + " field, this is an " +
                                    TypeName(Type()) + " report");
            if (f.u().ReportId() != Id())
                throw py::key_error("'" + f.info->name + "' is a field of report " + std::to_string(f.u().ReportId()) +
                                    ", this is report " + std::to_string(Id()));
            return Resolved{f.info, 0, true};
        }
        throw py::type_error("a field is named by a str or a Field");
    }

    py::object Get(const py::handle& key, bool raw) const {
        const Resolved r = Resolve(key);
        return Value(r, raw);
    }

    // The one place that decides how a field looks in Python: a bool or a list for buttons, bytes
    // for an array, an int for a value. ToDict calls it with a Resolved it builds itself, which
    // saves a search by name.
    py::object Value(const Resolved& r, bool raw) const {
        const Usage& u = *r.field->u;
        if (u.IsButton()) {
            const std::vector<unsigned short> on = Pressed(r.field);
            // For buttons 1 and 3 held down, the key "Button 3" gives True, "Button 2" gives False
            // and "Button" gives [1, 3].
            if (!r.wholeField) return py::bool_(std::find(on.begin(), on.end(), r.usage) != on.end());
            return py::cast(on);
        }
        if (IsArray(u)) {
            std::string data(ArrayBytes(u), '\0');
            // `size` goes into the call as the length of the buffer, and afterwards the data is
            // cut to whatever it holds then.
            unsigned short size = ArrayBytes(u);
            if (!report->GetValueArray(&u, data.data(), size))
                Raise(HidError, "the parser refuses to read '" + r.field->name + "'");
            data.resize(size);
            return py::bytes(data);
        }
        // The same bits read in two ways: an 8-bit field holding 0xFF is 255 when `raw` is set or
        // the field is unsigned, and -1 through GetSignedValue below.
        if (raw || !r.field->isSigned) {
            unsigned long value = 0;
            if (!report->GetValue(&u, value)) Raise(HidError, "the parser refuses to read '" + r.field->name + "'");
            return py::int_(value);
        }
        long value = 0;
        if (!report->GetSignedValue(&u, value)) Raise(HidError, "the parser refuses to read '" + r.field->name + "'");
        return py::int_(value);
    }

    std::vector<unsigned short> Pressed(const FieldInfo* f) const {
        std::vector<unsigned short> on;
        if (!report->GetUsages(f->u, on)) Raise(HidError, "the parser refuses to read '" + f->name + "'");
        // GetUsages answers for the whole page: keep this field's range.
        const Usage& u = *f->u;
        // On a page split into ranges 1..8 and 9..16, each field would otherwise also list the
        // other's buttons, and to_dict would show them twice.
        on.erase(std::remove_if(on.begin(), on.end(),
                                [&](unsigned short n) { return n < u.UsageMin() || n > u.UsageMax(); }),
                 on.end());
        return on;
    }

    // Writes into the report in memory only; nothing goes to the device until send or set_feature.
    // The value is checked before the parser is called, so a wrong type or size leaves the report
    // as it was. The exception is a whole button field, where SetPressed clears before it sets.
    void Set(const py::handle& key, const py::handle& value) {
        const Resolved r = Resolve(key);
        const Usage& u = *r.field->u;
        const std::string& name = r.field->name;
        if (u.IsButton()) {
            // report["Button"] = [1, 3] replaces the state of the range: what is not listed goes
            // off. Passing the field itself keeps other ranges of the same page untouched.
            if (r.wholeField) {
                SetPressed(u.UsagePage(), value, r.field);
                return;
            }
            // The conversion takes anything with a truth value: 1 and True switch the button on, 0
            // and None switch it off. Only this one usage changes; the other buttons keep their
            // state.
            const bool on = value.cast<bool>();
            std::vector<unsigned short> one{r.usage};
            const bool ok = on ? report->SetUsages(&u, one) : report->UnsetUsages(&u, one);
            // Unsetting a button that is off is no fault.
            if (!ok && on) Raise(HidError, "the parser refuses to set '" + UsageLabel(u.UsagePage(), r.usage) + "'");
            return;
        }
        if (IsArray(u)) {
            // Checked by hand because building bytes from an arbitrary object would also accept a
            // list of ints and similar iterables. A str is refused too, since it would need an
            // encoding.
            if (!py::isinstance<py::bytes>(value) && !py::isinstance<py::bytearray>(value))
                throw py::type_error("'" + name + "' is an array of " + std::to_string(ArrayBytes(u)) +
                                     " bytes: assign bytes");
            std::string data = py::bytes(py::reinterpret_borrow<py::object>(value));
            // More data than the field holds is an error instead of being cut. Shorter data is
            // allowed and handed on with its own length.
            if (data.size() > ArrayBytes(u))
                RaiseValue(std::to_string(data.size()) + " bytes do not fit '" + name + "' (" +
                           std::to_string(ArrayBytes(u)) + " bytes)");
            if (!report->SetValueArray(&u, data.data(), static_cast<unsigned short>(data.size())))
                Raise(HidError, "the parser refuses to set '" + name + "'");
            return;
        }
        // bool is a subclass of int in Python, so without the second test report["X"] = True would
        // silently store 1.
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
            throw py::type_error("'" + name + "' takes an int");
        long long v = 0;
        try {
            // A Python int has no upper limit. One beyond 64 bits makes the cast throw, and the
            // catch turns that into the same ValueError kind as any other value out of range.
            v = value.cast<long long>();
        } catch (const py::cast_error&) {
            RaiseValue("the value does not fit '" + name + "'");
        }
        const long long lo = u.LogicalMin();
        const long long hi = u.LogicalMax();
        // A field whose logical maximum reads as negative is unsigned data of
        // its full width (some devices declare 0..0xFFFFFFFF that way).
        const bool ranged = lo <= hi;
        const int bits = u.BitSize();
        // The largest unsigned number the field can hold: 255 for 8 bits, 4294967295 for 32. From
        // 63 bits on the shift would overflow a signed 64-bit number, so the largest such number
        // stands in.
        const long long widest = bits >= 63 ? INT64_MAX : (1LL << bits) - 1;
        // A field of -127..127 takes -127 and refuses -128. A 32-bit field declared 0..0xFFFFFFFF
        // has a logical maximum that reads as -1, so `ranged` is false and 0..4294967295 is
        // accepted instead.
        if (ranged ? (v < lo || v > hi) : (v < 0 || v > widest))
            RaiseValue(std::to_string(v) + " is outside the logical range of '" + name + "' (" +
                       (ranged ? std::to_string(lo) + ".." + std::to_string(hi) : "0.." + std::to_string(widest)) +
                       ")");
        // Cuts a negative number to the field's width in two's complement: -1 becomes 0xFF in 8
        // bits and 0xFFF in 12. Without the mask the sign bits above the field would go to the
        // parser too. The test for 32 is needed where unsigned long has 32 bits, because a shift
        // by the full width is undefined.
        const unsigned long mask = bits >= 32 ? 0xFFFFFFFFul : ((1ul << bits) - 1);
        if (!report->SetValue(&u, static_cast<unsigned long>(v) & mask))
            Raise(HidError, "the parser refuses to set '" + name + "'");
    }

    // Sets exactly `usages` on among the buttons of `page` (one field, or
    // all of the page's fields of this report).
    void SetPressed(std::uint16_t page, const py::handle& usages, const FieldInfo* only = nullptr) {
        // All names are resolved before anything is cleared, so an unknown usage raises ValueError
        // with the report unchanged. Errors further down come after the clearing and leave the
        // buttons partly set. An empty iterable is valid and turns all of them off.
        std::vector<unsigned short> numbers;
        for (const py::handle& item : py::iter(usages)) numbers.push_back(UsageOf(page, item));
        const FieldInfo* first = nullptr;
        for (const FieldInfo* f : Fields())
            if (f->u->IsButton() && f->u->UsagePage() == page && (!only || f == only)) {
                // `first` just records that at least one field matched. The loop goes on after it,
                // because every range of the page has to be cleared for the result to be exactly
                // `usages`.
                first = first ? first : f;
                if (!report->ClearUsages(f->u)) Raise(HidError, "the parser refuses to clear '" + f->name + "'");
            }
        if (!first)
            RaiseValue(std::string(TypeName(Type())) + " report " + std::to_string(Id()) + " has no buttons of page " +
                       UsageLabelPage(page));
        // A page may be split into several fields, so each number is set through the first field
        // whose range covers it: with ranges 1..8 and 9..16, button 12 goes to the second. A
        // number that none covers is an error, also when `only` limits the search to one field.
        for (unsigned short n : numbers) {
            const FieldInfo* owner = nullptr;
            for (const FieldInfo* f : Fields())
                if ((!only || f == only) && f->u->IsButton() && Covers(*f, page, n)) owner = owner ? owner : f;
            if (!owner) RaiseValue("'" + UsageLabel(page, n) + "' is no button of this report");
            // One usage per call, so that the error can name the button that did not fit. Fields
            // that list their pressed buttons have a fixed number of slots: a keyboard array with
            // room for six keys refuses the seventh.
            std::vector<unsigned short> one{n};
            if (!report->SetUsages(owner->u, one))
                RaiseValue("cannot press '" + UsageLabel(page, n) + "': the report has no room for more buttons on");
        }
    }

    static std::string UsageLabelPage(std::uint16_t page) {
        const std::string name = hidport::UsagePageName(page);
        return name.empty() ? Hex(page, 2) : name;
    }

    py::object Pressed(const py::object& page) const {
        const std::uint16_t p = PageOf(page);
        py::list out;
        // Separates two cases that would both give an empty list: a page with buttons of which
        // none is on gives [], while a page without any button field in this report raises
        // ValueError.
        bool any = false;
        for (const FieldInfo* f : Fields()) {
            if (!f->u->IsButton() || f->u->UsagePage() != p) continue;
            any = true;
            for (unsigned short n : Pressed(f)) out.append(py::make_tuple(n, UsageLabel(p, n)));
        }
        if (!any)
            RaiseValue(std::string(TypeName(Type())) + " report " + std::to_string(Id()) + " has no buttons of page " +
                       UsageLabelPage(p));
        return std::move(out);
    }

    // Every field of the report by name: values as report[name] gives them,
    // buttons as the list of usages on, arrays as bytes.
    py::dict ToDict() const {
        // Works on the raw dictionary pointer, while `out` holds its only reference from the next
        // lines on. If anything below throws, the half-filled dictionary is freed with `out`.
        PyObject* dict = PyDict_New();
        if (!dict) throw py::error_already_set();
        py::dict out = py::reinterpret_steal<py::dict>(dict);
        for (const FieldInfo* f : Fields()) {
            const Usage& u = *f->u;
            PyObject* value = nullptr;
            if (u.IsValue() && !IsArray(u)) {
                if (f->isSigned) {
                    long v = 0;
                    // A single value the parser refuses to read is left out of the dictionary,
                    // where report[name] would raise HidError. Buttons and arrays go through Value
                    // below and do raise.
                    if (!report->GetSignedValue(&u, v)) continue;
                    value = PyLong_FromLong(v);
                } else {
                    unsigned long v = 0;
                    if (!report->GetValue(&u, v)) continue;
                    value = PyLong_FromUnsignedLong(v);
                }
                if (!value) throw py::error_already_set();
            } else {
                // release() gives up the reference, so `value` is an owned one here just as it is
                // after PyLong_FromLong, and the one Py_DECREF below fits both branches.
                value = Value(Resolved{f, 0, true}, false).release().ptr();
            }
            // PyDict_SetItem takes a reference of its own and does not steal ours, so ours is
            // dropped whether or not it succeeded. Names are unique within a report ID, so no
            // field overwrites another.
            const int failed = PyDict_SetItem(dict, f->pyName.ptr(), value);
            Py_DECREF(value);
            if (failed) throw py::error_already_set();
        }
        return out;
    }

    // Buttons and arrays have no physical value and raise ValueError. A single value that cannot
    // be scaled gives None, so a caller can tell "nothing to show now" from a wrong key. The
    // exponent is passed on beside the value and not multiplied into it.
    py::object Scaled(const py::handle& key) const {
        const Resolved r = Resolve(key);
        const Usage& u = *r.field->u;
        if (!u.IsValue() || IsArray(u)) RaiseValue("'" + r.field->name + "' is no single value");
        long value = 0;
        if (!report->GetScaledValue(&u, value)) return py::none();
        return Record("Scaled")(value, u.UnitsExponentValue(), hidport::UnitName(u.Units()));
    }

private:
    // Finds a field in three steps: by its exact name, by PAGE:USAGE, and by a usage name on any
    // page. The first step is case-sensitive and the one that finds suffixed names such as "X#2".
    // `r` is written on success alone.
    bool LookUp(const std::string& name, Resolved& r) const {
        const auto& fields = Fields();
        // A field's own name: the fast and common case.
        for (const FieldInfo* f : fields)
            if (f->name == name) {
                r = Resolved{f, 0, true};
                return true;
            }
        // Otherwise the usage tables; the answer is kept per key.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> meanings;
        // PAGE:USAGE first; a name with a colon of its own ("Keyboard ; and
        // :") is a usage name of any page.
        const std::size_t colon = name.find(':');
        // The text is split at the first colon and both sides may be names or numbers: "LED:Num
        // Lock" and "0xff00:0x40" each give one pair.
        if (colon != std::string::npos) {
            try {
                const std::uint16_t page = PageOf(py::str(name.substr(0, colon)));
                // The usage is looked up within the page just found. If either side is unknown,
                // the exception is swallowed and `meanings` stays empty, so the whole text gets
                // its chance as a usage name below.
                meanings.emplace_back(page, UsageOf(page, py::str(name.substr(colon + 1))));
            } catch (const py::value_error&) {
            } catch (const py::error_already_set&) {}
        }
        if (meanings.empty()) meanings = hidport::FindUsageOnAnyPage(name);
        // The order of the meanings counts more than the order of the fields: the first meaning
        // that any field of this report covers wins. Meanings on pages the report does not have
        // are passed over.
        for (const auto& [page, usage] : meanings)
            for (const FieldInfo* f : fields)
                if (Covers(*f, page, usage)) {
                    // A match in a button range names one button, so "Button 3" reads as a bool.
                    // The range's own name was already found by the first loop and reads as a
                    // list.
                    const bool whole = !f->u->IsButton();
                    r = Resolved{f, usage, whole};
                    return true;
                }
        return false;
    }
};

// ---- The Report type ----------------------------------------------------------------
// Report is a type of CPython's C interface, not a pybind11 class: the read
// loop makes and frees one a report, and pybind11's instance (its
// registration in the instance map, its holder) and its call dispatch cost
// more than reading the report. The calls below run the Report class above.

struct ReportHead {
    // Kept apart from the C++ member so that this struct has standard layout, which makes offsetof
    // on `weakrefs` valid. Python finds the list of weak references through that offset.
    PyObject_HEAD PyObject* weakrefs;
};

struct ReportObject : ReportHead {
    // Python allocates the memory and knows nothing of constructors: MakeReport builds this member
    // in place and ReportDealloc destroys it by hand. Each has to happen exactly once per object.
    Report report;
};

// Null until MakeReportType has run in the module's init. MakeReport and ReportArgument use it
// without a test, so neither may be called earlier.
PyTypeObject* ReportType = nullptr;

// A Python Report that owns `report`.
py::object MakeReport(Report report) {
    // PyObject_New sets the type and the reference count and leaves the rest of the memory as it
    // was. `weakrefs` must therefore be set to null and the Report constructed in place before the
    // object is handed out.
    ReportObject* self = PyObject_New(ReportObject, ReportType);
    if (!self) throw py::error_already_set();
    self->weakrefs = nullptr;
    new (&self->report) Report(std::move(report));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(self));
}

// An unchecked cast. It is valid for `self` in the type's own slots and methods, which Python
// calls with a Report, and for arguments that ReportArgument has tested.
Report& ReportOf(PyObject* self) { return static_cast<ReportObject*>(reinterpret_cast<ReportHead*>(self))->report; }

// The Report an argument of `call` is; TypeError for anything else.
Report& ReportArgument(const py::handle& object, const char* call) {
    // Stands in for the conversion pybind11 would do for its own classes: Report is not registered
    // there, so send and set_feature receive a bare handle and check it here.
    if (!PyObject_TypeCheck(object.ptr(), ReportType))
        throw py::type_error(std::string(call) + " takes a hidport.Report, not " + Py_TYPE(object.ptr())->tp_name);
    return ReportOf(object.ptr());
}

// Runs a call of the C interface: a C++ exception leaves as the Python
// exception pybind11 makes of it, and the call answers `failed`.
template <typename Body>
auto Guarded(Body&& body, decltype(body()) failed) noexcept -> decltype(body()) {
    // A C++ exception must not run through CPython's C frames, so everything is caught here.
    // `failed` has to be the value by which the slot reports an error: nullptr where an object is
    // expected, -1 for an int. The body must return the same type.
    try {
        return body();
    } catch (...) {
        py::detail::translate_exception(std::current_exception());
        return failed;
    }
}

void ReportDealloc(PyObject* self) {
    // The type is read before the object's memory is freed and released last. An instance of a
    // heap type owns a reference to its type, which is given back here.
    PyTypeObject* type = Py_TYPE(self);
    // Weak references are cleared while the object is still whole, because their callbacks may run
    // Python code at this point.
    if (reinterpret_cast<ReportHead*>(self)->weakrefs) PyObject_ClearWeakRefs(self);
    // May drop the last share in the DeviceState, which then disconnects the device and frees the
    // fields' Python names. Deallocation runs with the GIL held, as those need.
    ReportOf(self).~Report();
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* ReportSubscript(PyObject* self, PyObject* key) {
    return Guarded([&] { return ReportOf(self).Get(key, false).release().ptr(); }, nullptr);
}

int ReportAssign(PyObject* self, PyObject* key, PyObject* value) {
    // Python uses the same slot for `del report[key]` and passes a null value then. Set would
    // dereference it, so the case ends here.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "a report's fields cannot be deleted");
        return -1;
    }
    return Guarded(
        [&] {
            ReportOf(self).Set(key, value);
            return 0;
        },
        -1);
}

// The length in bytes, equal to len(bytes(report)). It is not the number of fields, although
// iteration and keys() go over the fields' names.
Py_ssize_t ReportLength(PyObject* self) { return static_cast<Py_ssize_t>(ReportOf(self).report->Length()); }

int ReportContains(PyObject* self, PyObject* key) {
    return Guarded(
        [&] {
            // KeyError alone means "not in the report"; that includes a Field of another device or
            // another report ID. A key of the wrong type still raises TypeError instead of
            // answering False.
            try {
                ReportOf(self).Resolve(key);
                return 1;
            } catch (const py::key_error&) {
                return 0;
            }
        },
        -1);
}

// Hands out the str objects stored with the fields, so no text is converted again. Iteration and
// keys() share it. dict(report) works through keys() and then report[name] for each name.
py::list ReportNames(const Report& r) {
    py::list out;
    for (const FieldInfo* f : r.Fields()) out.append(f->pyName);
    return out;
}

PyObject* ReportIter(PyObject* self) {
    // Iterates over a list made for this call. The iterator holds that list and not the report.
    return Guarded([&] { return py::iter(ReportNames(ReportOf(self))).release().ptr(); }, nullptr);
}

PyObject* ReportRepr(PyObject* self) {
    return Guarded(
        [&] {
            const Report& r = ReportOf(self);
            std::string text = "<hidport.Report " + std::string(TypeName(r.Type())) + " id=" + std::to_string(r.Id());
            // A repr should not fail while someone is printing or debugging, so a field that
            // cannot be read ends the list with " ?" and the rest of the text is still produced.
            try {
                const py::dict fields = r.ToDict();
                for (const auto& [key, value] : fields)
                    text += " " + key.cast<std::string>() + "=" + py::repr(value).cast<std::string>();
            } catch (const py::error_already_set&) {
                text += " ?";
            }
            return py::str(text + ">").release().ptr();
        },
        nullptr);
}

PyObject* ReportBytes(PyObject* self, PyObject*) {
    const HidDevice::Report& r = *ReportOf(self).report;
    // The bytes are copied into a new object, so later assignments to the report do not show in
    // it.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(r.Bytes()), static_cast<Py_ssize_t>(r.Length()));
}

PyObject* ReportToDict(PyObject* self, PyObject*) {
    return Guarded([&] { return ReportOf(self).ToDict().release().ptr(); }, nullptr);
}

PyObject* ReportKeys(PyObject* self, PyObject*) {
    return Guarded([&] { return ReportNames(ReportOf(self)).release().ptr(); }, nullptr);
}

// The methods of one argument, `field`, given by position or by name.
template <py::object (*Call)(const Report&, const py::handle&)>
PyObject* ReportFieldMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    // `Call` is a template argument because a method table entry has no place for extra data; each
    // instantiation is a C function of its own. When the arguments do not parse, Python's
    // exception is already set and null is passed on.
    static const char* names[] = {"field", nullptr};
    PyObject* key = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(names), &key)) return nullptr;
    return Guarded([&] { return Call(ReportOf(self), key).release().ptr(); }, nullptr);
}

py::object RawOf(const Report& r, const py::handle& key) { return r.Get(key, true); }
py::object ScaledOf(const Report& r, const py::handle& key) { return r.Scaled(key); }

PyObject* ReportGet(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"field", "default", "raw", nullptr};
    PyObject* key = nullptr;
    PyObject* fallback = Py_None;
    int raw = 0;
    // "O|O$p" reads as: `field` is required, `default` may follow, and `raw` is accepted by
    // keyword alone. The p code writes a C int, which is why `raw` is not a bool.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$p", const_cast<char**>(names), &key, &fallback, &raw))
        return nullptr;
    return Guarded(
        [&] {
            try {
                return ReportOf(self).Get(key, raw != 0).release().ptr();
            } catch (const py::key_error&) {
                // Only a missing field gives the default; a wrong key type or a value the parser
                // refuses still raises. `fallback` is borrowed from the caller's arguments, so a
                // new reference is made for the return value.
                return py::object(py::reinterpret_borrow<py::object>(fallback)).release().ptr();
            }
        },
        nullptr);
}

PyObject* ReportPressed(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"page", nullptr};
    PyObject* page = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O", const_cast<char**>(names), &page)) return nullptr;
    return Guarded(
        [&] {
            // Without an argument the page is "Button". The name goes through PageOf like one
            // given by the caller, so there is a single path for both.
            return ReportOf(self)
                .Pressed(page ? py::reinterpret_borrow<py::object>(page) : py::str("Button"))
                .release()
                .ptr();
        },
        nullptr);
}

PyObject* ReportSetPressed(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"page", "usages", nullptr};
    PyObject* page = nullptr;
    PyObject* usages = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO", const_cast<char**>(names), &page, &usages)) return nullptr;
    return Guarded(
        [&] {
            // The page is resolved first, because the names in `usages` are looked up on that
            // page. With no single field given, all of the page's fields in this report are
            // cleared and set.
            ReportOf(self).SetPressed(PageOf(page), usages);
            return py::none().release().ptr();
        },
        nullptr);
}

PyObject* ReportId(PyObject* self, void*) { return PyLong_FromUnsignedLong(ReportOf(self).Id()); }

PyObject* ReportKind(PyObject* self, void*) { return PyUnicode_FromString(TypeName(ReportOf(self).Type())); }

PyObject* ReportFields(PyObject* self, void*) {
    return Guarded(
        [&] {
            const Report& r = ReportOf(self);
            const auto& fields = r.Fields();
            py::tuple out(fields.size());
            // Each access makes new Field objects, which compare equal to earlier ones because
            // equality goes by the field they point to. Each holds a share in the state.
            for (std::size_t i = 0; i < fields.size(); ++i) out[i] = py::cast(Field{r.state, fields[i]});
            return out.release().ptr();
        },
        nullptr);
}

// The table has one pointer type for several signatures. Python casts the pointer back according
// to the METH_ flags of the entry, so the flags must match the function: METH_NOARGS for two
// parameters, METH_VARARGS | METH_KEYWORDS for three.
template <typename Method>
PyCFunction AsCFunction(Method method) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method));
}

// The type keeps pointers into this table, so it has static storage, and the entry of nulls marks
// its end. In each text the part before "--" is the signature that Python's inspect reads; what
// follows the blank line is the doc string.
PyMethodDef kReportMethods[] = {
    {"__bytes__", AsCFunction(ReportBytes), METH_NOARGS, "__bytes__($self, /)\n--\n\nthe report's bytes"},
    {"get", AsCFunction(ReportGet), METH_VARARGS | METH_KEYWORDS,
     "get($self, /, field, default=None, *, raw=False)\n--\n\n"
     "report[field], or `default` when the report has no such field; raw=True for the raw field"},
    {"raw", AsCFunction(ReportFieldMethod<RawOf>), METH_VARARGS | METH_KEYWORDS,
     "raw($self, /, field)\n--\n\nthe field's raw bits, not sign-extended"},
    {"scaled", AsCFunction(ReportFieldMethod<ScaledOf>), METH_VARARGS | METH_KEYWORDS,
     "scaled($self, /, field)\n--\n\n"
     "the field's physical value as hidport.Scaled(value, exponent, unit), or None when the field holds no value "
     "(its null state, or outside its logical range)"},
    {"pressed", AsCFunction(ReportPressed), METH_VARARGS | METH_KEYWORDS,
     "pressed($self, /, page='Button')\n--\n\n(usage, name) of each button of `page` that is on"},
    {"set_pressed", AsCFunction(ReportSetPressed), METH_VARARGS | METH_KEYWORDS,
     "set_pressed($self, /, page, usages)\n--\n\nturns on exactly `usages` (numbers or names) among the buttons of "
     "`page`"},
    {"to_dict", AsCFunction(ReportToDict), METH_NOARGS,
     "to_dict($self, /)\n--\n\n{name: value} for every field of the report"},
    {"keys", AsCFunction(ReportKeys), METH_NOARGS, "keys($self, /)\n--\n\nthe names of the report's fields"},
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, so assigning to one of these raises AttributeError. The ID in particular
// is fixed when the report is made.
PyGetSetDef kReportProperties[] = {
    {"report_id", ReportId, nullptr, "the report ID (0 when the device numbers none)", nullptr},
    {"kind", ReportKind, nullptr, "'input', 'output' or 'feature'", nullptr},
    {"fields", ReportFields, nullptr, "the fields of this report's ID", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// PyType_FromSpec takes this specially named member as the place of the weak reference list.
// Without it, weakref.ref(report) would be refused.
PyMemberDef kReportMembers[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(ReportHead, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

const char kReportDoc[] =
    "One report of a device: its bytes (byte 0 the report ID, 0 when the device numbers none) and its fields "
    "by name or Field.\n\n"
    "  report['X']            a value, signed where its logical range is\n"
    "  report['Button 3']     True when that button is on\n"
    "  report['X'] = 5        range-checked (ValueError outside the logical range)\n"
    "  report.raw('X')        the raw field\n"
    "  report.scaled('X')     its physical value with units, or None\n"
    "  report.pressed()       (usage, name) of the buttons on\n"
    "  bytes(report), dict(report), report.to_dict()";

// Called once from the module's init. The contains slot matters beside the iterator: without it
// Python would answer `in` by comparing with the names one by one, and "Button 3" would not be
// found in a report whose field is called "Button".
py::object MakeReportType() {
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(ReportDealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(ReportRepr)},
        {Py_tp_iter, reinterpret_cast<void*>(ReportIter)},
        {Py_tp_doc, const_cast<char*>(kReportDoc)},
        {Py_tp_methods, kReportMethods},
        {Py_tp_getset, kReportProperties},
        {Py_tp_members, kReportMembers},
        {Py_mp_subscript, reinterpret_cast<void*>(ReportSubscript)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(ReportAssign)},
        {Py_mp_length, reinterpret_cast<void*>(ReportLength)},
        {Py_sq_contains, reinterpret_cast<void*>(ReportContains)},
        {0, nullptr},
    };
    // Reports come from devices only: Python cannot make one.
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
    constexpr unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
#else
    constexpr unsigned int flags = Py_TPFLAGS_DEFAULT;  // before Python 3.10: no tp_new below
#endif
    // The flags leave out Py_TPFLAGS_BASETYPE, so Python code cannot derive from Report and
    // objects of this type have the layout of ReportObject.
    static PyType_Spec reportTypeShape = {"hidport._hidport.Report", sizeof(ReportObject), 0, flags, slots};
    PyObject* type = PyType_FromSpec(&reportTypeShape);
    if (!type) throw py::error_already_set();
    ReportType = reinterpret_cast<PyTypeObject*>(type);
    // PyType_FromSpec lets the type inherit object's tp_new. Cleared, a call of Report() raises
    // TypeError; otherwise it could produce an object whose C++ part was never constructed.
    ReportType->tp_new = nullptr;
    return py::reinterpret_borrow<py::object>(type);  // ReportType keeps a reference for the process
}

// ---- Device -----------------------------------------------------------------------

bool Listed(const std::string& path) {
    // Compares the path letter by letter with the listed ones. Whether the listing was complete is
    // ignored: it only helps to choose an error message for a path that did not open.
    std::vector<std::string> paths;
    HidDevice::DevicePaths(paths);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

class Device {
public:
    explicit Device(const std::string& path) : state(std::make_shared<DeviceState>()) {
        state->path = path;
        {
            // Opening talks to the system and may take time. The GIL must be back before the
            // checks and BuildFields, which raise exceptions and create Python objects.
            py::gil_scoped_release unlocked;
            state->device = std::make_unique<HidDevice>(path);
        }
        // Construction reads at least one link collection node from any
        // device; an object for a path that opens nothing has none.
        if (state->device->Caps().NumberLinkCollectionNodes == 0) {
            // With an error_code, exists and is_character_file answer false instead of throwing,
            // for example when a directory on the way may not be read.
            std::error_code error;
            const bool file = std::filesystem::exists(path, error);
            // The order of the three tests picks the message: no file and not listed is "not
            // found", a file that is no character device is "no HID device", and what is left must
            // exist but could not be opened. Listed is asked because a device path need not be a
            // file on each platform.
            if (!file && !Listed(path)) Raise(DeviceNotFoundError, "no HID device at '" + path + "'");
            if (file && !std::filesystem::is_character_file(path, error))
                Raise(HidError, "'" + path + "' is no HID device");
            Raise(PyExc_PermissionError,
                  "cannot open '" + path + "': no access (see `hidport udev-rule`), or it is no HID device");
        }
        BuildFields(*state);
        state->hasInputs = state->device->Caps().InputReportByteLength > 0;
        py::gil_scoped_release unlocked;
        // A failure is stored and not raised, so a device that can be described but not read still
        // gives its fields and strings.
        state->connected = state->device->Connect();
    }

    State state;

    // Guards the calls that reach for the device. It only tests the flag; the HidDevice object
    // stays alive after closing, which is why properties such as vendor_id and caps work without
    // it.
    HidDevice& Open() const {
        if (state->closed) Raise(DeviceClosedError, "the device '" + state->path + "' is closed");
        return *state->device;
    }
    // Used by Read and Send. A device whose first Connect failed is tried again at each call, so a
    // program can go on once access has been granted. The lock on the GIL is back before the
    // exception is raised.
    HidDevice& Connected() const {
        HidDevice& device = Open();
        if (!state->connected) {
            py::gil_scoped_release unlocked;
            state->connected = device.Connect();
        }
        if (!state->connected)
            Raise(HidError, "cannot open '" + state->path + "' for reading and writing (no access, or it is gone)");
        return device;
    }

    void Close() {
        // Set before Disconnect: a read or send that ends because of it then finds the flag and
        // raises DeviceClosedError. In the other order the same thread could take the early end
        // for an unplugged device. A second Close runs the same two steps again.
        state->closed = true;
        py::gil_scoped_release unlocked;
        state->device->Disconnect();
    }

    // Waits for `lock` in slices, looking at signals between.
    template <typename Mutex>
    static bool LockWithin(Mutex& mutex, std::optional<Clock::time_point> deadline) {
        for (;;) {
            auto slice = std::chrono::milliseconds(kSliceMs);
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                // The time left is cut to whole milliseconds, so anything under 1 ms counts as
                // over. One try without waiting is still made, so a free mutex is obtained even
                // with a timeout of 0.
                if (left.count() <= 0) return mutex.try_lock();
                slice = std::min(slice, left);
            }
            bool locked;
            {
                // The thread that holds the mutex needs the GIL to finish its call and unlock.
                // Waiting here with the GIL held would block both.
                py::gil_scoped_release unlocked;
                locked = mutex.try_lock_for(slice);
            }
            if (locked) return true;
            CheckSignals();
        }
    }

    static std::optional<Clock::time_point> DeadlineOf(const std::optional<double>& timeout) {
        if (!timeout) return std::nullopt;
        // Written as a negation so that NaN fails too, since any comparison with NaN is false.
        // "*timeout < 0" would let it through.
        if (!(*timeout >= 0)) RaiseValue("timeout must be None or a number of seconds >= 0");
        // A timeout of 1.5 becomes 1500000 microseconds from now. The steady clock is used, so
        // setting the system time does not shorten or stretch a wait.
        return Clock::now() + std::chrono::microseconds(static_cast<long long>(*timeout * 1e6));
    }

    // Two ways in: if no other thread is reading, a waiting report is fetched at once; otherwise
    // the call queues for readMutex first. Both go on in WaitForReport when there is nothing yet.
    py::object Read(std::optional<double> timeout) {
        HidDevice& device = Connected();
        if (!state->hasInputs) RaiseValue("'" + state->path + "' has no input reports");
        // DeadlineOf makes the same check, but the path below can return a report before it is
        // reached. Checked here, a bad timeout fails each time and not just when no report is
        // waiting.
        if (timeout && !(*timeout >= 0)) RaiseValue("timeout must be None or a number of seconds >= 0");
        // A report already waiting is taken without a wait, a look at the
        // clock or letting go of the GIL: the read loop's common case.
        if (state->readMutex.try_lock()) {
            // adopt_lock because try_lock has already taken the mutex. The lock is moved into
            // WaitForReport, so no other thread can slip in between the first look and the wait.
            std::unique_lock<std::timed_mutex> held(state->readMutex, std::adopt_lock);
            if (HidDevice::Report* report = device.Read(0)) return MakeReport(Report(state, report));
            return WaitForReport(device, DeadlineOf(timeout), std::move(held));
        }
        // Taken before the wait for the mutex, so the time spent queueing behind another reader
        // counts against the caller's timeout.
        const auto deadline = DeadlineOf(timeout);
        // Not getting a turn in time looks the same to the caller as no report in time: None.
        if (!LockWithin(state->readMutex, deadline)) return py::none();
        return WaitForReport(device, deadline, std::unique_lock<std::timed_mutex>(state->readMutex, std::adopt_lock));
    }

    // Reads in slices until a report comes, the deadline passes (None), the
    // device fails or a signal handler raises. `held` is the read lock.
    py::object WaitForReport(HidDevice& device, std::optional<Clock::time_point> deadline,
                             std::unique_lock<std::timed_mutex> held) {
        (void)held;  // kept until the read ends
        for (;;) {
            int slice = kSliceMs;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                // With 120 ms left the slice is 50, with 20 ms left it is 20, and past the
                // deadline it is 0, which still makes one last read without waiting.
                slice = static_cast<int>(std::max<long long>(0, std::min<long long>(slice, left.count())));
            }
            HidDevice::Report* report;
            // Taken right before the read, because the time the read took is what tells a timeout
            // from a failure below.
            const Clock::time_point started = Clock::now();
            {
                py::gil_scoped_release unlocked;
                report = device.Read(slice);
            }
            if (report) return MakeReport(Report(state, report));
            // Has to come before the test for a vanished device: closing also ends a read early,
            // and the time alone cannot tell the two apart.
            if (state->closed) Raise(DeviceClosedError, "the device '" + state->path + "' was closed during the read");
            // A read that gave up before its time failed: the device is gone.
            if (Clock::now() - started < std::chrono::milliseconds(slice) - std::chrono::milliseconds(1))
                Raise(DeviceGoneError, "reading '" + state->path + "' failed: the device is gone");
            CheckSignals();
            if (deadline && Clock::now() >= *deadline) return py::none();
        }
    }

    // Makes an empty report for the caller to fill. It needs an open device but not a connected
    // one. `type` is output or feature; an input report comes from Read alone.
    Report NewReport(HIDP_REPORT_TYPE type, std::optional<unsigned> reportId) {
        HidDevice& device = Open();
        const HIDP_CAPS caps = device.Caps();
        const unsigned length = type == HidP_Output ? caps.OutputReportByteLength : caps.FeatureReportByteLength;
        // A length of 0 in the capabilities means that the device has no report of this type at
        // all.
        if (length == 0) RaiseValue("'" + state->path + "' has no " + TypeName(type) + " reports");
        const auto& ids = state->byId[type];
        // Without a given ID the lowest one with fields is taken, as the map is sorted; with IDs 2
        // and 5 that is 2. A type without any fields falls back to 0.
        unsigned id = reportId ? *reportId : (ids.empty() ? 0 : ids.begin()->first);
        // The test is skipped for a type without fields, since there is no list to compare with.
        // Otherwise an unknown ID raises ValueError, and the text names those that exist.
        if (reportId && !ids.empty() && ids.count(id) == 0) {
            std::string known;
            for (const auto& [n, list] : ids) known += (known.empty() ? "" : ", ") + std::to_string(n);
            RaiseValue("report ID " + std::to_string(id) + " is no " + TypeName(type) + " report of '" + state->path +
                       "' (" + known + ")");
        }
        HidDevice::Report* report = type == HidP_Output ? device.CreateOutputReport()
                                                        : device.CreateFeatureReport(static_cast<unsigned char>(id));
        if (!report) Raise(HidError, "cannot make a report");
        // Owns the library's report from here on, so it is freed if one of the following steps
        // throws.
        Report out(state, report);
        // CreateOutputReport takes no ID, unlike CreateFeatureReport, so the ID is put in by
        // replacing all bytes: zeros with the ID in byte 0. For ID 0 there is nothing to change.
        if (type == HidP_Output && id != 0) {
            const unsigned char byte = static_cast<unsigned char>(id);
            std::vector<unsigned char> bytes(report->Length(), 0);
            bytes[0] = byte;
            report->SetBytes(bytes.data(), static_cast<unsigned>(bytes.size()));
        }
        return out;
    }

    // `state` is compared by identity, so a report made by another Device object is refused even
    // when both have the same path. `call` is the Python name of the method, used in the message.
    const Report& Own(const Report& report, HIDP_REPORT_TYPE type, const char* call) const {
        if (report.state != state) RaiseValue(std::string(call) + ": the report belongs to another device");
        if (report.Type() != type)
            RaiseValue(std::string(call) + " takes an " + TypeName(type) + " report, not an " +
                       TypeName(report.Type()) + " one");
        return report;
    }

    void Send(const Report& report, std::optional<double> timeout) {
        // Checked before the device is touched, so a wrong report raises ValueError whatever the
        // state of the connection.
        Own(report, HidP_Output, "send");
        HidDevice& device = Connected();
        // One deadline for the whole call: what is spent waiting for another sender is missing for
        // the transfer.
        const auto deadline = DeadlineOf(timeout);
        if (!LockWithin(state->sendMutex, deadline)) Raise(PyExc_TimeoutError, "the device is busy sending");
        // LockWithin left the mutex locked; adopting it unlocks it on each of the exits below, the
        // exceptions included.
        std::lock_guard<std::timed_mutex> held(state->sendMutex, std::adopt_lock);
        int ms = -1;
        if (deadline)
            ms = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
        bool sent;
        {
            py::gil_scoped_release unlocked;
            sent = device.Send(report.report.get(), ms);
        }
        if (sent) return;
        // Send answers a bare false, so the cause is worked out afterwards in this order: closed
        // by another thread, out of time, and otherwise a failure of the device.
        if (state->closed) Raise(DeviceClosedError, "the device '" + state->path + "' was closed during the send");
        if (deadline && Clock::now() >= *deadline)
            Raise(PyExc_TimeoutError, "the device did not take the report within the time");
        Raise(DeviceGoneError, "sending to '" + state->path + "' failed: the device is gone or refused the report");
    }

    // The raw way to send: the bytes go into a new output report and from there through Send, with
    // its locking and timeout. The report ID is taken from byte 0 of the data, replacing the one
    // NewReport chose.
    std::size_t Write(const py::bytes& data, std::optional<double> timeout) {
        std::string bytes = data;
        if (bytes.empty()) RaiseValue("write takes at least one byte (byte 0 the report ID)");
        Report report = NewReport(HidP_Output, std::nullopt);
        if (bytes.size() > report.report->Length())
            RaiseValue(std::to_string(bytes.size()) + " bytes are longer than the output report (" +
                       std::to_string(report.report->Length()) + " bytes)");
        report.report->SetBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned>(bytes.size()));
        Send(report, timeout);
        // The length of the report and not of the data: 3 bytes written to a device with 9-byte
        // output reports give 9.
        return report.report->Length();
    }

    // The ID goes into the new report first, as it tells the device which one to answer with; the
    // call then fills that same object. Feature transfers take neither readMutex nor sendMutex and
    // have no timeout.
    Report GetFeature(unsigned reportId) {
        Report report = NewReport(HidP_Feature, reportId);
        bool ok;
        {
            py::gil_scoped_release unlocked;
            ok = state->device->GetFeature(report.report.get());
        }
        if (!ok) {
            // The device may have been closed by another thread while the GIL was released. That
            // case gets its own exception before the failure is put down to the device.
            if (state->closed) Raise(DeviceClosedError, "the device '" + state->path + "' is closed");
            Raise(DeviceGoneError,
                  "the device '" + state->path + "' did not answer for feature report " + std::to_string(reportId));
        }
        return report;
    }

    // Goes through Open and not Connected, so it is attempted even when the device could not be
    // opened for reading and writing.
    void SetFeature(const Report& report) {
        Own(report, HidP_Feature, "set_feature");
        HidDevice& device = Open();
        bool ok;
        {
            py::gil_scoped_release unlocked;
            ok = device.SendFeature(report.report.get());
        }
        if (!ok)
            Raise(DeviceGoneError,
                  "the device '" + state->path + "' did not take feature report " + std::to_string(report.Id()));
    }
};

// Reads the stored lists and not the device, so the fields stay available after close. Each Field
// gets the address of a list element together with a share in the state that owns it.
py::tuple FieldTuple(const State& state, HIDP_REPORT_TYPE type) {
    const auto& fields = state->fields[type];
    py::tuple out(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = py::cast(Field{state, &fields[i]});
    return out;
}

std::string FieldRepr(const Field& f) {
    const Usage& u = f.u();
    std::string text = "<hidport.Field " + std::string(TypeName(f.info->type)) + " '" + f.info->name +
                       "' page=" + Hex(u.UsagePage(), 2) + " ";
    // Buttons show their usage range, values and arrays their size and logical range, because the
    // logical range of a button field says nothing of use to a reader.
    if (u.IsButton()) {
        text += "usages=" + Hex(u.UsageMin(), 2) + ".." + Hex(u.UsageMax(), 2) + " button";
    } else {
        text += "usage=" + Hex(u.GetUsage(), 2) + (IsArray(u) ? " array" : " value") + " " +
                std::to_string(u.BitSize()) + " bits x" + std::to_string(u.ReportCount()) + " logical " +
                std::to_string(u.LogicalMin()) + ".." + std::to_string(u.LogicalMax());
    }
    return text + " report_id=" + std::to_string(u.ReportId()) + ">";
}

// ---- Device.read ----------------------------------------------------------------------
// read is a method of CPython's vectorcall interface beside the pybind11
// class: pybind11's dispatch (its argument conversions, the overload
// records) costs more than a read of a waiting report.

Device& DeviceOf(PyObject* self) {
    // The method's descriptor has checked that `self` is a Device.
    void* value = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr();
    // Null when the C++ object was never built, as with Device.__new__ or a subclass that does not
    // call its base's __init__. pybind11's own dispatch would check this; read goes round that
    // dispatch and has to do it here.
    if (!value) throw py::type_error("the Device was not initialised");
    return *static_cast<Device*>(value);
}

// read(timeout=None)
PyObject* DeviceRead(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* names) {
    return Guarded(
        [&]() -> PyObject* {
            // In this calling convention `args` holds the positional arguments followed by the
            // values of the keywords, and `names` the keywords' names or null. The sum is limited
            // to 1 first, so args[0] is the timeout in either form.
            PyObject* timeoutArg = count > 0 ? args[0] : nullptr;
            const Py_ssize_t named = names ? PyTuple_GET_SIZE(names) : 0;
            if (count + named > 1)
                throw py::type_error("read() takes at most 1 argument (" + std::to_string(count + named) + " given)");
            if (named == 1) {
                // Keywords come interned: the same str object as ours, as a rule.
                static PyObject* const timeoutName = PyUnicode_InternFromString("timeout");
                PyObject* name = PyTuple_GET_ITEM(names, 0);
                // Comparing the pointers settles the usual case. The text is compared as well
                // because a name built at run time and passed with ** may be a different str
                // object with the same content.
                if (name != timeoutName && PyUnicode_Compare(name, timeoutName) != 0)
                    throw py::type_error("read() got an unexpected keyword argument '" +
                                         py::str(name).cast<std::string>() + "'");
                timeoutArg = args[0];
            }
            std::optional<double> timeout;
            if (timeoutArg && timeoutArg != Py_None) {
                // Exact floats and ints take the direct conversions, and other objects go through
                // __float__. A -1.0 may be an error or a real argument, so the pending exception
                // decides; a real -1.0 goes on to Read, which refuses it with ValueError.
                const double seconds = PyFloat_CheckExact(timeoutArg)  ? PyFloat_AS_DOUBLE(timeoutArg)
                                       : PyLong_CheckExact(timeoutArg) ? PyLong_AsDouble(timeoutArg)
                                                                       : PyFloat_AsDouble(timeoutArg);
                if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                timeout = seconds;
            }
            return DeviceOf(self).Read(timeout).release().ptr();
        },
        nullptr);
}

// The flags must match DeviceRead's four parameters. The descriptor created in the module's init
// points to this entry for good, so it has static storage.
PyMethodDef kDeviceRead = {
    "read", AsCFunction(DeviceRead), METH_FASTCALL | METH_KEYWORDS,
    "read($self, /, timeout=None)\n--\n\n"
    "The next input report, waiting up to `timeout` seconds (None: no limit); None when none came in time. "
    "Releases the GIL; Ctrl-C ends it. DeviceGoneError when the device is unplugged, DeviceClosedError when "
    "close() ends it."};

// ---- Watcher ------------------------------------------------------------------------

class Watcher {
public:
    Watcher(const HidWatcher::Filter& filter, bool initial) {
        {
            py::gil_scoped_release unlocked;
            watcher = std::make_unique<HidWatcher>(filter, initial);
        }
        if (!watcher->IsOpen()) Raise(HidError, "cannot watch for devices: the platform's notifications are not there");
    }

    std::unique_ptr<HidWatcher> watcher;
    // Events fetched but not yet delivered are those from `next` to the end. __next__ and wait()
    // draw from the same queue, so changing from one to the other loses nothing.
    std::vector<HidWatcher::Event> pending;
    std::size_t next = 0;

    // Waits up to `timeout` seconds (None: no limit) for events; an empty
    // list when the time ran out, StopIteration-worthy false once closed.
    bool Fill(std::optional<double> timeout) {
        const auto deadline = Device::DeadlineOf(timeout);
        for (;;) {
            int slice = kSliceMs;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                // A timeout of 0 still makes one Wait without delay, which suits wait(0) after a
                // selector has reported the descriptor as ready.
                slice = static_cast<int>(std::max<long long>(0, std::min<long long>(slice, left.count())));
            }
            bool open;
            std::vector<HidWatcher::Event> events;
            {
                py::gil_scoped_release unlocked;
                // Waits into a local list, since `pending` belongs to the part that runs with the
                // GIL held.
                open = watcher->Wait(slice, events);
            }
            if (!open) return false;
            if (!events.empty()) {
                pending.insert(pending.end(), events.begin(), events.end());
                return true;
            }
            CheckSignals();
            if (deadline && Clock::now() >= *deadline) return true;
        }
    }
};

py::object EventObject(const HidWatcher::Event& e) {
    // Indexed by the event's kind, so the order has to follow that enumeration. The record's
    // arguments are passed by position.
    static const char* const kinds[] = {"arrival", "removal", "overflow"};
    return Record("WatchEvent")(kinds[e.kind], e.path, e.vendorId, e.productId, e.usagePage, e.usage);
}

HidWatcher::Filter FilterOf(const py::object& filter, int vendorId, int productId, int usagePage, int usage) {
    HidWatcher::Filter f;
    auto take = [](const py::object& source, const char* name, int given) -> unsigned short {
        // A separate argument wins over the filter object: vendor_id=0 beside a filter with a
        // vendor means any vendor. Negative values, such as the default -1, stand for "not given".
        if (given >= 0) return SixteenBits(py::int_(given), name);
        // A dict is searched by key and any other object by attribute, so the package's record and
        // a plain object work alike. An attribute that is None counts as absent, and a value found
        // nowhere becomes 0, which matches any device.
        if (py::isinstance<py::dict>(source)) {
            py::dict d = py::reinterpret_borrow<py::dict>(source);
            if (d.contains(name)) return SixteenBits(d[name], name);
        } else if (!source.is_none() && py::hasattr(source, name)) {
            const py::object a = source.attr(name);
            if (!a.is_none()) return SixteenBits(a, name);
        }
        return 0;
    };
    f.vendorId = take(filter, "vendor_id", vendorId);
    f.productId = take(filter, "product_id", productId);
    f.usagePage = take(filter, "usage_page", usagePage);
    f.usage = take(filter, "usage", usage);
    return f;
}

// ---- Virtual devices and recordings -------------------------------------------------------

std::vector<unsigned char> BytesOf(const py::handle& data, const char* what) {
    // The types are tested because bytes() of an arbitrary object is too generous: a list of ints
    // would pass unnoticed. `what` names the argument in the message.
    if (!py::isinstance<py::bytes>(data) && !py::isinstance<py::bytearray>(data) &&
        !py::isinstance<py::memoryview>(data))
        throw py::type_error(std::string(what) + " is bytes");
    const std::string text = py::bytes(py::reinterpret_borrow<py::object>(data));
    return std::vector<unsigned char>(text.begin(), text.end());
}

#ifndef _WIN32
using hidport::testing::VirtualDevice;

class Virtual {
public:
    explicit Virtual(std::unique_ptr<VirtualDevice> d) : device(std::move(d)) {}
    // Shared and not unique, because the thread of play_recording takes a share of its own and
    // must not lose the device while it runs.
    std::shared_ptr<VirtualDevice> device;
    std::string name;
};
#endif

// Decoded events of a recording: each report fed to an in-process device
// made from the recording and read back through HidDevice, as the tool's
// `decode` does.
struct DecodedStream {
#ifndef _WIN32
    // Declared first and so destroyed last: the reading devices in `collections` disconnect before
    // the virtual device they read from is unplugged.
    std::unique_ptr<VirtualDevice> source;
#endif
    hidport::recording::Recording recording;
    std::vector<State> collections;
    // Says which collection to read from after a report was fed, since a recording holds the
    // reports of the whole device. The second number is an index into `collections`.
    std::map<unsigned, std::size_t> owner;  // report ID -> collection
    // True when any input field has an ID other than 0. The first byte of a recorded report is
    // then its ID; otherwise it is data and the ID is taken as 0.
    bool numbered = false;
    // Only moves forward, so a decoder can be gone through once.
    std::size_t next = 0;
};

}  // namespace

PYBIND11_MODULE(_hidport, m) {
    m.doc() = "hidport's native part: HID devices, their fields by name, virtual devices and recordings.";
    m.attr("__version__") = HIDPORT_VERSION_STRING;

    // Must come first, as the other three are derived from it. The globals keep their references
    // for the life of the process, because Raise uses them from any call.
    HidError = PyErr_NewExceptionWithDoc(
        "hidport.HidError", "A HID device call failed (an OSError; the subclasses say how).", PyExc_OSError, nullptr);
    // Two bases, so that code written for files catches it with FileNotFoundError and code written
    // for this package with HidError.
    py::tuple notFoundBases = py::make_tuple(py::handle(HidError), py::handle(PyExc_FileNotFoundError));
    DeviceNotFoundError = PyErr_NewExceptionWithDoc("hidport.DeviceNotFoundError",
                                                    "No HID device has that path (also a FileNotFoundError).",
                                                    notFoundBases.ptr(), nullptr);
    DeviceClosedError =
        PyErr_NewExceptionWithDoc("hidport.DeviceClosedError", "The device was closed.", HidError, nullptr);
    DeviceGoneError = PyErr_NewExceptionWithDoc(
        "hidport.DeviceGoneError", "The device is gone (unplugged) or refused the transfer.", HidError, nullptr);
    m.attr("HidError") = py::handle(HidError);
    m.attr("DeviceNotFoundError") = py::handle(DeviceNotFoundError);
    m.attr("DeviceClosedError") = py::handle(DeviceClosedError);
    m.attr("DeviceGoneError") = py::handle(DeviceGoneError);

    // ---- names
    m.def(
        "usage_name",
        [](unsigned page, unsigned usage) {
            // Checked before the casts below, which would drop the upper bits: 0x10001 would be
            // looked up as 1.
            if (page > 0xFFFF || usage > 0xFFFF) RaiseValue("page and usage are 0..0xffff");
            return hidport::UsageName(static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(usage));
        },
        py::arg("page"), py::arg("usage"), "The usage's name in the HID Usage Tables, '' when they have none.");
    m.def(
        "page_name",
        [](unsigned page) {
            if (page > 0xFFFF) RaiseValue("page is 0..0xffff");
            return hidport::UsagePageName(static_cast<std::uint16_t>(page));
        },
        py::arg("page"), "The usage page's name, '' when the tables have none.");
    m.def(
        "find_usage",
        [](const std::string& name, py::object page) -> py::object {
            if (!page.is_none()) {
                const std::uint16_t p = PageOf(page);
                // With a page, numbers are understood too: "3" on page "Button" gives (9, 3).
                // Without one, only names are searched, because a bare number says nothing about
                // its page.
                return py::make_tuple(p, UsageOf(p, py::str(name)));
            }
            const auto all = hidport::FindUsageOnAnyPage(name);
            if (all.empty()) RaiseValue("'" + name + "' names no usage");
            // A name may stand on several pages; the first match of the tables is the answer.
            // Giving `page` picks another.
            return py::make_tuple(all.front().first, all.front().second);
        },
        py::arg("name"), py::arg("page") = py::none(),
        "(page, usage) for a usage name ('X', 'hat switch', 'LeftShift'), on `page` when given; ValueError when "
        "no usage has that name.");

    // ---- fields
    py::class_<Field>(m, "Field",
                      "One field of a device's input, output or feature reports: a button range, a value or a "
                      "value array, as the device's usage list describes it. Use it, or its name, as a report's "
                      "key.")
        .def_property_readonly(
            "name", [](const Field& f) { return f.info->pyName; },
            "'X', 'Wheel'; a button range by its page: 'Button', 'LED'; '#2' after a name repeated in one report")
        .def_property_readonly(
            "kind", [](const Field& f) { return TypeName(f.info->type); }, "'input', 'output' or 'feature'")
        .def_property_readonly("page", [](const Field& f) { return f.u().UsagePage(); })
        .def_property_readonly("page_name", [](const Field& f) { return hidport::UsagePageName(f.u().UsagePage()); })
        .def_property_readonly(
            "usage", [](const Field& f) { return f.u().GetUsage(); }, "a value's usage; a button range's first usage")
        .def_property_readonly("usage_min", [](const Field& f) { return f.u().UsageMin(); })
        .def_property_readonly("usage_max",
                               [](const Field& f) { return f.u().IsButton() ? f.u().UsageMax() : f.u().GetUsage(); })
        .def_property_readonly("report_id", [](const Field& f) { return f.u().ReportId(); })
        .def_property_readonly("bit_size", [](const Field& f) { return f.u().BitSize(); })
        .def_property_readonly("count", [](const Field& f) { return f.u().ReportCount(); })
        .def_property_readonly("logical_min", [](const Field& f) { return f.u().LogicalMin(); })
        .def_property_readonly("logical_max", [](const Field& f) { return f.u().LogicalMax(); })
        .def_property_readonly("physical_min", [](const Field& f) { return f.u().PhysicalMin(); })
        .def_property_readonly("physical_max", [](const Field& f) { return f.u().PhysicalMax(); })
        .def_property_readonly(
            "units", [](const Field& f) { return f.u().Units(); }, "the HID unit code (0: none)")
        .def_property_readonly("unit_exponent", [](const Field& f) { return f.u().UnitsExponentValue(); })
        .def_property_readonly(
            "unit", [](const Field& f) { return hidport::UnitName(f.u().Units()); },
            "the unit's name: 'cm', 'deg', 'cm s^-2'; '' for none")
        .def_property_readonly("is_button", [](const Field& f) { return f.u().IsButton(); })
        .def_property_readonly(
            "is_value", [](const Field& f) { return f.u().IsValue() && !IsArray(f.u()); }, "a single value")
        .def_property_readonly(
            "is_array", [](const Field& f) { return IsArray(f.u()); },
            "a buffered-bytes field, read and written as bytes")
        .def_property_readonly("is_signed", [](const Field& f) { return f.info->isSigned; })
        .def_property_readonly("is_absolute", [](const Field& f) { return f.u().IsAbsolute(); })
        .def_property_readonly("has_null", [](const Field& f) { return f.u().HasNull(); })
        .def_property_readonly("link_collection", [](const Field& f) { return f.u().LinkCollection(); })
        .def("__eq__",
             [](const Field& a, const py::object& b) {
                 // Equal means the same field of the same Device object, by address. The hash uses
                 // the same address, so equal fields hash alike and can be dictionary keys.
                 // Another type compares unequal instead of raising.
                 return py::isinstance<Field>(b) && b.cast<const Field&>().info == a.info;
             })
        .def("__hash__", [](const Field& f) { return std::hash<const void*>()(f.info); })
        .def("__repr__", &FieldRepr);

    // ---- reports
    m.attr("Report") = MakeReportType();

    // ---- devices
    py::class_<Device>(m, "Device",
                       "An open HID device interface (one top-level collection), by path as hidport.devices() "
                       "lists it.\n\n"
                       "  with hidport.Device(path) as pad:\n"
                       "      report = pad.read(timeout=1.0)\n"
                       "      print(report['X'], report.pressed())\n\n"
                       "Raises DeviceNotFoundError for a path with no device, PermissionError without access.")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", [](const Device& d) { return d.state->path; })
        .def_property_readonly("closed", [](const Device& d) { return d.state->closed.load(); })
        .def_property_readonly("vendor_id", [](const Device& d) { return d.state->device->VendorId(); })
        .def_property_readonly("product_id", [](const Device& d) { return d.state->device->ProductId(); })
        .def_property_readonly("version", [](const Device& d) { return d.state->device->Version(); })
        .def_property_readonly(
            "bus",
            [](const Device& d) -> py::object {
                switch (d.state->device->BusType()) {
                    case HidDevice::Bus::Usb: return py::str("usb");
                    case HidDevice::Bus::Bluetooth: return py::str("bluetooth");
                    case HidDevice::Bus::I2c: return py::str("i2c");
                    case HidDevice::Bus::Spi: return py::str("spi");
                    case HidDevice::Bus::Virtual: return py::str("virtual");
                    case HidDevice::Bus::Unknown: break;
                }
                return py::none();
            },
            "the bus the device is attached by: 'usb', 'bluetooth', 'i2c', 'spi', 'virtual', or None")
        .def_property_readonly("manufacturer",
                               [](const Device& d) {
                                   // Open may raise a Python exception, so it comes before the GIL
                                   // is released. The result becomes a Python object after the
                                   // lambda has ended, when the GIL is held again. Product and
                                   // serial follow the same order.
                                   HidDevice& device = d.Open();
                                   py::gil_scoped_release unlocked;
                                   return device.Manufacturer();
                               })
        .def_property_readonly("product",
                               [](const Device& d) {
                                   HidDevice& device = d.Open();
                                   py::gil_scoped_release unlocked;
                                   return device.Product();
                               })
        .def_property_readonly("serial",
                               [](const Device& d) {
                                   HidDevice& device = d.Open();
                                   py::gil_scoped_release unlocked;
                                   return device.SerialNumber();
                               })
        .def_property_readonly("report_descriptor",
                               [](const Device& d) {
                                   std::vector<unsigned char> bytes;
                                   HidDevice& device = d.Open();
                                   {
                                       // The inner block ends before py::bytes is built below, as
                                       // creating a Python object needs the GIL.
                                       py::gil_scoped_release unlocked;
                                       bytes = device.ReportDescriptor();
                                   }
                                   return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                               })
        .def_property_readonly(
            "caps",
            [](const Device& d) {
                // Does not go through Open, so the capabilities can still be read after close. The
                // fields are passed to the record by position, which ties this list to the order
                // the record declares.
                const HIDP_CAPS c = d.state->device->Caps();
                return Record("Caps")(c.UsagePage, c.Usage, c.InputReportByteLength, c.OutputReportByteLength,
                                      c.FeatureReportByteLength, c.NumberLinkCollectionNodes, c.NumberInputButtonCaps,
                                      c.NumberInputValueCaps, c.NumberInputDataIndices, c.NumberOutputButtonCaps,
                                      c.NumberOutputValueCaps, c.NumberOutputDataIndices, c.NumberFeatureButtonCaps,
                                      c.NumberFeatureValueCaps, c.NumberFeatureDataIndices);
            },
            "the collection's capabilities (hidport.Caps)")
        .def_property_readonly(
            "inputs", [](const Device& d) { return FieldTuple(d.state, HidP_Input); }, "the input fields")
        .def_property_readonly(
            "outputs", [](const Device& d) { return FieldTuple(d.state, HidP_Output); }, "the output fields")
        .def_property_readonly(
            "features", [](const Device& d) { return FieldTuple(d.state, HidP_Feature); }, "the feature fields")
        .def(
            "output_report",
            [](Device& d, std::optional<unsigned> id) { return MakeReport(d.NewReport(HidP_Output, id)); },
            py::arg("report_id") = py::none(), "a zero-filled output report (byte 0 its ID) to fill and send()")
        .def(
            "feature_report",
            [](Device& d, std::optional<unsigned> id) { return MakeReport(d.NewReport(HidP_Feature, id)); },
            py::arg("report_id") = py::none(), "a zero-filled feature report to fill and set_feature()")
        .def(
            "send",
            [](Device& d, const py::handle& report, std::optional<double> timeout) {
                d.Send(ReportArgument(report, "send"), timeout);
            },
            py::arg("report"), py::arg("timeout") = py::none(),
            "Writes an output report, waiting up to `timeout` seconds (None: no limit): TimeoutError when it "
            "did not go in time, ValueError for a report that is not this device's output report.")
        .def("write", &Device::Write, py::arg("data"), py::arg("timeout") = py::none(),
             "Writes raw bytes as an output report (byte 0 the report ID), zero-filled to the report's length; "
             "answers the bytes written.")
        .def(
            "get_feature", [](Device& d, unsigned reportId) { return MakeReport(d.GetFeature(reportId)); },
            py::arg("report_id") = 0, "The device's current feature report of that ID.")
        .def(
            "set_feature",
            [](Device& d, const py::handle& report) { d.SetFeature(ReportArgument(report, "set_feature")); },
            py::arg("report"), "Sends a feature report to the device.")
        .def("close", &Device::Close,
             "Closes the device; a read() blocked in another thread ends. Any number of times.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Device& d, py::args) { d.Close(); })
        .def("__repr__", [](const Device& d) {
            char ids[16];
            // Two numbers of four hex digits with a colon make 9 characters, as in "1209:0001", so
            // they fit the buffer with its ending zero.
            std::snprintf(ids, sizeof ids, "%04x:%04x", d.state->device->VendorId(), d.state->device->ProductId());
            const HIDP_CAPS c = d.state->device->Caps();
            return "<hidport.Device '" + d.state->path + "' " + ids + " " + UsageLabel(c.UsagePage, c.Usage) +
                   (d.state->closed ? " closed>" : " open>");
        });

    {
        py::object deviceClass = m.attr("Device");
        // Adds read to the finished class from outside. The descriptor checks that `self` is a
        // Device or derived from it before DeviceRead runs, which DeviceOf depends on.
        PyObject* read = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(deviceClass.ptr()), &kDeviceRead);
        if (!read) throw py::error_already_set();
        deviceClass.attr("read") = py::reinterpret_steal<py::object>(read);
    }

    m.def(
        "device_paths",
        []() {
            std::vector<std::string> paths;
            bool complete;
            {
                py::gil_scoped_release unlocked;
                complete = HidDevice::DevicePaths(paths);
            }
            // An incomplete listing that found something is still returned; the exception is for
            // one that failed and has nothing to show. No devices at all with a complete listing
            // gives an empty list.
            if (!complete && paths.empty()) Raise(HidError, "the devices cannot be listed");
            return paths;
        },
        "The path of every HID device interface present, one per top-level collection.");

    // ---- watcher
    py::class_<Watcher>(m, "Watcher",
                        "Arrivals and removals of HID devices, as an iterable of hidport.WatchEvent:\n\n"
                        "  for event in hidport.Watcher(vendor_id=0x046d): print(event)\n\n"
                        "fileno() is a descriptor for selectors/asyncio (then call wait(0)); close() from "
                        "another thread ends the iteration.")
        .def(
            py::init([](const py::object& filter, int vendorId, int productId, int usagePage, int usage, bool initial) {
                return std::make_unique<Watcher>(FilterOf(filter, vendorId, productId, usagePage, usage), initial);
            }),
            py::arg("filter") = py::none(), py::kw_only(), py::arg("vendor_id") = -1, py::arg("product_id") = -1,
            py::arg("usage_page") = -1, py::arg("usage") = -1, py::arg("initial") = false,
            "`filter`: a hidport.Filter or dict of vendor_id, product_id, usage_page, usage (0 or absent: any); "
            "initial=True reports the devices present now as arrivals first.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](Watcher& w) {
                 // The queue is emptied only when all of it was delivered, so several events that
                 // arrived together come out one per call. The wait has no time limit: it ends
                 // with an event, with close() or with a signal handler's exception.
                 while (w.next >= w.pending.size()) {
                     w.pending.clear();
                     w.next = 0;
                     if (!w.Fill(std::nullopt)) throw py::stop_iteration();
                 }
                 return EventObject(w.pending[w.next++]);
             })
        .def(
            "wait",
            [](Watcher& w, std::optional<double> timeout) {
                py::list out;
                // Events left over from an iteration are given at once, without waiting. Only an
                // empty queue leads to Fill, whose false answer means closed and raises here,
                // whereas __next__ just ends.
                if (w.next >= w.pending.size()) {
                    w.pending.clear();
                    w.next = 0;
                    if (!w.Fill(timeout)) Raise(DeviceClosedError, "the watcher is closed");
                }
                for (; w.next < w.pending.size(); ++w.next) out.append(EventObject(w.pending[w.next]));
                w.pending.clear();
                w.next = 0;
                return out;
            },
            py::arg("timeout") = py::none(),
            "The events that came, waiting up to `timeout` seconds for the first (None: no limit); [] when none "
            "came. DeviceClosedError once closed.")
        .def("fileno",
             [](const Watcher& w) {
#ifdef _WIN32
                 (void)w;
                 Raise(PyExc_OSError, "fileno: on Windows the watcher has an event handle, not a descriptor");
                 return 0;
#else
                 const int fd = w.watcher->Handle();
                 // A negative handle is an error here because a selector given one would fail with
                 // a less clear message.
                 if (fd < 0) Raise(DeviceClosedError, "the watcher is closed");
                 return fd;
#endif
             })
        .def_property_readonly("closed", [](const Watcher& w) { return !w.watcher->IsOpen(); })
        .def(
            "close", [](Watcher& w) { w.watcher->Close(); }, "Stops watching; safe from any thread.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Watcher& w, py::args) { w.watcher->Close(); })
        .def("__repr__", [](const Watcher& w) {
            return std::string("<hidport.Watcher ") + (w.watcher->IsOpen() ? "open>" : "closed>");
        });

    // ---- recordings
    py::class_<DecodedStream>(m, "_Decoder")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](DecodedStream& s) -> py::object {
            if (s.next >= s.recording.events.size()) throw py::stop_iteration();
#ifdef _WIN32
            throw py::stop_iteration();
#else
            // The position moves on before the report is fed, so after an exception the next call
            // goes on with the following event.
            const hidport::recording::Event& event = s.recording.events[s.next++];
            const unsigned id = s.numbered ? event.report.at(0) : 0;
            // Cannot miss: _decode has looked up every event's ID in `owner` before it returned
            // the decoder.
            const std::size_t reader = s.owner.at(id);
            HidDevice& device = *s.collections[reader]->device;
            HidDevice::Report* report;
            {
                py::gil_scoped_release unlocked;
                // One report is fed and read back before the next, so the report that arrives is
                // the one of this event and its line number fits. Both steps run without the GIL,
                // and the read gives up after 1000 ms.
                s.source->FeedInput(event.report);
                report = device.Read(1000);
            }
            if (!report) Raise(HidError, "line " + std::to_string(event.line) + ": the report was not read back");
            // Time is given in seconds: 1500000 microseconds become 1.5. The report shares its
            // collection's state, so it stays usable after the decoder is gone.
            return Record("DecodedEvent")(
                static_cast<double>(event.microseconds) / 1e6, reader, MakeReport(Report(s.collections[reader], report)),
                event.line);
#endif
        });

    m.def(
        "_decode",
        [](const std::string& text, const std::string& source) {
            auto s = std::make_unique<DecodedStream>();
            s->recording = hidport::recording::Parse(text, source);  // std::invalid_argument: ValueError
#ifdef _WIN32
            RaiseValue("decode plays the recording into a virtual device, which the Linux build has");
#else
            s->source = VirtualDevice::FromRecording(text, source);
            // Builds one state per top-level collection by the same steps as the Device
            // constructor, so that the decoded reports resolve keys just like those of a real
            // device. No Device object is involved.
            for (const std::string& path : s->source->Paths()) {
                auto state = std::make_shared<DeviceState>();
                state->path = path;
                state->device = std::make_unique<HidDevice>(path);
                BuildFields(*state);
                if (!state->device->Connect()) Raise(HidError, "cannot connect to the recording's device");
                state->connected = true;
                // emplace keeps the first entry, so an ID seen in two collections belongs to the
                // earlier one. The size is read before the push_back below and is therefore the
                // index this collection will get.
                for (const FieldInfo& f : state->fields[HidP_Input])
                    s->owner.emplace(f.u->ReportId(), s->collections.size());
                s->collections.push_back(std::move(state));
            }
            // Can only be decided after all collections have been read, since a single nonzero ID
            // means that every report starts with one.
            for (const auto& [id, reader] : s->owner) s->numbered = s->numbered || id != 0;
            // All events are checked before the first is decoded, so a recording that does not fit
            // its descriptor fails at once with source and line and not halfway through the
            // iteration. at(0) throws on an empty report instead of reading past its end.
            for (const hidport::recording::Event& event : s->recording.events) {
                const unsigned id = s->numbered ? event.report.at(0) : 0;
                if (s->owner.count(id) == 0)
                    RaiseValue(source + ":" + std::to_string(event.line) + ": input report " + std::to_string(id) +
                               " has no field to decode");
            }
#endif
            return s;
        },
        py::arg("text"), py::arg("source") = "recording");

#ifndef _WIN32
    // ---- virtual devices
    py::module_ testing = m.def_submodule("testing", "In-process virtual HID devices for tests.");
    py::class_<Virtual>(testing, "VirtualDevice",
                        "A HID device that lives in this process, made from a report descriptor: while it is "
                        "plugged in, hidport.devices() lists its paths and hidport.Device opens them. The test "
                        "plays the device's side.\n\n"
                        "  with VirtualDevice(descriptor, 0x1209, 0x0001, name='Test Pad') as pad:\n"
                        "      with hidport.Device(pad.paths[0]) as dev:\n"
                        "          pad.feed_input(b'\\x01\\x05')\n"
                        "          report = dev.read(1.0)")
        .def(py::init([](const py::object& descriptor, unsigned vendorId, unsigned productId, unsigned version,
                         const std::string& name) {
                 // The numbers arrive as plain unsigned ints and are narrowed to 16 bits below;
                 // without the test a larger one would be cut to a different ID.
                 if (vendorId > 0xFFFF || productId > 0xFFFF || version > 0xFFFF)
                     RaiseValue("vendor_id, product_id and version are 0..0xffff");
                 const auto bytes = BytesOf(descriptor, "descriptor");
                 auto v = std::make_unique<Virtual>(std::make_unique<VirtualDevice>(
                     bytes, static_cast<unsigned short>(vendorId), static_cast<unsigned short>(productId),
                     static_cast<unsigned short>(version), name));
                 v->name = name;
                 return v;
             }),
             py::arg("descriptor"), py::arg("vendor_id") = 0x1209, py::arg("product_id") = 0x0001, py::kw_only(),
             py::arg("version") = 0, py::arg("name") = "hidport virtual device",
             "Plugs in a device presenting `descriptor`; ValueError saying at which byte and why when the parser "
             "refuses it.")
        .def_static(
            "from_recording",
            [](const std::string& text, const std::string& source) {
                auto v = std::make_unique<Virtual>(VirtualDevice::FromRecording(text, source));
                // The text is parsed a second time just for the device's name, which __repr__
                // shows. FromRecording comes first, so a faulty text already fails there.
                v->name = hidport::recording::Parse(text, source).device.name;
                return v;
            },
            py::arg("text"), py::arg("source") = "recording",
            "A device made from the text of a hid-tools recording (its descriptor, IDs, name and input reports); "
            "ValueError 'SOURCE:LINE: what is wrong' for a fault.")
        .def_property_readonly(
            "paths", [](const Virtual& v) { return v.device->Paths(); }, "one path per top-level collection")
        .def_property_readonly("recorded_events", [](const Virtual& v) { return v.device->RecordedEvents(); })
        .def(
            "feed_input",
            [](Virtual& v, const py::object& report) {
                const auto bytes = BytesOf(report, "report");
                // A false answer means that the device is no longer plugged in; it becomes an
                // exception so that a test does not go on waiting for a report that was never
                // sent.
                if (!v.device->FeedInput(bytes)) Raise(DeviceGoneError, "the virtual device is unplugged");
            },
            py::arg("report"),
            "The device sends an input report, as on the wire (report ID first when the device numbers them).")
        .def(
            "take_output",
            [](Virtual& v, int timeoutMs) {
                std::vector<unsigned char> report;
                // A negative timeout counts as 0, which still makes one try below before
                // TimeoutError.
                const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
                for (;;) {
                    const int left = static_cast<int>(std::max<long long>(
                        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
                    bool got;
                    {
                        py::gil_scoped_release unlocked;
                        got = v.device->TakeOutput(report, std::min(left, kSliceMs));
                    }
                    if (got) return py::bytes(reinterpret_cast<const char*>(report.data()), report.size());
                    CheckSignals();
                    // `left` was measured before the wait. If it was no longer than a slice, that
                    // wait has used up the rest. With 120 ms the waits are about 50, 50 and 20;
                    // the third starts with `left` at 20 and ends in the exception.
                    if (left <= kSliceMs)
                        Raise(PyExc_TimeoutError,
                              "no output report within " + std::to_string(std::max(0, timeoutMs)) + " ms");
                }
            },
            py::arg("timeout_ms") = 1000,
            "The oldest output report sent to the device (byte 0 its report ID); TimeoutError when none came "
            "within `timeout_ms`.")
        .def(
            "set_feature_report",
            [](Virtual& v, const py::object& report) { v.device->SetFeatureReport(BytesOf(report, "report")); },
            py::arg("report"), "The feature report the device answers get_feature with for its ID (byte 0).")
        .def(
            "take_feature_set",
            [](Virtual& v) -> py::object {
                std::vector<unsigned char> report;
                // Does not wait, unlike take_output: None says that nothing has been set since the
                // last call.
                if (!v.device->TakeFeatureSet(report)) return py::none();
                return py::bytes(reinterpret_cast<const char*>(report.data()), report.size());
            },
            "The oldest feature report set on the device and not yet taken, or None.")
        .def(
            "play_recording",
            [](Virtual& v, double speed) {
                // The player runs in a thread of its own, so that this one
                // looks at Python's signals between slices. Unplugging is
                // what ends the library's player early: Ctrl-C unplugs.
                std::shared_ptr<VirtualDevice> device = v.device;
                // The lambda holds its own share of the device, so the player can finish even if
                // the Python object goes away. A future from std::async waits for its thread when
                // destroyed, so leaving this function early needs the player stopped first.
                std::future<bool> played =
                    std::async(std::launch::async, [device, speed] { return device->PlayRecording(speed); });
                for (;;) {
                    std::future_status status;
                    {
                        py::gil_scoped_release unlocked;
                        status = played.wait_for(std::chrono::milliseconds(kSliceMs));
                    }
                    // get() also rethrows an exception from the player's thread, so a failure
                    // there reaches the Python caller.
                    if (status == std::future_status::ready) return played.get();
                    try {
                        CheckSignals();
                    } catch (...) {
                        // Unplugging comes before the wait: otherwise this thread would sit until
                        // the whole recording had been played. The GIL is then released while the
                        // player winds down, and the handler's exception goes on unchanged.
                        device->Unplug();
                        py::gil_scoped_release unlocked;
                        played.wait();
                        throw;
                    }
                }
            },
            py::arg("speed") = 1.0,
            "Feeds the recording's reports in their timing divided by `speed`; blocks until done (unplug() from "
            "another thread ends it; Ctrl-C ends it with KeyboardInterrupt and unplugs the device). True when all "
            "were fed, False when unplugged first.")
        .def(
            "feed_recording", [](Virtual& v) { return v.device->FeedRecording(); },
            "Feeds the recording's reports at once; False when unplugged first.")
        .def(
            "unplug", [](Virtual& v) { v.device->Unplug(); },
            "The device is gone: reads on it fail, a blocked "
            "read ends.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Virtual& v, py::args) { v.device->Unplug(); })
        .def("__repr__", [](const Virtual& v) {
            // The list may be empty; front() would be undefined then, so the text simply ends
            // after the name.
            const auto& paths = v.device->Paths();
            return "<hidport.testing.VirtualDevice '" + v.name + "' " + (paths.empty() ? "" : paths.front()) + ">";
        });
#endif
}
