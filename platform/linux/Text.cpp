// Text conversions, and WideCharToMultiByte for CP_UTF8 on top of them.
#include "Text.h"

#include "Kernel.h"

#include <cstdint>
#include <cstring>

namespace hidport::linuxhid {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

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
    if (text.size() - at <= extra) {
        ++at;
        return kReplacement;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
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
        if (c == 0) {
            break;
        }
        AppendUtf8(c, out);
    }
    return out;
}

std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextFromUtf8(text, at);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string Utf8FromUtf16(const char16_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsSurrogate(c)) {
            c = kReplacement;  // a lone half of a pair
        }
        AppendUtf8(c, out);
    }
    return out;
}

}  // namespace hidport::linuxhid

using namespace hidport::linuxhid;

int WINAPI WideCharToMultiByte(unsigned int codePage, DWORD flags, const WCHAR* wide, int wideCount, char* multiByte,
                               int multiByteSize, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (codePage != CP_UTF8 || flags != 0 || defaultChar != nullptr || usedDefaultChar != nullptr || wide == nullptr ||
        wideCount == 0 || wideCount < -1 || multiByteSize < 0 || (multiByteSize > 0 && multiByte == nullptr)) {
        Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: up to and with the terminating null.
    std::size_t length = static_cast<std::size_t>(wideCount);
    if (wideCount == -1) {
        length = 0;
        while (wide[length] != 0) {
            ++length;
        }
        ++length;
    }
    const std::string text = Utf8FromUtf16(wide, length);
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int size = static_cast<int>(text.size());
    if (multiByteSize == 0) {
        return size;
    }
    if (size > multiByteSize) {
        Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByte, text.data(), text.size());
    return size;
}
