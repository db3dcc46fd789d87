// Report descriptor files: hex text (bytes as "05 01", "0x05, 0x01" or runs
// such as "0501", '#' comments to the end of the line) or raw binary.
#pragma once

#include "Internals.h"

#include <optional>
#include <string>

namespace hidport::tool {

// The bytes of hex text, or nothing when `text` is not hex text.
std::optional<Bytes> ParseHexText(const std::string& text);

// The descriptor in `file`: hex text when it reads as such, else the bytes as
// they are. Throws Failure when the file cannot be read or holds no byte.
Bytes LoadDescriptor(const std::string& file);

}  // namespace hidport::tool
