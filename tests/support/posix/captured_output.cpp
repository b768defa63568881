// Capture of a standard descriptor into a temporary file.
#include "captured_output.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vorbek::test {
namespace {

// errno is read when this runs, so it must be called right after the failing call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Any stream other than Output maps to standard error.
int descriptor(platform::StandardStream stream) {
    return stream == platform::StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

// Everything in the file open at `fd`, read from its start without moving its offset.
std::string read_from_start(int fd) {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread reads at an explicit offset, so the descriptor's own offset, where the redirected
        // stream keeps writing, does not move.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            fail("pread");
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace

// Text still buffered by stdio is flushed first, so output written before the capture does not end
// up in the file.
CapturedOutput::CapturedOutput(platform::StandardStream stream) : stream_(stream) {
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/vorbek-capture-XXXXXX";
    // mkstemp replaces the X's with a unique name and opens the file; the name is removed right
    // after, so the file disappears once its last descriptor closes.
    file_ = ::mkstemp(name);
    if (file_ < 0) {
        fail("mkstemp");
    }
    ::unlink(name);
    // A duplicate of the original descriptor is kept for the destructor; dup2 then makes the
    // standard descriptor refer to the temporary file.
    saved_ = ::dup(descriptor(stream_));
    if (saved_ < 0 || ::dup2(static_cast<int>(file_), descriptor(stream_)) < 0) {
        fail("dup");
    }
}

// The original descriptor is put back before the saved copy and the file are closed.
CapturedOutput::~CapturedOutput() {
    ::dup2(static_cast<int>(saved_), descriptor(stream_));
    ::close(static_cast<int>(saved_));
    ::close(static_cast<int>(file_));
}

// Each call rereads the whole file, so it can be called again as more is written.
std::string CapturedOutput::text() const {
    return read_from_start(static_cast<int>(file_));
}

// With the reading end closed, each write to standard output fails with EPIPE, raising SIGPIPE
// unless it is ignored.
OutputToClosedPipe::OutputToClosedPipe() {
    int fds[2];
    if (::pipe(fds) != 0) {
        fail("pipe");
    }
    ::close(fds[0]);
    // Standard output now holds the write end, so the pipe's own descriptor is closed and nothing
    // else keeps it open.
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
}

// Restores the original standard output and closes the saved copy.
OutputToClosedPipe::~OutputToClosedPipe() {
    ::dup2(static_cast<int>(saved_), STDOUT_FILENO);
    ::close(static_cast<int>(saved_));
}

}  // namespace vorbek::test
