#include "Transfer.h"

#include "Describe.h"
#include "Device.h"
#include "Internals.h"
#include "Json.h"
#include "Output.h"

#include <hidport/UsageNames.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace hidport::tool {
namespace {

using Clock = std::chrono::steady_clock;

// One value field: the raw field, the value it means (sign-extended for a
// signed field), and its physical value where the field gives a physical
// range or units of its own.
struct Value {
    const Usage* u = nullptr;
    unsigned long raw = 0;
    long value = 0;
    bool physical = false;  // the field has a physical reading
    bool isNull = false;    // ... which it does not hold now (its null state, or out of range)
    long scaled = 0;
};

// Whether a value is worth showing beside the logical one: the field maps
// onto another range, or names units.
bool HasPhysicalReading(const Usage& u) {
    const bool ranged = u.PhysicalMin() != 0 || u.PhysicalMax() != 0;
    const bool sameRange = u.PhysicalMin() == u.LogicalMin() && u.PhysicalMax() == u.LogicalMax();
    return (ranged && !sameRange) || u.Units() != 0;
}

Value Read(const ReportFields& report, const Usage* u, unsigned long raw) {
    Value v;
    v.u = u;
    v.raw = raw;
    v.value = SignedValueOf(*u, raw);  // as GetSignedValue reads it, without reading the field again
    v.physical = HasPhysicalReading(*u);
    if (v.physical) v.isNull = !report.GetScaledValue(u, v.scaled);
    return v;
}

// A physical value with its unit exponent applied: 292 with exponent -2 is "2.92".
std::string Decimal(long value, int exponent) {
    std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : static_cast<long long>(value));
    if (exponent > 0) {
        digits += std::string(static_cast<std::size_t>(exponent), '0');
    } else if (exponent < 0) {
        const auto places = static_cast<std::size_t>(-exponent);
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, ".");
    }
    return (value < 0 ? "-" : "") + digits;
}

// The physical reading as shown: "90 deg", "2.92 cm", "null".
std::string PhysicalText(const Value& v) {
    if (v.isNull) return v.u->HasNull() ? "null" : "out of range";
    const std::string unit = UnitName(v.u->Units());
    const std::string number = Decimal(v.scaled, v.u->UnitsExponentValue());
    return unit.empty() ? number : number + " " + unit;
}

// The fields of one input report, decoded by the descriptors of its report ID:
// descriptors of other reports answer with a failure and are left out.
// `shown` is the order to show them in: the report's usage list's (the
// descriptor's, where known), a page's buttons at its first field.
struct Decoded {
    enum Kind : unsigned char { kButtons, kValue, kArray };
    bool matched = false;
    unsigned reportId = 0;
    std::vector<std::pair<unsigned short, std::vector<unsigned short>>> buttons;  // page, usages on
    std::size_t buttonPages = 0;                                                  // the entries of `buttons` in use
    std::vector<Value> values;
    std::vector<std::pair<const Usage*, std::vector<unsigned char>>> arrays;
    std::vector<std::pair<Kind, std::size_t>> shown;  // an entry of buttons, values or arrays
};

// Decodes into `d`, whose storage is reused: a thread decodes report after
// report into one object without allocating once it has grown.
void DecodeInto(const ReportFields& report, Decoded& d) {
    d.matched = false;
    d.values.clear();
    d.arrays.clear();
    d.shown.clear();
    // The button lists keep their storage: only the first `pages` are used.
    std::size_t pages = 0;
    thread_local std::vector<const Usage*> list;
    list.clear();
    report.GetUsageList(list);
    // GetUsages answers for a whole page at once: each page once.
    auto pageDone = [&d, &pages](unsigned short page) {
        return std::any_of(d.buttons.begin(), d.buttons.begin() + static_cast<std::ptrdiff_t>(pages),
                           [page](const auto& b) { return b.first == page; });
    };
    d.reportId = report.ReportId();
    for (const Usage* u : list) {
        // A usage that several reports share reads from this report's own
        // field only: the other reports' descriptors of it are not this one's.
        if (u->ReportId() != d.reportId) continue;
        if (u->IsButton()) {
            if (pageDone(u->UsagePage())) continue;
            if (d.buttons.size() == pages) d.buttons.emplace_back();
            auto& [page, on] = d.buttons[pages];
            on.clear();
            if (!report.GetUsages(u, on)) continue;
            page = u->UsagePage();
            d.shown.emplace_back(Decoded::kButtons, pages);
            ++pages;
            d.matched = true;
        } else if (u->IsValueArray()) {
            std::vector<unsigned char> data(u->DataSize());
            unsigned short size = u->DataSize();
            if (data.empty() || !report.GetValueArray(u, data.data(), size)) continue;
            data.resize(size);
            d.matched = true;
            d.shown.emplace_back(Decoded::kArray, d.arrays.size());
            d.arrays.emplace_back(u, data);
        } else {
            unsigned long raw = 0;
            if (!report.GetValue(u, raw)) continue;
            d.matched = true;
            d.shown.emplace_back(Decoded::kValue, d.values.size());
            d.values.push_back(Read(report, u, raw));
        }
    }
    d.buttonPages = pages;
}

Decoded Decode(const ReportFields& report) {
    Decoded d;
    DecodeInto(report, d);
    return d;
}

void AppendName(unsigned short page, unsigned short usage, Names& names, std::string& line) {
    const std::string& name = names.UsageName(page, usage);
    if (!name.empty()) {
        line += name;
        return;
    }
    line += Hex(page);
    line += ':';
    line += Hex(usage);
}

void AppendNumber(long long value, std::string& line) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, static_cast<std::size_t>(end - digits));
}

// "0x1f" for byte 0x1f, with `prefix`; two digits always.
void AppendHexByte(unsigned byte, bool prefix, std::string& line) {
    static const char kDigits[] = "0123456789abcdef";
    if (prefix) line += "0x";
    line += kDigits[(byte >> 4) & 15];
    line += kDigits[byte & 15];
}

// "Button [1, 3]": a page's buttons that are on.
void AppendButtons(const std::pair<unsigned short, std::vector<unsigned short>>& buttons, Names& names,
                   std::string& line) {
    const auto& [page, on] = buttons;
    const std::string& name = names.Page(page);
    line += name.empty() ? Hex(page) : name;
    line += " [";
    for (std::size_t i = 0; i < on.size(); ++i) {
        // "Button 3" on the Button page is shown as "3".
        const std::string& usage = names.UsageName(page, on[i]);
        if (i) line += ", ";
        if (usage.empty())
            line += Hex(on[i]);
        else if (!name.empty() && usage.compare(0, name.size(), name) == 0 && usage.size() > name.size() &&
                 usage[name.size()] == ' ')
            line.append(usage, name.size() + 1, std::string::npos);
        else
            line += usage;
    }
    line += ']';
}

// "X=5", "Hat Switch=2 (90 deg)".
void AppendValue(const Value& v, Names& names, std::string& line) {
    AppendName(v.u->UsagePage(), v.u->GetUsage(), names, line);
    line += '=';
    AppendNumber(v.value, line);
    if (v.physical) {
        line += " (";
        line += PhysicalText(v);
        line += ')';
    }
}

// "0xff00:0x30=[01 02 3f]".
void AppendArray(const std::pair<const Usage*, std::vector<unsigned char>>& array, Names& names, std::string& line) {
    const auto& [u, data] = array;
    AppendName(u->UsagePage(), u->GetUsage(), names, line);
    line += "=[";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) line += ' ';
        AppendHexByte(data[i], false, line);
    }
    line += ']';
}

// `head` names the report: "report 3" for the third one read, "feature".
// The line is made whole and written at once.
void PrintText(std::string_view head, const Decoded& d, Names& names, std::ostream& out) {
    // One buffer a thread, so a line costs no allocation once it is grown.
    thread_local std::string line;
    line.assign(head.data(), head.size());
    if (!d.matched) {
        line += "  (no field of the usage list matches)\n";
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        return;
    }
    line += "  id ";
    AppendNumber(d.reportId, line);
    for (const auto& [kind, index] : d.shown) {
        line += "  ";
        if (kind == Decoded::kButtons)
            AppendButtons(d.buttons[index], names, line);
        else if (kind == Decoded::kValue)
            AppendValue(d.values[index], names, line);
        else
            AppendArray(d.arrays[index], names, line);
    }
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// `key` and `number` name the report: "report" and its count for reads,
// "feature" and its ID for feature reports.
void PrintJson(const char* key, unsigned long number, const Decoded& d, std::ostream& out,
               const std::string& collection = "", const ReportDetail* detail = nullptr, int device = -1) {
    JsonWriter json(out);
    json.BeginObject().Field(key, number);
    if (device >= 0) json.Field("device", device);
    if (!collection.empty()) json.Field("collection", collection);
    if (detail != nullptr) {
        json.Field("microseconds", static_cast<unsigned long long>(detail->microseconds)).Key("bytes").BeginArray();
        for (std::uint8_t byte : *detail->wire) json.Value(static_cast<unsigned>(byte));
        json.EndArray();
    }
    if (d.matched) json.Field("ReportId", d.reportId);
    json.Key("buttons").BeginArray();
    for (std::size_t b = 0; b < d.buttonPages; ++b) {
        const auto& [page, on] = d.buttons[b];
        json.BeginObject().Field("UsagePage", page).Key("usages").BeginArray();
        for (unsigned short usage : on) json.Value(usage);
        json.EndArray().EndObject();
    }
    json.EndArray().Key("values").BeginArray();
    for (const Value& v : d.values) {
        json.BeginObject().Field("UsagePage", v.u->UsagePage()).Field("Usage", v.u->GetUsage());
        json.Field("value", v.raw).Field("signed", v.value);
        // The physical value only where the field holds one.
        if (v.physical && !v.isNull) {
            json.Field("physical", v.scaled).Field("unitExponent", v.u->UnitsExponentValue());
            json.Field("unit", UnitName(v.u->Units()));
        }
        json.EndObject();
    }
    json.EndArray().Key("arrays").BeginArray();
    for (const auto& [u, data] : d.arrays) {
        json.BeginObject().Field("UsagePage", u->UsagePage()).Field("Usage", u->GetUsage());
        json.Key("data").BeginArray();
        for (unsigned char byte : data) json.Value(static_cast<unsigned>(byte));
        json.EndArray().EndObject();
    }
    json.EndArray().EndObject();
    out << '\n';
}

// Calls Disconnect, which wakes a Read that waits, when the stop flag is set
// or the time limit passes; ends when the reader is done.
class ReadWatcher {
public:
    ReadWatcher(HidDevice& device, const ReadOptions& options)
        : thread([this, &device, &options] { Watch(device, options); }) {}
    ~ReadWatcher() { Finish(); }
    ReadWatcher(const ReadWatcher&) = delete;
    ReadWatcher& operator=(const ReadWatcher&) = delete;

    // Ends the watch; true when the watcher had stopped the reading.
    bool Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        return stopped;
    }

private:
    void Watch(HidDevice& device, const ReadOptions& options) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeLimitMs);
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            const bool interrupted = options.stop != nullptr && options.stop->load();
            if (interrupted || (options.timeLimitMs >= 0 && Clock::now() >= deadline)) {
                stopped = true;
                device.Disconnect();
                return;
            }
            // A signal handler cannot notify; the flag is polled.
            wake.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool stopped = false;
    std::thread thread;  // last: starts once the fields above exist
};

// Splits "PAGE:USAGE=VALUE" or "USAGE=VALUE" (`page` then empty); throws
// UsageError when it has neither shape.
void SplitField(const std::string& field, std::string& page, std::string& usage, std::string& value) {
    const std::size_t equals = field.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == field.size())
        throw UsageError("field '" + field + "' is not PAGE:USAGE=VALUE");
    const std::size_t colon = field.find(':');
    const bool paged = colon != std::string::npos && colon < equals;
    if (paged && (colon == 0 || equals == colon + 1)) throw UsageError("field '" + field + "' is not PAGE:USAGE=VALUE");
    page = paged ? field.substr(0, colon) : std::string();
    usage = paged ? field.substr(colon + 1, equals - colon - 1) : field.substr(0, equals);
    value = field.substr(equals + 1);
}

// " (close: 'X', 'Y')", or "" when no known name is close.
std::string CloseText(const std::string& close) { return close.empty() ? "" : " (close: " + close + ")"; }

unsigned short ResolvePage(const std::string& text, Names& names) {
    long long number = 0;
    if (ParseInteger(text, 0, 0xFFFF, number)) return static_cast<unsigned short>(number);
    if (auto page = names.FindPage(text)) return *page;
    throw UsageError("no usage page named '" + text + "'" + CloseText(names.PagesCloseTo(text)));
}

unsigned short ResolveUsage(unsigned short page, const std::string& text, Names& names) {
    long long number = 0;
    if (ParseInteger(text, 0, 0xFFFF, number)) return static_cast<unsigned short>(number);
    if (auto usage = names.FindUsage(page, text)) return *usage;
    throw UsageError("no usage named '" + text + "' on usage page " + names.PageLabel(page) +
                     CloseText(names.UsagesCloseTo(page, text)));
}

const Usage* FindField(const std::vector<const Usage*>& list, unsigned short page, unsigned short usage) {
    for (const Usage* u : list) {
        if (u->UsagePage() != page) continue;
        if (u->IsButton() ? (usage >= u->UsageMin() && usage <= u->UsageMax()) : u->GetUsage() == usage) return u;
    }
    return nullptr;
}

std::vector<unsigned char> ParseBytes(const std::string& field, const std::string& text) {
    std::vector<unsigned char> bytes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        long long byte = 0;
        if (!ParseInteger(text.substr(start, comma - start), 0, 0xFF, byte))
            throw UsageError("field '" + field + "': a value array takes bytes such as 1,2,0x3f");
        bytes.push_back(static_cast<unsigned char>(byte));
        start = comma + 1;
    }
    return bytes;
}

}  // namespace

bool ParseInteger(const std::string& text, long long min, long long max, long long& value) {
    if (text.empty() || text.size() > 20) return false;
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const std::string body = hex ? digits.substr(2) : digits;
    if (body.empty()) return false;
    for (char c : body)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    const long long magnitude = std::strtoll(body.c_str(), nullptr, hex ? 16 : 10);
    const long long result = negative ? -magnitude : magnitude;
    if (result < min || result > max) return false;
    value = result;
    return true;
}

std::vector<FieldArgument> ParseFields(const std::vector<std::string>& fields, Names& names) {
    std::vector<FieldArgument> parsed;
    for (const std::string& field : fields) {
        FieldArgument argument;
        argument.text = field;
        std::string pageText, usageText;
        SplitField(field, pageText, usageText, argument.value);
        if (!pageText.empty()) {
            const unsigned short page = ResolvePage(pageText, names);
            argument.usages.emplace_back(page, ResolveUsage(page, usageText, names));
        } else {
            long long number = 0;
            if (ParseInteger(usageText, 0, 0xFFFF, number))
                throw UsageError("field '" + field + "': a usage number needs its page, PAGE:USAGE=VALUE");
            argument.usages = names.FindUsageOnAnyPage(usageText);
            if (argument.usages.empty())
                throw UsageError("no usage named '" + usageText + "'" + CloseText(names.UsagesCloseTo(usageText)));
        }
        // A number, or a value array's bytes; which one the field takes is
        // known once the device is open.
        long long number = 0;
        if (argument.value.find(',') != std::string::npos)
            ParseBytes(field, argument.value);
        else if (!ParseInteger(argument.value, -2147483648LL, 0xFFFFFFFFLL, number))
            throw UsageError("field '" + field +
                             "': the value must be a 32-bit number (or bytes 1,2,0x3f for an array)");
        parsed.push_back(argument);
    }
    return parsed;
}

void PrintInputReport(const ReportFields& report, unsigned long number, const std::string& collection, bool json,
                      Names& names, std::ostream& out, const ReportDetail* detail, int device) {
    thread_local Decoded decoded;
    DecodeInto(report, decoded);
    if (json) {
        PrintJson("report", number, decoded, out, collection, detail, device);
        return;
    }
    thread_local std::string head;
    head.assign("report ");
    AppendNumber(static_cast<long long>(number), head);
    if (device >= 0) {
        head += "  device ";
        AppendNumber(device, head);
    }
    if (!collection.empty()) {
        head += "  ";
        head += collection;
    }
    if (detail != nullptr) {
        head += "  ";
        AppendNumber(static_cast<long long>(detail->microseconds / 1000000), head);
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%06u", static_cast<unsigned>(detail->microseconds % 1000000));
        head += fraction;
        head += " s ";
        for (std::uint8_t byte : *detail->wire) {
            head += ' ';
            AppendHexByte(byte, false, head);
        }
    }
    PrintText(head, decoded, names, out);
}

std::string ReportText(const ReportFields& report, Names& names) {
    std::ostringstream text;
    PrintText("", Decode(report), names, text);
    std::string line = text.str();
    while (!line.empty() && (line.back() == '\n' || line.front() == ' ')) {
        if (line.back() == '\n')
            line.pop_back();
        else
            line.erase(0, 1);
    }
    return line;
}

unsigned long ReadReports(HidDevice& device, const ReadOptions& options, Names& names, std::ostream& out) {
    // The fields of each report in the descriptor's order.
    const FieldLayout layout(device);
    ConnectDevice(device);
    unsigned long count = 0;
    bool stopped = false;
    bool waitedOut = false;  // a read gave up after waitMs
    {
        ReadWatcher watcher(device, options);
        while (options.count == 0 || count < options.count) {
            if (options.beforeRead) options.beforeRead(count);
            const auto started = Clock::now();
            std::unique_ptr<HidDevice::Report> report(options.waitMs >= 0 ? device.Read(options.waitMs)
                                                                          : device.Read());
            if (!report) {
                // Windows may end a wait up to one timer tick early.
                constexpr int kTimerSlackMs = 16;
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                waitedOut = options.waitMs >= 0 && waited.count() + kTimerSlackMs >= options.waitMs;
                break;
            }
            std::unique_lock<std::mutex> printing;
            unsigned long number = count + 1;
            if (options.share != nullptr) {
                printing = std::unique_lock<std::mutex>(options.share->lock);
                const unsigned long wanted = options.share->count;
                if (wanted != 0 && options.share->printed >= wanted) break;
                number = ++options.share->printed;
                if (number == wanted) options.share->done = true;
            }
            ++count;
            if (options.onReport)
                options.onReport(*report, number);
            else
                PrintInputReport(LibraryReportFields(*report, &layout.Ordered(HidP_Input)), number, options.collection,
                                 options.json, names, out);
            out.flush();
            CheckOutput(out);  // a failed write ends the reading at once
        }
        // A read can end just as the stop arrives, before the watcher acts.
        stopped = watcher.Finish() || (options.stop != nullptr && options.stop->load());
    }
    device.Disconnect();
    const bool missing = options.count != 0 && count < options.count;
    if (!stopped && waitedOut && missing)
        throw Failure(device.Path() + ": no report within " + std::to_string(options.waitMs) + " ms after " +
                      std::to_string(count) + " reports");
    if (!stopped && !waitedOut && (options.count == 0 || missing))
        throw Failure(device.Path() + ": reading failed after " + std::to_string(count) +
                      " reports (was the device removed?)");
    return count;
}

std::unique_ptr<HidDevice::Report> BuildReport(HidDevice& device, HIDP_REPORT_TYPE type,
                                               const std::vector<std::string>& fields, Names& names) {
    const std::string kind = kReportTypeNames[type];
    const HIDP_CAPS caps = device.Caps();
    if ((type == HidP_Output ? caps.OutputReportByteLength : caps.FeatureReportByteLength) == 0)
        throw Failure(device.Path() + ": the device has no " + kind + " report");
    std::vector<const Usage*> list;
    device.GetUsageList(type, list);
    // Every field is resolved first: the report carries the ID of theirs.
    struct Resolved {
        const std::string* field;
        const Usage* u;
        unsigned short usage;
        std::string valueText;
    };
    std::vector<Resolved> resolved;
    const std::vector<FieldArgument> arguments = ParseFields(fields, names);
    for (const FieldArgument& argument : arguments) {
        const std::string& field = argument.text;
        const Usage* u = nullptr;
        unsigned short page = argument.usages.front().first, usage = argument.usages.front().second;
        for (const auto& [candidatePage, candidateUsage] : argument.usages) {
            const Usage* found = FindField(list, candidatePage, candidateUsage);
            if (found == nullptr) continue;
            if (u != nullptr)
                throw UsageError("field '" + field + "': the name means fields on two usage pages; give PAGE:USAGE");
            u = found;
            page = candidatePage;
            usage = candidateUsage;
        }
        if (u == nullptr)
            throw Failure(device.Path() + ": no " + kind + " field " + names.PageLabel(page) + " " +
                          names.UsageLabel(page, usage) + " (see `hidport describe`)");
        const Usage* first = resolved.empty() ? u : resolved.front().u;
        if (first->ReportId() != u->ReportId())
            throw Failure("fields of " + kind + " reports " + std::to_string(first->ReportId()) + " and " +
                          std::to_string(u->ReportId()) + " cannot go in one report");
        resolved.push_back({&field, u, usage, argument.value});
    }
    const unsigned char id = resolved.empty() ? 0 : static_cast<unsigned char>(resolved.front().u->ReportId());
    std::unique_ptr<HidDevice::Report> report(type == HidP_Output ? device.CreateOutputReport()
                                                                  : device.CreateFeatureReport(id));
    for (const auto& [fieldPointer, u, usage, valueText] : resolved) {
        const std::string& field = *fieldPointer;
        bool done = true;
        long long value = 0;
        if (u->IsButton()) {
            if (!ParseInteger(valueText, 0, 1, value)) throw UsageError("field '" + field + "': a button takes 0 or 1");
            if (value == 1) done = report->SetUsages(u, {usage});
        } else if (u->IsValueArray()) {
            std::vector<unsigned char> bytes = ParseBytes(field, valueText);
            done = report->SetValueArray(u, bytes.data(), static_cast<unsigned short>(bytes.size()));
        } else {
            if (!ParseInteger(valueText, -2147483648LL, 0xFFFFFFFFLL, value))
                throw UsageError("field '" + field + "': the value must be a 32-bit number");
            // A field whose limits make a range takes only values in it.
            if (u->LogicalMin() <= u->LogicalMax() && (value < u->LogicalMin() || value > u->LogicalMax()))
                throw Failure("field '" + field + "': " + valueText + " is outside the field's logical range " +
                              std::to_string(u->LogicalMin()) + ".." + std::to_string(u->LogicalMax()));
            done = report->SetValue(u, static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
        }
        if (!done) throw Failure("the parser refused field '" + field + "'");
    }
    return report;
}

void PrintFeatureReport(HidDevice& device, unsigned reportId, bool json, Names& names, std::ostream& out) {
    std::vector<const Usage*> list;
    device.GetUsageList(HidP_Feature, list);
    const bool known =
        std::any_of(list.begin(), list.end(), [reportId](const Usage* u) { return u->ReportId() == reportId; });
    if (!known)
        throw Failure(device.Path() + ": no feature report with ID " + std::to_string(reportId) +
                      " (see `hidport describe`)");
    std::unique_ptr<HidDevice::Report> report(device.CreateFeatureReport(static_cast<unsigned char>(reportId)));
    if (!device.GetFeature(report.get()))
        throw Failure(device.Path() + ": the device did not answer the request for feature report " +
                      std::to_string(reportId));
    const FieldLayout layout(device);
    const Decoded decoded = Decode(LibraryReportFields(*report, &layout.Ordered(HidP_Feature)));
    if (json)
        PrintJson("feature", reportId, decoded, out);
    else
        PrintText("feature", decoded, names, out);
}

void SendFeatureReport(HidDevice& device, const HidDevice::Report& report) {
    if (!device.SendFeature(&report)) throw Failure(device.Path() + ": the device did not take the feature report");
}

void SendReport(HidDevice& device, const HidDevice::Report& report, int timeoutMs) {
    ConnectDevice(device);
    const bool sent = device.Send(&report, timeoutMs);
    device.Disconnect();
    if (!sent)
        throw Failure(device.Path() + ": the device did not take the report within " + std::to_string(timeoutMs) +
                      " ms");
}

}  // namespace hidport::tool
