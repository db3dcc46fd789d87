// Reading the tests' data files: whole files, and hex text as the descriptor
// files of the tree write it.
#pragma once

#include <string>
#include <vector>

namespace hidport::testsupport {

// Reads a whole file into `text`; false when it cannot be read.
bool ReadFile(const std::string& path, std::string& text);

// Hex text ("05 01", "0x05,0x01", "0501") to bytes; '#' starts a comment.
std::vector<unsigned char> HexToBytes(const std::string& text);

}  // namespace hidport::testsupport
