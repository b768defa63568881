// The launcher download: reuses a staged launcher that still verifies, else transfers the
// object into the partial file, turns it into the launcher through the verified copy and
// moves that into place, with one more pass from the beginning when the completed partial
// file turns out wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/file_io.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;

// Takes the bytes and keeps nothing: the reuse test only needs the verdict.
class DiscardSink : public ContentSink {
  public:
    std::expected<void, IoError> write(std::span<const std::uint8_t>) override { return {}; }
    std::expected<void, IoError> finish() override { return {}; }
};

// Writes each chunk whole to an open file.
class FileSink : public ContentSink {
  public:
    explicit FileSink(int fd) : fd_(fd) {}
    std::expected<void, IoError> write(std::span<const std::uint8_t> chunk) override {
        return file_io::write_all(fd_, chunk);
    }
    std::expected<void, IoError> finish() override { return {}; }

  private:
    int fd_;
};

std::expected<void, DownloadError> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(write_error_from_io(io_error_from_code(ec)));
    }
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The verified, unpacked content of the partial file, written to `copy`.
std::expected<void, DownloadError> copy_verified(const fs::path& part, const fs::path& copy,
                                                 const ContentFile& entry,
                                                 const CancelFlag& cancel) {
    auto file = file_io::open_file(copy, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) {
        return std::unexpected(write_error_from_io(file.error()));
    }
    FileSink sink(file->get());
    auto verified = verify_and_copy_content(part, entry, sink, cancel);
    auto closed = file->close();
    if (!verified) {
        return verified;
    }
    if (!closed) {
        return std::unexpected(write_error_from_io(closed.error()));
    }
    return {};
}

}  // namespace

std::expected<PendingUpdate, DownloadError> download_launcher(std::string_view base_url,
                                                              const fs::path& work,
                                                              const LauncherRelease& entry,
                                                              const CancelFlag& cancel,
                                                              const ProgressCallback& progress) {
    if (auto checked = check_launcher_release(entry); !checked) {
        return std::unexpected(DownloadError::invalid_update_info(to_string(checked.error())));
    }
    const fs::path staging = work / STAGING_FOLDER;
    if (auto created = create_folder(staging); !created) {
        return std::unexpected(created.error());
    }

    const ContentFile& content = entry.content_file;
    PendingUpdate record{entry.version, content.sha256, content.size,
                         fmt::format("VORBEK-{}.exe", entry.version)};
    const fs::path staged = staging / record.file;

    // A staged launcher of an earlier run that still verifies is used as it is. Any failure
    // of this test only means that the object has to be fetched.
    const ContentFile staged_entry{record.file, content.size, content.sha256, std::nullopt};
    if (check_content_file(staged_entry)) {
        DiscardSink discard;
        const CancelFlag never{0};
        if (verify_and_copy_content(staged, staged_entry, discard, never)) {
            if (auto written = write_pending_update(work, record); !written) {
                return std::unexpected(written.error());
            }
            return record;
        }
    }

    const fs::path copy = staging / (record.file + ".tmp");
    if (auto created = create_folder(staging); !created) {
        return std::unexpected(created.error());
    }
    // Named after the content's digest, so a later run for the same build resumes it.
    const fs::path part =
        staging / fmt::format("{}{}.part", content.sha256, content.xz ? ".xz" : "");
    const std::uint64_t expected = content.xz.value_or(content.size);

    for (unsigned pass = 1;; ++pass) {
        const bool last_pass = pass == DOWNLOAD_PASSES;
        const std::string url = object_url(base_url, content);

        std::uint64_t length = file_io::regular_file_length(part).value_or(0);
        if (length > expected) {
            if (::unlink(part.c_str()) != 0) {
                return std::unexpected(write_error_from_io(io_error_from_errno(errno)));
            }
            length = 0;
        }
        if (length < expected) {
            if (auto moved =
                    transfer_object(url, part, length, expected, content.path, cancel, progress);
                !moved) {
                return std::unexpected(moved.error());
            }
        } else if (expected == 0) {
            // An empty object has nothing to fetch; its complete partial file is an empty
            // file, which the verification then checks like any other.
            auto created = file_io::open_file(part, O_WRONLY | O_CREAT);
            if (!created) {
                return std::unexpected(write_error_from_io(created.error()));
            }
        }

        const std::uint64_t complete = file_io::regular_file_length(part).value_or(0);
        if (complete != expected) {
            remove_quietly(part);
            if (!last_pass) {
                continue;
            }
            return std::unexpected(DownloadError::wrong_size(expected, complete));
        }

        if (auto verified = copy_verified(part, copy, content, cancel); !verified) {
            remove_quietly(copy);
            // A cancelled check keeps the complete partial file for the next run.
            if (verified.error().kind == DownloadError::Kind::Cancelled) {
                return std::unexpected(verified.error());
            }
            // Bytes that fail the check are never resumed: the next pass starts from 0.
            remove_quietly(part);
            if (!last_pass) {
                continue;
            }
            return std::unexpected(verified.error());
        }

        remove_quietly(part);
        if (std::rename(copy.c_str(), staged.c_str()) != 0) {
            return std::unexpected(write_error_from_io(io_error_from_errno(errno)));
        }
        if (auto written = write_pending_update(work, record); !written) {
            return std::unexpected(written.error());
        }
        return record;
    }
}

}  // namespace vorbek
