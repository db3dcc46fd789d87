#include "DescriptorFile.h"

#include "Device.h"

#include <cctype>
#include <fstream>

namespace hidport::tool {
namespace {

// Real descriptors are at most a few kilobytes; this bounds what is read.
constexpr std::size_t kMaxFileBytes = 1 << 20;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One token: "0x5", "0x05", "5", "05" or an even run "050109".
bool AppendToken(const std::string& token, Bytes& bytes) {
    std::string digits = token;
    const bool prefixed = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (prefixed) digits.erase(0, 2);
    if (digits.empty()) return false;
    for (char c : digits)
        if (HexDigit(c) < 0) return false;
    if (digits.size() <= 2) {
        int value = 0;
        for (char c : digits) value = value * 16 + HexDigit(c);
        bytes.push_back(static_cast<std::uint8_t>(value));
        return true;
    }
    if (prefixed || digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
    return true;
}

}  // namespace

std::optional<Bytes> ParseHexText(const std::string& text) {
    Bytes bytes;
    std::string token;
    bool comment = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (comment) {
            if (c == '\n') comment = false;
            continue;
        }
        const bool separator = c == ',' || c == '#' || std::isspace(static_cast<unsigned char>(c));
        if (!separator) {
            token += c;
            continue;
        }
        if (!token.empty() && !AppendToken(token, bytes)) return std::nullopt;
        token.clear();
        if (c == '#') comment = true;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

Bytes LoadDescriptor(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure(file + ": cannot read the file");
    std::string content;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (content.size() > kMaxFileBytes) throw Failure(file + ": too large for a report descriptor");
    }
    if (in.bad()) throw Failure(file + ": cannot read the file");
    if (content.empty()) throw Failure(file + ": the file is empty");
    if (auto bytes = ParseHexText(content)) return *bytes;
    return Bytes(content.begin(), content.end());
}

}  // namespace hidport::tool
