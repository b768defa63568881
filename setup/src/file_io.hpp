// File helpers shared by the front end's local-file steps.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "vorbek/text.hpp"

namespace vorbek::setup {

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports the error of the close (a delayed write error shows up here).
    std::expected<void, IoError> close();

private:
    int fd_;
};

// Creates `folder` with all missing parents; the empty path needs nothing.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);

// Writes all of `bytes`; a write that accepts nothing is "failed to write whole buffer".
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

}  // namespace vorbek::setup
