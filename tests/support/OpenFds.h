// The number of fds this process holds open (Linux: /proc/self/fd).
#pragma once

namespace hidport::testsupport {

int OpenFdCount();

}  // namespace hidport::testsupport
