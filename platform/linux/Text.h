// Linux's device strings, handed out as valid UTF-8: malformed input becomes
// U+FFFD, never an error.
#pragma once

#include <cstddef>
#include <string>

namespace hidport::linuxhid {

// The text up to its first NUL, each malformed sequence's first byte
// replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace hidport::linuxhid
