/*
 * Turns whole files into strings, hex text into bytes and bytes into hex text. The three functions
 * keep no state and do not call one another.
 */
#include "HexText.h"

#include <fstream>
#include <sstream>

namespace hidport::testsupport {

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // An empty file puts no characters into s and so sets its failbit, but str() is still the
    // empty text and the read counts as done.
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::vector<unsigned char> HexToBytes(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
        } else if (digit(c) >= 0 && i + 1 < text.size() && digit(text[i + 1]) >= 0) {
            bytes.push_back(static_cast<unsigned char>(digit(c) * 16 + digit(text[i + 1])));
            i += 2;
        } else {
            // Separators end up here, and so does a digit without a second one right after it: "5
            // 01" gives the single byte 0x01.
            ++i;
        }
    }
    return bytes;
}

std::string BytesToHex(const unsigned char* bytes, std::size_t size, std::string_view separator) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * (2 + separator.size()));
    for (std::size_t i = 0; i < size; ++i) {
        // Put before each byte but the first, so no separator trails.
        if (i > 0) text += separator;
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

}  // namespace hidport::testsupport
