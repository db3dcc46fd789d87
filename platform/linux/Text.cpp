// Device strings as valid UTF-8.
#include "Text.h"

#include <cstdint>
#include <cstring>

namespace hidport::linuxhid {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Takes a code point as NextFromUtf8 returns it, at most 0x10FFFF and no surrogate, and checks
// neither. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point at `at` of UTF-8 text, moving `at` past it. A malformed
// sequence (bad lead byte, missing continuation, overlong form, surrogate,
// beyond U+10FFFF) gives U+FFFD and moves past its first byte only.
char32_t NextFromUtf8(const std::string& text, std::size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t extra = 0;
    // `min` is the smallest code point that needs a sequence this long, so a smaller result
    // betrays an overlong form: C0 AF decodes to 0x2F, below 0x80.
    char32_t c = 0, min = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        ++at;
        return kReplacement;
    }
    // The remainder counts the lead byte too, so it must exceed `extra`: E2 82 at the end of the
    // text leaves 2 bytes where 3 are needed.
    if (text.size() - at <= extra) {
        ++at;
        return kReplacement;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            // Skipping just the lead lets the byte that broke the sequence be read again on its
            // own: E2 41 gives U+FFFD, then 'A'.
            ++at;
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < min || c > 0x10FFFF || IsSurrogate(c)) {
        ++at;
        return kReplacement;
    }
    at += extra + 1;
    return c;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextFromUtf8(text, at);
        // A zero byte ends the string; the overlong C0 80 comes back as replacements and does not.
        if (c == 0) {
            break;
        }
        AppendUtf8(c, out);
    }
    return out;
}

}  // namespace hidport::linuxhid
