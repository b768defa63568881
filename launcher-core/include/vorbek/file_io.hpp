// Small POSIX file helpers of the download engine and the setup front end: an owned
// descriptor, opening, reads, whole writes, folder creation and the length of a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "vorbek/text.hpp"

namespace vorbek::file_io {

// An open file descriptor, closed once when the owner ends or close() is called.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Closes now. A failed close is reported: it can be the first report of a write that did
    // not reach the file.
    std::expected<void, IoError> close();

  private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added; a created file gets mode 0666 less the umask.
std::expected<UniqueFd, IoError> open_file(const std::filesystem::path& path, int flags);

// What a read does when a signal interrupts it before any byte arrives (EINTR).
enum class OnInterrupt {
    Retry,  // read again: the signal is no failure of the file
    Fail,   // the read fails with EINTR like with any other error
};

// Reads up to `out.size()` bytes; 0 at the end of the file.
std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> out,
                                              OnInterrupt interrupted);

// Reads `fd` to the end of the file through `buffer` and hands the bytes of each read, in
// order, to `consume(std::span<const std::uint8_t>)`, which returns
// std::expected<void, IoError>. The first error, of a read or of `consume`, ends it.
template <class Consume>
std::expected<void, IoError> read_to_end(int fd, std::span<std::uint8_t> buffer,
                                         OnInterrupt interrupted, Consume&& consume) {
    for (;;) {
        auto n = read_some(fd, buffer, interrupted);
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

// Writes every byte. An interrupted write is repeated; a write that accepts no byte fails
// with "failed to write whole buffer".
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// Creates or truncates `path` and writes all of `bytes` to it; a close that fails counts as
// a failed write, since it may be the first report of a write that did not reach the disk.
std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                              std::string_view bytes);

// Creates `folder` with all missing parents; the empty path needs nothing, and a folder that
// already exists is success.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);

// The length of a regular file (following symbolic links); nothing when there is no such
// file or its length cannot be read.
std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path);

}  // namespace vorbek::file_io
