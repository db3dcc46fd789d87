// The library's reader of hid-tools recordings: the public part
// (<hidport/Recording.h>: the reader and its records) and what only the
// library and the tool use.
#pragma once

#include <hidport/Recording.h>

#include <string_view>

namespace hidport::recording {

// True when `text` is text with an R: line: a recording rather than a
// descriptor's hex text or binary bytes.
bool IsRecordingText(std::string_view text);

}  // namespace hidport::recording
