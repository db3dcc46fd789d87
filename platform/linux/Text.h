// UTF-8 and UTF-16, the encodings of Linux's device strings and of the
// platform's wide strings. Malformed input becomes U+FFFD, never an error.
#pragma once

#include <cstddef>
#include <string>

namespace hidport::linuxhid {

std::u16string Utf16FromUtf8(const std::string& text);
// The text up to its first NUL, each malformed sequence's first byte
// replaced by U+FFFD, as a trip through UTF-16 would give it.
std::string ValidUtf8(const std::string& text);
std::string Utf8FromUtf16(const char16_t* text, std::size_t length);

}  // namespace hidport::linuxhid
