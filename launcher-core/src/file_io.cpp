// The POSIX file helpers: the owned descriptor, opening, reads, whole writes, folder creation
// and file lengths.
#include "vorbek/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vorbek::file_io {

// A value of -1 means nothing is owned. Errors from close are ignored here; use close() to see
// them.
UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The self-move check keeps the descriptor from being closed and then kept. The descriptor held
// before is closed, and other is left at -1 so it closes nothing.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// fd_ is cleared before closing, so a second call or the destructor never closes the same number
// again. EINTR counts as success.
std::expected<void, IoError> UniqueFd::close() {
    // The descriptor is gone after close(2) whatever it answers, EINTR included.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return std::unexpected(io_error_from_errno(errno));
    }
    return {};
}

// Retries only on EINTR. O_CLOEXEC is always added. Mode 0666 applies only when flags create the
// file, and the umask lowers it.
std::expected<UniqueFd, IoError> open_file(const std::filesystem::path& path, int flags) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return UniqueFd(fd);
        }
        if (errno != EINTR) {
            return std::unexpected(io_error_from_errno(errno));
        }
    }
}

// Gives 0 at end of file. EINTR is retried unless interrupted is Fail, which turns it into an
// error.
std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> out,
                                              OnInterrupt interrupted) {
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR || interrupted == OnInterrupt::Fail) {
            return std::unexpected(io_error_from_errno(errno));
        }
    }
}

// Repeats write(2) for partial writes until every byte is out. A write of zero bytes gets its own
// error so the loop cannot spin forever.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(io_error_from_errno(errno));
        }
        if (n == 0) {
            return std::unexpected(io_error_write_zero());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    return write_all(fd,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Creates the file or truncates it. A failed write leaves a partial file, which the destructor
// then closes. After a full write, the result is that of close, so a late write error shows up.
std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto written = write_all(file->get(), bytes); !written) {
        return written;
    }
    return file->close();
}

// An empty path is success, and folders that already exist are not an error.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(io_error_from_code(ec));
    }
    return {};
}

// nullopt when stat fails or the path is not a regular file, such as a folder. stat follows
// symbolic links, so a link to a file gives that file's length.
std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vorbek::file_io
