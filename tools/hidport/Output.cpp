#include "Output.h"

#include "Errors.h"

#include "ToolPlatform.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace hidport::tool {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

FdOutputBuffer::FdOutputBuffer(int descriptor) : fd(descriptor), buffer(kBufferBytes) {
    setp(buffer.data(), buffer.data() + buffer.size());
}

FdOutputBuffer::~FdOutputBuffer() { Drain(); }

bool FdOutputBuffer::Drain() {
    const char* data = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left != 0 && error == 0) {
        const long wrote = WriteToFd(fd, data, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    // What could not be written is dropped: the command ends on the error.
    setp(buffer.data(), buffer.data() + buffer.size());
    return error == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdOutputBuffer::sync() { return Drain() ? 0 : -1; }

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize size) {
    std::streamsize done = 0;
    while (done < size) {
        if (pptr() == epptr() && !Drain()) return done;
        const std::streamsize room = epptr() - pptr();
        const std::streamsize part = std::min(room, size - done);
        std::memcpy(pptr(), data + done, static_cast<std::size_t>(part));
        pbump(static_cast<int>(part));
        done += part;
    }
    return done;
}

void OutputFailed(std::ostream& out) {
    const auto* buffer = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
    const int error = buffer != nullptr ? buffer->Error() : 0;
    throw Failure(std::string("cannot write the output: ") + std::strerror(error != 0 ? error : EIO));
}

}  // namespace hidport::tool
