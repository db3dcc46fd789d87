// One fuzz case: parses the bytes as a report descriptor and runs every HidP_
// routine on each collection with reports of the right length and wrong ones.
// Shared by the libFuzzer target and the regression test that replays the
// committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hidport::fuzz {

// Empty when every property held; otherwise what broke. Memory errors are
// left to the sanitizers.
std::string FuzzOne(const std::uint8_t* data, std::size_t size);

}  // namespace hidport::fuzz
