// What the Linux backend offers beyond Backend.h, for hidapi's front (a
// Linux library, whose reads hand reports over as hidraw does).
#pragma once

#include "Backend.h"

namespace hidport::backend {

// Read, with the report as the device sent it (hidraw's form: the ID byte
// only when the device numbers its input reports), at most `length` bytes
// of it (a longer report is cut, as hidraw cuts it); `length` may be any
// but 0. Otherwise as Read: a connection alone on its node reads the node
// straight into `buffer`.
bool ReadAsSent(Device& device, unsigned char* buffer, DWORD length, int timeout, DWORD& transferred);

}  // namespace hidport::backend
