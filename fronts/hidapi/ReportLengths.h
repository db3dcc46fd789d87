// The byte length of every report of a report descriptor, per type and ID,
// as the kernel counts them (the report's bits rounded up to bytes, and the
// ID byte of a numbered report): hidapi's calls hand reports out at these
// lengths, where hidport pads every report of a collection to its longest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hidport::hidapi {

class ReportLengths {
public:
    enum Type { Input = 0, Output = 1, Feature = 2 };

    ReportLengths() = default;
    explicit ReportLengths(const std::vector<unsigned char>& descriptor);

    // True when the descriptor declares a report ID.
    bool Numbered() const { return numbered; }
    // The length of report `id` of `type`, its ID byte included when
    // numbered; 0 for a report the descriptor does not declare.
    std::size_t Of(Type type, unsigned char id) const;
    // The same with the ID byte counted also when unnumbered: the length of
    // the report as hidapi's feature calls and hidport move it.
    std::size_t WithIdByte(Type type, unsigned char id) const;

private:
    bool numbered = false;
    std::array<std::array<std::uint32_t, 256>, 3> bits{};
};

}  // namespace hidport::hidapi
