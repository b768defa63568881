// The run's local files: the private work folder, the copy at --out and its read-back.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vorbek/digest.hpp"
#include "vorbek/file_io.hpp"
#include "vorbek/setup/setup.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {
namespace {

using file_io::create_folders;
using file_io::open_file;
using file_io::write_all;

std::unexpected<IoError> last_error() {
    return std::unexpected(io_error_from_errno(errno));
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

// Copies everything from `in` to `out` through a buffer.
std::expected<void, IoError> copy_by_reading(int in, int out) {
    std::vector<std::uint8_t> buffer(READ_BACK_CHUNK);
    return file_io::read_to_end(
        in, buffer, file_io::OnInterrupt::Retry,
        [out](std::span<const std::uint8_t> chunk) { return write_all(out, chunk); });
}

// The system's temporary folder as the environment names it, whether it exists yet or not
// (the work folder is created with its missing parents); "/tmp" when nothing names one.
fs::path temp_folder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "/tmp";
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

// Copies the whole of `in` to `out` inside the kernel; falls back to reading and writing
// when the file systems support neither kind of in-kernel copy.
std::expected<void, IoError> copy_file_contents(int in, int out) {
    constexpr std::size_t STEP = std::size_t{1} << 30;
    auto copied =
        copy_in_kernel([&] { return ::copy_file_range(in, nullptr, out, nullptr, STEP, 0); },
                       [](int e) {
                           return e == ENOSYS || e == EXDEV || e == EINVAL || e == EOPNOTSUPP ||
                                  e == EPERM || e == ETXTBSY;
                       });
    if (copied && *copied == KernelCopy::Unsupported) {
        copied = copy_in_kernel([&] { return ::sendfile(out, in, nullptr, STEP); },
                                [](int e) { return e == EINVAL || e == ENOSYS; });
    }
    if (!copied) {
        return std::unexpected(copied.error());
    }
    if (*copied == KernelCopy::Unsupported) {
        return copy_by_reading(in, out);
    }
    return {};
}

}  // namespace

std::string work_dir_name() {
    return fmt::format("vorbek-setup-{}", static_cast<std::uint32_t>(::getpid()));
}

std::expected<fs::path, IoError> make_work_dir() {
    std::error_code ec;
    const fs::path temp = temp_folder();
    const fs::path work = temp / work_dir_name();

    // A leftover of an earlier run with the same process id is cleared, but only when it is
    // a real folder of this user: on a shared temporary folder another user could have put a
    // link or a folder of their own there.
    struct stat st {};
    if (::lstat(work.c_str(), &st) == 0) {
        if (auto refused = refuse_entry(work, st)) {
            return std::unexpected(*refused);
        }
        fs::remove_all(work, ec);  // a failure is ignored; the creation below decides
    }

    if (auto made = create_folders(temp); !made) {
        return std::unexpected(made.error());
    }
    if (::mkdir(work.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST || ::lstat(work.c_str(), &st) != 0) {
            return std::unexpected(io_error_from_errno(error));
        }
        // Something is there after all: a folder of ours that could not be removed is
        // taken as it is; anything else is refused.
        if (auto refused = refuse_entry(work, st)) {
            return std::unexpected(*refused);
        }
    }
    // mkdir's mode is narrowed by the umask; the folder must be usable and private.
    if (::chmod(work.c_str(), 0700) != 0) {
        return last_error();
    }
    return work;
}

std::expected<void, IoError> copy_to_out(const fs::path& staged, const fs::path& out) {
    if (auto made = create_folders(parent_folder(out)); !made) {
        return made;
    }
    // A file in the way is deleted (read-only ones too: deletion needs only the folder's
    // permission); a folder is left alone and the copy below reports it.
    struct stat st {};
    if (::lstat(out.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        ::unlink(out.c_str());
    }

    auto in = open_file(staged, O_RDONLY);
    if (!in) {
        return std::unexpected(in.error());
    }
    auto dest = open_file(out, O_WRONLY | O_CREAT | O_TRUNC);
    if (!dest) {
        return std::unexpected(dest.error());
    }
    if (auto copied = copy_file_contents(in->get(), dest->get()); !copied) {
        return copied;
    }
    return dest->close();
}

std::expected<std::uint64_t, IoError> file_length(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return last_error();
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::string, IoError> sha256_file(const fs::path& path) {
    const auto file = open_file(path, O_RDONLY);
    if (!file) {
        return std::unexpected(file.error());
    }
    Sha256 digest;
    std::vector<std::uint8_t> buffer(READ_BACK_CHUNK);
    // Unlike the copies, the read-back does not repeat an interrupted read. It is the last
    // check of the file the user will run, and this program installs no signal handler, so
    // an EINTR here is no routine signal delivery but a read that did not complete: the
    // check fails with it like with any other read error.
    auto read = file_io::read_to_end(file->get(), buffer, file_io::OnInterrupt::Fail,
                                     [&digest](std::span<const std::uint8_t> chunk) {
                                         digest.update(chunk);
                                         return std::expected<void, IoError>{};
                                     });
    if (!read) {
        return std::unexpected(read.error());
    }
    return digest.finish_hex();
}

}  // namespace vorbek::setup
