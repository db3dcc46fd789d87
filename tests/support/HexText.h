// Reading the tests' data files: whole files, and hex text as the descriptor
// files of the tree write it; and writing bytes as hex text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hidport::testsupport {

// Reads a whole file into `text`; false when it cannot be read.
bool ReadFile(const std::string& path, std::string& text);

// Hex text ("05 01", "0x05,0x01", "0501") to bytes; '#' starts a comment.
std::vector<unsigned char> HexToBytes(const std::string& text);

// Bytes to hex text: two lower-case digits each, `separator` between them
// ("0501", "05 01").
std::string BytesToHex(const unsigned char* bytes, std::size_t size, std::string_view separator = "");
inline std::string BytesToHex(const std::vector<unsigned char>& bytes, std::string_view separator = "") {
    return BytesToHex(bytes.data(), bytes.size(), separator);
}

}  // namespace hidport::testsupport
