// The launcher download: reuses a staged launcher that still verifies, else transfers the
// object into the partial file, turns it into the launcher through the verified copy and
// moves that into place, with one more pass from the beginning when the completed partial
// file turns out wrong.
#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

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
    explicit FileSink(const platform::File& file) : file_(file) {}
    std::expected<void, IoError> write(std::span<const std::uint8_t> chunk) override {
        return file_.write_all(chunk);
    }
    std::expected<void, IoError> finish() override { return {}; }

  private:
    const platform::File& file_;
};

std::expected<void, DownloadError> create_folder(const fs::path& folder) {
    if (auto made = platform::create_folders(folder); !made) {
        return std::unexpected(write_error_from_io(made.error()));
    }
    return {};
}

void remove_quietly(const fs::path& path) {
    (void)platform::remove_file(path);
}

// The verified, unpacked content of the partial file, written to `copy`.
std::expected<void, DownloadError> copy_verified(const fs::path& part, const fs::path& copy,
                                                 const ContentFile& entry,
                                                 const CancelFlag& cancel) {
    auto file = platform::open_file(copy, platform::OpenMode::Replace);
    if (!file) {
        return std::unexpected(write_error_from_io(file.error()));
    }
    FileSink sink(*file);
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

// Records the staged launcher as the pending update.
std::expected<PendingUpdate, DownloadError> record_pending(const fs::path& work,
                                                           PendingUpdate record) {
    if (auto written = write_pending_update(work, record); !written) {
        return std::unexpected(written.error());
    }
    return record;
}

// Whether the staged launcher of an earlier run still verifies, so that it can be used as
// it is. Any failure of this test only means that the object has to be fetched.
bool staged_launcher_verifies(const fs::path& staged, const std::string& file,
                              const ContentFile& content) {
    const ContentFile staged_entry{file, content.size, content.sha256, std::nullopt};
    if (!check_content_file(staged_entry)) {
        return false;
    }
    DiscardSink discard;
    const CancelFlag never{0};
    return verify_and_copy_content(staged, staged_entry, discard, never).has_value();
}

// Brings the partial file to the object's length: drops one that is longer, resumes or
// fetches the object, and makes the empty file of an empty object.
std::expected<void, DownloadError> fill_partial_file(const std::string& url, const fs::path& part,
                                                     const ContentFile& content,
                                                     std::uint64_t expected,
                                                     const CancelFlag& cancel,
                                                     const ProgressCallback& progress) {
    std::uint64_t length = platform::regular_file_length(part).value_or(0);
    if (length > expected) {
        if (auto removed = platform::remove_file(part); !removed) {
            return std::unexpected(write_error_from_io(removed.error()));
        }
        length = 0;
    }
    if (length < expected) {
        return transfer_object(url, part, length, expected, content.path, cancel, progress);
    }
    if (expected == 0) {
        // An empty object has nothing to fetch; its complete partial file is an empty file,
        // which the verification then checks like any other.
        auto created = platform::open_file(part, platform::OpenMode::Replace);
        if (!created) {
            return std::unexpected(write_error_from_io(created.error()));
        }
    }
    return {};
}

// How a pass ended without the verified copy: its error, and whether a pass from the
// beginning can still help (the partial file is then removed already).
struct PassFailure {
    DownloadError error;
    bool start_over = false;
};

// One pass: the partial file completed, checked for its length and turned into the
// verified copy at `copy`.
std::expected<void, PassFailure> download_pass(const std::string& url, const fs::path& part,
                                               const fs::path& copy, const ContentFile& content,
                                               std::uint64_t expected, const CancelFlag& cancel,
                                               const ProgressCallback& progress) {
    if (auto filled = fill_partial_file(url, part, content, expected, cancel, progress); !filled) {
        return std::unexpected(PassFailure{filled.error(), false});
    }
    const std::uint64_t complete = platform::regular_file_length(part).value_or(0);
    if (complete != expected) {
        remove_quietly(part);
        return std::unexpected(PassFailure{DownloadError::wrong_size(expected, complete), true});
    }
    if (auto verified = copy_verified(part, copy, content, cancel); !verified) {
        remove_quietly(copy);
        // A cancelled check keeps the complete partial file for the next run.
        if (verified.error().kind == DownloadError::Kind::Cancelled) {
            return std::unexpected(PassFailure{verified.error(), false});
        }
        // Bytes that fail the check are never resumed: the next pass starts from 0.
        remove_quietly(part);
        return std::unexpected(PassFailure{verified.error(), true});
    }
    return {};
}

// The verified copy of the object at `copy`, with one more pass from the beginning while a
// completed partial file turns out wrong.
std::expected<void, DownloadError> fetch_verified_copy(std::string_view base_url,
                                                       const fs::path& part, const fs::path& copy,
                                                       const ContentFile& content,
                                                       const CancelFlag& cancel,
                                                       const ProgressCallback& progress) {
    const std::string url = object_url(base_url, content);
    const std::uint64_t expected = content.xz.value_or(content.size);
    for (unsigned pass = 1;; ++pass) {
        auto passed = download_pass(url, part, copy, content, expected, cancel, progress);
        if (passed) {
            return {};
        }
        if (!passed.error().start_over || pass == DOWNLOAD_PASSES) {
            return std::unexpected(std::move(passed.error().error));
        }
    }
}

// Moves the verified copy into place as the staged launcher and records it.
std::expected<PendingUpdate, DownloadError> install_staged_launcher(const fs::path& part,
                                                                    const fs::path& copy,
                                                                    const fs::path& staged,
                                                                    const fs::path& work,
                                                                    PendingUpdate record) {
    remove_quietly(part);
    if (auto renamed = platform::rename_replacing(copy, staged); !renamed) {
        return std::unexpected(write_error_from_io(renamed.error()));
    }
    return record_pending(work, std::move(record));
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
    if (staged_launcher_verifies(staged, record.file, content)) {
        return record_pending(work, std::move(record));
    }

    if (auto created = create_folder(staging); !created) {
        return std::unexpected(created.error());
    }
    const fs::path copy = staging / (record.file + ".tmp");
    // Named after the content's digest, so a later run for the same build resumes it.
    const fs::path part =
        staging / fmt::format("{}{}.part", content.sha256, content.xz ? ".xz" : "");
    if (auto fetched = fetch_verified_copy(base_url, part, copy, content, cancel, progress);
        !fetched) {
        return std::unexpected(fetched.error());
    }
    return install_staged_launcher(part, copy, staged, work, std::move(record));
}

}  // namespace vorbek
