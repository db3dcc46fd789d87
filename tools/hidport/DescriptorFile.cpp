#include "DescriptorFile.h"

#include "Device.h"
#include "ToolPlatform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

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

std::optional<Bytes> ParseHexText(const std::string& text, std::string* problem) {
    Bytes bytes;
    std::string token;
    bool comment = false;
    std::size_t line = 1;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (comment) {
            if (c == '\n') {
                comment = false;
                ++line;
            }
            continue;
        }
        const bool separator = c == ',' || c == '#' || std::isspace(static_cast<unsigned char>(c));
        if (!separator) {
            token += c;
            continue;
        }
        if (!token.empty() && !AppendToken(token, bytes)) {
            if (problem != nullptr) *problem = "bad hex at line " + std::to_string(line) + ": '" + token + "'";
            return std::nullopt;
        }
        token.clear();
        if (c == '#') comment = true;
        if (c == '\n') ++line;
    }
    if (bytes.empty()) {
        if (problem != nullptr) *problem = "no hex bytes in the file";
        return std::nullopt;
    }
    return bytes;
}

namespace {

// Printable ASCII and white space only: a file meant as hex text.
bool IsText(const std::string& content) {
    return std::all_of(content.begin(), content.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\r' || byte == '\t';
    });
}

}  // namespace

Bytes LoadDescriptor(const std::string& file) {
    auto cannotRead = [&file](int error) { return Failure(file + ": cannot read the file: " + std::strerror(error)); };
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) throw cannotRead(errno);
    std::string content;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        content.append(chunk, got);
        if (content.size() > kMaxFileBytes) throw Failure(file + ": too large for a report descriptor");
    }
    if (std::ferror(in.get())) throw cannotRead(errno != 0 ? errno : EIO);
    return DescriptorOfContent(file, content);
}

Bytes DescriptorOfContent(const std::string& name, const std::string& content) {
    if (content.size() > kMaxFileBytes) throw Failure(name + ": too large for a report descriptor");
    if (content.empty()) throw Failure(name + ": the file is empty");
    if (!IsText(content)) return Bytes(content.begin(), content.end());
    std::string problem;
    if (auto bytes = ParseHexText(content, &problem)) return *bytes;
    throw Failure(name + ": " + problem);
}

std::string ReadStdin(std::size_t limit) {
    BinaryStdin();  // a descriptor's raw bytes as they are
    std::string content;
    char chunk[4096];
    while (content.size() < limit) {
        std::cin.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - content.size())));
        content.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
        if (!std::cin) break;
    }
    if (std::cin.bad()) throw Failure(std::string("stdin: cannot read: ") + std::strerror(errno != 0 ? errno : EIO));
    return content;
}

}  // namespace hidport::tool
