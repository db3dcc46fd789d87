// Report descriptor files: hex text (bytes as "05 01", "0x05, 0x01" or runs
// such as "0501", '#' comments to the end of the line) or raw binary.
#pragma once

#include "Internals.h"

#include <optional>
#include <string>

namespace hidport::tool {

// The bytes of hex text, or nothing when `text` is not hex text; then
// `problem`, when given, says where: "bad hex at line 3: '3O'".
std::optional<Bytes> ParseHexText(const std::string& text, std::string* problem = nullptr);

// The descriptor in `file`: a file of text (printable characters and white
// space only) must be hex text; any other file is taken byte for byte.
// Throws Failure when the file cannot be read (with the system's reason),
// holds no byte, or is text that is not hex.
Bytes LoadDescriptor(const std::string& file);
// The same for `content`, named `name` in messages.
Bytes DescriptorOfContent(const std::string& name, const std::string& content);

// Standard input, up to `limit` bytes (what follows is left unread).
// Throws Failure "stdin: cannot read: REASON".
std::string ReadStdin(std::size_t limit);

}  // namespace hidport::tool
