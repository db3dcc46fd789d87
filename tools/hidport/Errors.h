// The tool's errors: each becomes one line on stderr, "hidport: ...".
#pragma once

#include <stdexcept>

namespace hidport::tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command failed; one line on stderr says why
constexpr int kExitUsage = 2;    // bad arguments; one line on stderr says which

// A failure of the command: exit status 1. Anything else thrown
// (std::invalid_argument from the recording reader, std::bad_alloc) is
// reported the same way.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad arguments: exit status 2, with a pointer to the command's --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace hidport::tool
