// The tool's standard output: a buffered stream on a file descriptor that
// keeps the reason of the first write that failed. A failed write ends the
// command: CheckOutput throws with that write's own reason (a full disk, a
// closed pipe, which the tool takes as EPIPE rather than dying of SIGPIPE).
#pragma once

#include <ostream>
#include <streambuf>
#include <vector>

namespace hidport::tool {

class FdOutputBuffer : public std::streambuf {
public:
    explicit FdOutputBuffer(int fd);
    ~FdOutputBuffer() override;
    // The errno of the first write that failed; 0 while none has.
    int Error() const { return error; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

private:
    bool Drain();
    int fd;
    int error = 0;
    std::vector<char> buffer;
};

// Throws Failure "cannot write the output: REASON" once a write to `out`
// has failed (the stream's state says so); REASON is that write's own, when
// `out` is on an FdOutputBuffer.
[[noreturn]] void OutputFailed(std::ostream& out);
inline void CheckOutput(std::ostream& out) {
    if (!out) OutputFailed(out);
}

}  // namespace hidport::tool
