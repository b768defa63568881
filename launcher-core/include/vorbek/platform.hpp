// The one place where the system calls into the operating system: files and folders, the
// temporary folder, the process id, the standard streams, the command line, the environment
// and the display text of system errors. The build picks one implementation (POSIX or
// Windows); everything else in the library and the program calls only this interface.
//
// Texts are UTF-8 throughout. Paths are made from UTF-8 with path_from_utf8 and shown with
// path_to_utf8: on Windows a std::filesystem::path made from a char text would be read in
// the ANSI code page instead.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorbek/text.hpp"

namespace vorbek::platform {

// ---------------------------------------------------------------------------------------
// Errors

// The display text of a system error code (errno on POSIX, the Windows error code on
// Windows): the system's message for it without a trailing line break, then
// " (os error {code})".
std::string os_error_text(int code);
IoError io_error(int code);
// A write that accepted no byte: "failed to write whole buffer".
IoError io_error_write_zero();

// ---------------------------------------------------------------------------------------
// Paths

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// True when the last component of `path`, taken by the platform's path rules, is an ordinary
// name. Separators at the end and "." components after the first do not count. On Windows
// both '/' and '\' separate, and a path that is only a root, a drive ("C:", "C:\"), a share
// ("\\server\share") or a device prefix ("\\?\...", "\\.\...") names no file.
bool names_a_file(std::string_view path);

// The folder that holds the file named by `path` by the same rules: empty for a bare name.
// Trailing separators and "." components are not taken for the folder.
std::filesystem::path parent_folder(const std::filesystem::path& path);

// The Windows rules as pure functions of the text, so that they are tested on either
// platform; parent_folder_text gives the parent as text.
namespace windows_rules {
bool names_a_file(std::string_view path);
std::string parent_folder_text(std::string_view path);
}  // namespace windows_rules

// ---------------------------------------------------------------------------------------
// Files

// How a file is opened. Every mode lets other processes read, write, rename and delete the
// file while it is open.
enum class OpenMode {
    Read,     // an existing file, for reading
    Replace,  // created, or truncated when it exists, for writing
    Append,   // an existing file only, every write at its end
};

// What a read does when a signal interrupts it before any byte arrives (POSIX EINTR; a
// Windows read is never interrupted so).
enum class OnInterrupt {
    Retry,  // read again: the signal is no failure of the file
    Fail,   // the read fails like with any other error
};

// An open file, closed once when the owner ends or close() is called.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, INVALID)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads up to `out.size()` bytes; 0 at the end of the file.
    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> out,
                                                  OnInterrupt interrupted) const;
    // Writes every byte; a write that accepts no byte fails with "failed to write whole
    // buffer".
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) const;
    std::expected<void, IoError> write_all(std::string_view bytes) const;
    // Closes now. A failed close is reported: it can be the first report of a write that did
    // not reach the file.
    std::expected<void, IoError> close();

  private:
    friend std::expected<File, IoError> open_file(const std::filesystem::path& path, OpenMode mode);
    // The POSIX copy hands the two descriptors to the kernel.
    friend std::expected<void, IoError> copy_file(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);
    static constexpr std::intptr_t INVALID = -1;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = INVALID;  // a descriptor, or a Windows handle
};

std::expected<File, IoError> open_file(const std::filesystem::path& path, OpenMode mode);

// Reads `file` to its end through `buffer` and hands the bytes of each read, in order, to
// `consume(std::span<const std::uint8_t>)`, which returns std::expected<void, IoError>. The
// first error, of a read or of `consume`, ends it.
template <class Consume>
std::expected<void, IoError> read_to_end(const File& file, std::span<std::uint8_t> buffer,
                                         OnInterrupt interrupted, Consume&& consume) {
    for (;;) {
        auto n = file.read_some(buffer, interrupted);
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        if (*n == 0) {
            return {};
        }
        if (auto used = consume(std::span<const std::uint8_t>(buffer.data(), *n)); !used) {
            return used;
        }
    }
}

// Creates or truncates `path` and writes all of `bytes` to it; a close that fails counts as
// a failed write, since it may be the first report of a write that did not reach the disk.
std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                              std::string_view bytes);

// Copies the whole content of the file `from` to `to` with the platform's file copy, creating
// `to` or replacing its content.
std::expected<void, IoError> copy_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Renames `from` to `to`, replacing a file that is there.
std::expected<void, IoError> rename_replacing(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Deletes the file (or link) at `path`.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);

// Deletes whatever is at `path` unless it is a folder, a read-only file included; failures
// are ignored (clean-up before a file is written in its place).
void remove_file_in_the_way(const std::filesystem::path& path) noexcept;

// Removes `path` with everything in it, never following a link (or Windows junction) into
// what it points at; failures are ignored (clean-up).
void remove_tree(const std::filesystem::path& path) noexcept;

// Creates `folder` with all missing parents; the empty path and a folder that already exists
// need nothing.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);

// The length of the file at `path`, following a link.
std::expected<std::uint64_t, IoError> file_length(const std::filesystem::path& path);

// The length of a regular file (following links); nothing when there is no such file or its
// length cannot be read.
std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------
// Process

std::uint32_t process_id();

// The system's temporary folder for this process, whether it exists yet or not. POSIX: the
// first non-empty of TMPDIR, TMP, TEMP and TEMPDIR, else "/tmp". Windows: as GetTempPathW
// reports it (from TMP, TEMP, USERPROFILE or the Windows folder).
std::expected<std::filesystem::path, IoError> temp_folder();

// Makes `folder` a fresh, empty folder private to this user, creating missing parents. An
// entry already there is removed with everything in it, but only when it is a real folder
// of this user: a link (or Windows junction), an entry of another user or anything that is
// not a folder is never followed, emptied or removed, and is the error, whose text is the
// quoted path and what is wrong ("{} is a symbolic link" on POSIX, "{} is a symbolic link or
// junction" on Windows, "{} belongs to another user", "{} is not a folder").
std::expected<void, IoError> make_private_folder(const std::filesystem::path& folder);

// The value of an environment variable as UTF-8, or nothing when it is not set. A value that
// is not Unicode text comes back as bytes that are not valid UTF-8 (on Windows an unpaired
// surrogate in its 3-byte form), so that callers can refuse it.
std::optional<std::string> environment_variable(const char* name);

// The command-line arguments after the program's name, as UTF-8 texts. POSIX: the bytes of
// argv. Windows: the process's UTF-16 command line split by the system's rules (argv is not
// used); an argument with an unpaired surrogate is the error, whose text is the command-line
// error to show.
std::expected<std::vector<std::string>, std::string> program_arguments(int argc, char** argv);

// ---------------------------------------------------------------------------------------
// Standard streams

// Prepares the process's standard streams before anything is written: a missing one is
// made a sink whose writes are discarded, and a write to a closed pipe (or beyond a file
// size limit) fails instead of ending the process.
void prepare_standard_streams();

enum class StandardStream { Output, Error };

// Writes `text` whole to the stream at once (nothing waits in a buffer). A failure drops the
// rest: the console is a report, and the run's outcome does not depend on it. Lines are
// UTF-8 bytes with a line feed alone; on a Windows console they are shown as the same
// characters whatever its code page.
void write_standard(StandardStream stream, std::string_view text);

}  // namespace vorbek::platform
