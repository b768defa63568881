// The platform layer on POSIX (Linux): descriptors, errno texts, the temporary folder from
// the environment, a work folder of mode 0700, and the standard streams as descriptors 0-2.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "path_names.hpp"
#include "vorbek/platform.hpp"

namespace fs = std::filesystem;

namespace vorbek::platform {
namespace {

std::unexpected<IoError> last_error() {
    return std::unexpected(io_error(errno));
}

// The error of a std::filesystem operation: errno values carry their system text; anything
// else has its own message as the whole text.
IoError io_error_from_code(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return io_error(ec.value());
    }
    return IoError{0, ec.message()};
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Copies everything from `in` to `out` through a buffer.
std::expected<void, IoError> copy_by_reading(const File& in, const File& out) {
    std::vector<std::uint8_t> buffer(65536);
    return read_to_end(in, buffer, OnInterrupt::Retry, [&out](std::span<const std::uint8_t> chunk) {
        return out.write_all(chunk);
    });
}

enum class KernelCopy { Done, Unsupported };

// Repeats `step`, one in-kernel copy call, until the end of the input. Unsupported when the
// first call fails with an error that `unsupported` names: nothing has been copied then.
template <class Step, class Unsupported>
std::expected<KernelCopy, IoError> copy_in_kernel(Step step, Unsupported unsupported) {
    bool copied_any = false;
    for (;;) {
        const ssize_t n = step();
        if (n > 0) {
            copied_any = true;
        } else if (n == 0) {
            return KernelCopy::Done;
        } else if (errno != EINTR) {
            if (!copied_any && unsupported(errno)) {
                return KernelCopy::Unsupported;
            }
            return last_error();
        }
    }
}

// Judges an existing entry at the work folder's name without following it: only a real
// folder of this user may be used. Returns the reason to refuse it, if any: the entry's
// path (quoted) and what is wrong with it.
std::optional<IoError> refuse_entry(const fs::path& path, const struct stat& st) {
    const char* reason = nullptr;
    if (S_ISLNK(st.st_mode)) {
        reason = "is a symbolic link";
    } else if (st.st_uid != ::geteuid()) {
        reason = "belongs to another user";
    } else if (!S_ISDIR(st.st_mode)) {
        reason = "is not a folder";
    } else {
        return std::nullopt;
    }
    // Not a system error: no code, and a text that names the folder.
    return IoError{0, fmt::format("{} {}", quoted(path.native()), reason)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Errors

std::string os_error_text(int code) {
    std::string message = std::system_category().message(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return fmt::format("{} (os error {})", message, code);
}

// ---------------------------------------------------------------------------------------
// Paths

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::string(text));
}

std::string path_to_utf8(const fs::path& path) {
    return path.native();
}

bool names_a_file(std::string_view path) {
    return last_component_is_a_name(path, [](char c) { return c == '/'; });
}

fs::path parent_folder(const fs::path& path) {
    const std::string& text = path.native();
    const std::size_t size =
        without_trailing_separators_and_dots(text, 0, [](char c) { return c == '/'; });
    return fs::path(text.substr(0, size)).parent_path();
}

// ---------------------------------------------------------------------------------------
// Files

File::~File() {
    if (handle_ != INVALID) {
        ::close(fd_of(handle_));
    }
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != INVALID) {
            ::close(fd_of(handle_));
        }
        handle_ = std::exchange(other.handle_, INVALID);
    }
    return *this;
}

std::expected<void, IoError> File::close() {
    // The descriptor is gone after close(2) whatever it answers, EINTR included.
    const std::intptr_t handle = std::exchange(handle_, INVALID);
    if (handle != INVALID && ::close(fd_of(handle)) != 0 && errno != EINTR) {
        return last_error();
    }
    return {};
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> out,
                                                    OnInterrupt interrupted) const {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), out.data(), out.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR || interrupted == OnInterrupt::Fail) {
            return last_error();
        }
    }
}

std::expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(handle_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return last_error();
        }
        if (n == 0) {
            return std::unexpected(io_error_write_zero());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<File, IoError> open_file(const fs::path& path, OpenMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::Replace:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case OpenMode::Append:
            flags |= O_WRONLY | O_APPEND;
            break;
    }
    for (;;) {
        // A created file gets mode 0666 less the umask.
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd >= 0) {
            return File(fd);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

std::expected<void, IoError> copy_file(const fs::path& from, const fs::path& to) {
    auto in = open_file(from, OpenMode::Read);
    if (!in) {
        return std::unexpected(in.error());
    }
    auto out = open_file(to, OpenMode::Replace);
    if (!out) {
        return std::unexpected(out.error());
    }
    // Inside the kernel where the file systems allow it, else by reading and writing.
    const int in_fd = fd_of(in->handle_);
    const int out_fd = fd_of(out->handle_);
    constexpr std::size_t STEP = std::size_t{1} << 30;
    auto copied =
        copy_in_kernel([&] { return ::copy_file_range(in_fd, nullptr, out_fd, nullptr, STEP, 0); },
                       [](int e) {
                           return e == ENOSYS || e == EXDEV || e == EINVAL || e == EOPNOTSUPP ||
                                  e == EPERM || e == ETXTBSY;
                       });
    if (copied && *copied == KernelCopy::Unsupported) {
        copied = copy_in_kernel([&] { return ::sendfile(out_fd, in_fd, nullptr, STEP); },
                                [](int e) { return e == EINVAL || e == ENOSYS; });
    }
    if (!copied) {
        return std::unexpected(copied.error());
    }
    if (*copied == KernelCopy::Unsupported) {
        if (auto read = copy_by_reading(*in, *out); !read) {
            return read;
        }
    }
    return out->close();
}

std::expected<void, IoError> rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    return {};
}

std::expected<void, IoError> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return last_error();
    }
    return {};
}

void remove_file_in_the_way(const fs::path& path) noexcept {
    // Deleting needs only the folder's permission, so a read-only file goes as well.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
    }
}

void remove_tree(const fs::path& path) noexcept {
    // std::filesystem::remove_all removes a symbolic link itself, never what it points at.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::expected<void, IoError> create_folders(const fs::path& folder) {
    if (folder.empty()) {
        return {};
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(io_error_from_code(ec));
    }
    return {};
}

std::expected<std::uint64_t, IoError> file_length(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return last_error();
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> regular_file_length(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// ---------------------------------------------------------------------------------------
// Process

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::expected<fs::path, IoError> temp_folder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return fs::path(value);
        }
    }
    return fs::path("/tmp");
}

std::expected<void, IoError> make_private_folder(const fs::path& folder) {
    // A leftover is cleared only when it is a real folder of this user: on a shared
    // temporary folder another user could have put a link or a folder of their own there.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (auto refused = refuse_entry(folder, st)) {
            return std::unexpected(*refused);
        }
        remove_tree(folder);  // a failure is ignored; the creation below decides
    }

    if (auto made = create_folders(folder.parent_path()); !made) {
        return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST || ::lstat(folder.c_str(), &st) != 0) {
            return std::unexpected(io_error(error));
        }
        // Something is there after all: a folder of ours that could not be removed is
        // taken as it is; anything else is refused.
        if (auto refused = refuse_entry(folder, st)) {
            return std::unexpected(*refused);
        }
    }
    // mkdir's mode is narrowed by the umask; the folder must be usable and private.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return last_error();
    }
    return {};
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::expected<std::vector<std::string>, std::string> program_arguments(int argc, char** argv) {
    // Arguments are bytes here; the command line refuses one that is not UTF-8.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// ---------------------------------------------------------------------------------------
// Standard streams

void prepare_standard_streams() {
    // Without this, a closed reader of standard output would end the process by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f) would end it by SIGXFSZ in the middle of a
    // write; ignored, the write fails with EFBIG and the run reports it like any other
    // failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free number, which is this one: its writes are
            // discarded, and no file the run opens can take its number.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::close(null);
            }
        }
    }
}

void write_standard(StandardStream stream, std::string_view text) {
    const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace vorbek::platform
