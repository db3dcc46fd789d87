// A report descriptor as its items, one a line, the way HID item decoders
// print them: byte offset, the item's bytes, its name and argument
// (`Usage Page (Generic Desktop)`, `Logical Minimum (-127)`,
// `Input (Data,Var,Rel)`), indented by collection; each Input, Output and
// Feature item also says which bits of its report it takes, counted as on
// the wire (a numbered report's ID is its first byte).
#pragma once

#include "Internals.h"
#include "Names.h"

#include <ostream>

namespace hidport::tool {

// Prints every item of `descriptor`, then each report's length on the wire.
// A descriptor that ends inside an item is printed up to that item, which is
// named as cut short. Prints whatever the parser would make of it: a refused
// descriptor is still shown item by item.
void PrintItems(const Bytes& descriptor, Names& names, std::ostream& out);

}  // namespace hidport::tool
