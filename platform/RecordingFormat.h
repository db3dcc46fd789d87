// The library's reader of hid-tools recordings: the public part
// (<hidport/Recording.h>: the records and Parse) and what only the library
// and the tool use.
#pragma once

#include <hidport/Recording.h>

#include <string>

namespace hidport::recording {

// True when `text` is text with an R: line: a recording rather than a
// descriptor's hex text or binary bytes.
bool IsRecordingText(const std::string& text);

}  // namespace hidport::recording
