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

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

CapturedOutput::CapturedOutput(int fd) : fd_(fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/vorbek-capture-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0) {
        fail("mkstemp");
    }
    ::unlink(name);
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(file_, fd_) < 0) {
        fail("dup");
    }
}

CapturedOutput::~CapturedOutput() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
}

std::string read_from_start(int fd) {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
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

std::string CapturedOutput::text() const {
    return read_from_start(file_);
}

}  // namespace vorbek::test
