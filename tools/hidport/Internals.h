// The tool's only window on the library's internals and on the platform: the
// descriptor parser's verdict and its decoding of reports without a device,
// and the reason an open fails; on Linux, also the kernel's uevent files,
// read by the library's reader. Everything else in the tool uses the public
// interface only.
#pragma once

#include "ReportFields.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace hidport::tool {

using Bytes = std::vector<std::uint8_t>;

// Why the parser refused a descriptor.
struct DescriptorProblem {
    std::uint32_t status = 0;
    std::size_t offset = 0;
    std::string reason;
};

// True when the parser accepts `descriptor`; otherwise fills `problem`.
// `collections` becomes the number of top-level collections on success.
bool CheckDescriptor(const Bytes& descriptor, std::size_t& collections, DescriptorProblem& problem);

// Where a usage's field lies, as the library's parser lays out the report
// descriptor: its first bit, and what its main item states.
struct FieldPlace {
    unsigned bitOffset = 0;    // the usage's first bit in its report, byte 0 (the report ID) included
    unsigned reportCount = 0;  // the main item's Report Count
    unsigned reportSize = 0;   // the main item's Report Size
};

// The usage lists of one collection in descriptor order, main item after
// main item and each item's usages in the order it names them (HidDevice
// lists buttons before values, and the platform one main item's caps in
// reverse), with each usage's FieldPlace. Where the descriptor cannot be had
// or its fields are not the lists' (a refused descriptor, a rebuilt one that
// lacks a usage), the lists keep their own order and no place is known.
class FieldLayout {
public:
    // The lists of `device`, laid out by its report descriptor.
    explicit FieldLayout(const HidDevice& device);
    // The lists `lists` (input, output, feature, as HidDevice makes them) of
    // one of the top-level collections of `descriptor`: the one whose fields
    // they are.
    FieldLayout(const Bytes& descriptor, std::array<std::vector<const Usage*>, 3> lists);

    bool Known() const { return !places.empty(); }
    const std::vector<const Usage*>& Ordered(HIDP_REPORT_TYPE type) const { return lists.at(type); }
    // Null when not known.
    const FieldPlace* Place(const Usage* u) const;

private:
    std::array<std::vector<const Usage*>, 3> lists;
    std::unordered_map<const Usage*, FieldPlace> places;
};

// A report descriptor parsed by the library's own parser, on both builds: the
// input usage lists of its top-level collections as HidDevice lists them, and
// input reports decoded by them as HidDevice::Report decodes a report read
// from a device of that descriptor.
class ParsedDescriptor {
public:
    // Throws std::runtime_error when the parser refuses `descriptor`.
    explicit ParsedDescriptor(const Bytes& descriptor);
    ~ParsedDescriptor();
    ParsedDescriptor(const ParsedDescriptor&) = delete;
    ParsedDescriptor& operator=(const ParsedDescriptor&) = delete;

    std::size_t Collections() const;
    // The input usage list of collection `index` (from 0, in descriptor
    // order), in descriptor order (FieldLayout's); its reports list it so.
    const std::vector<const Usage*>& InputUsages(std::size_t index) const;
    // The input report `wire` as the device sends it (report ID first when
    // the device numbers its reports: `numbered`), as collection `index`
    // reads it: in the collection's input length, byte 0 the report ID (0
    // unnumbered), the missing bytes zero and any beyond cut. The object is
    // the collection's one, valid until the next call for it; one thread at
    // a time.
    const ReportFields& Input(std::size_t index, const Bytes& wire, bool numbered) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// A value field's raw bits `raw` as HidDevice::Report::GetSignedValue reads
// them: sign-extended when the field's logical minimum is negative.
long SignedValueOf(const Usage& u, unsigned long raw);

// Why opening `path` fails, as one of a few cases the tool explains.
enum class OpenProblem { None, NotFound, AccessDenied, Busy, Other };
struct OpenDiagnosis {
    OpenProblem problem = OpenProblem::None;
    unsigned long error = 0;  // the platform's error code
};
// Opens and closes `path` with the access the library uses for queries
// (read = write = false), or for reading or writing.
OpenDiagnosis DiagnoseOpen(const std::string& path, bool read, bool write);

#ifdef __linux__
// What the kernel's uevent file of a HID device says of it, read as the
// library reads it: the name a device chose cannot pass for another field.
struct KernelUevent {
    bool hasIds = false;  // a well-formed HID_ID line
    unsigned bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;
    std::string physicalPath;
};
KernelUevent ParseKernelUevent(const std::string& text);
#endif

}  // namespace hidport::tool
