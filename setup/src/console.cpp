// Console lines: progress and results on standard output, failures on standard error. Each
// line goes out in one write call at once, so nothing waits in a buffer and a line reaches a
// console, pipe or file even when the process is killed afterwards.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {
namespace {

// Writes the whole line to `fd`. A failure (a closed pipe, a full disk) drops the rest of
// the line: the console is a report, and the run's outcome does not depend on it.
void write_line(int fd, std::string_view line) {
    while (!line.empty()) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void prepare_standard_streams() {
    // Without this, a closed reader of standard output would end the process by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f) would end it by SIGXFSZ in the middle of a
    // write; ignored, the write fails with EFBIG and the run reports it like any other
    // failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free number, which is this one.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::close(null);
            }
        }
    }
}

void say(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    write_line(STDOUT_FILENO, line);
}

void print_error_line(std::string_view text) {
    std::string line = "vorbek-setup: ";
    line.append(text);
    line += '\n';
    write_line(STDERR_FILENO, line);
}

void print_download_progress(std::uint64_t& last_percent, const DownloadProgress& progress) {
    if (progress.total == 0) {
        return;
    }
    constexpr std::uint64_t MAX = UINT64_MAX;
    const std::uint64_t scaled = progress.done > MAX / 100 ? MAX : progress.done * 100;
    const std::uint64_t percent = scaled / progress.total;
    const std::uint64_t next =
        last_percent > MAX - PROGRESS_STEP ? MAX : last_percent + PROGRESS_STEP;
    if (percent != 100 && percent < next) {
        return;
    }
    last_percent = std::min<std::uint64_t>(percent, 100);
    say(fmt::format("Downloading the launcher... {}%", last_percent));
}

}  // namespace vorbek::setup
