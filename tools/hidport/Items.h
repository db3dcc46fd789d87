// A report descriptor as its items, one a line, the way HID item decoders
// print them: byte offset, the item's bytes, its name and argument
// (`Usage Page (Generic Desktop)`, `Logical Minimum (-127)`,
// `Input (Data,Var,Rel)`), indented by collection (to the parser's nesting
// limit, no further, so the output is linear in the descriptor's length);
// each Input, Output and Feature item also says which bits of its report it
// takes, counted as on the wire (a numbered report's ID is its first byte).
#pragma once

#include "Internals.h"
#include "Names.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace hidport::tool {

// Prints every item of `descriptor`, then each report's length on the wire.
// A descriptor that ends inside an item is printed up to that item, which is
// named as cut short. Prints whatever the parser would make of it: a refused
// descriptor is still shown item by item.
void PrintItems(const Bytes& descriptor, Names& names, std::ostream& out);

// The length on the wire of each input report of `descriptor`, by report ID
// (0: the unnumbered report), its ID byte included when numbered: the bytes a
// device sends for it, as the parser lays the report out (the longest, where
// collections share an ID). Empty when the parser refuses the descriptor.
std::map<std::uint8_t, std::size_t> InputReportLengths(const Bytes& descriptor);

}  // namespace hidport::tool
