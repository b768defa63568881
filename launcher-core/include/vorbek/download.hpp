// The download engine: the download error, the download server's base URL and document
// fetch, the pending-update record, the verified copy, the object transfer and the
// launcher download.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {

// ---------------------------------------------------------------------------------------
// The download error

struct DownloadError {
    enum class Kind : std::uint8_t {
        Cancelled,
        Interrupted,
        NewerVersionPublished,
        Damaged,
        WrongSize,
        UnpackFailed,
        WriteFailed,
        InvalidUpdateInfo,
    };

    Kind kind = Kind::Cancelled;
    std::string text;  // payload of Interrupted, UnpackFailed, WriteFailed, InvalidUpdateInfo
    std::uint64_t expected = 0;  // WrongSize only
    std::uint64_t actual = 0;    // WrongSize only

    static DownloadError cancelled() { return {Kind::Cancelled, {}, 0, 0}; }
    static DownloadError interrupted(std::string t) {
        return {Kind::Interrupted, std::move(t), 0, 0};
    }
    static DownloadError newer_version_published() {
        return {Kind::NewerVersionPublished, {}, 0, 0};
    }
    static DownloadError damaged() { return {Kind::Damaged, {}, 0, 0}; }
    static DownloadError wrong_size(std::uint64_t expected, std::uint64_t actual) {
        return {Kind::WrongSize, {}, expected, actual};
    }
    static DownloadError unpack_failed(std::string t) {
        return {Kind::UnpackFailed, std::move(t), 0, 0};
    }
    static DownloadError write_failed(std::string t) {
        return {Kind::WriteFailed, std::move(t), 0, 0};
    }
    static DownloadError invalid_update_info(std::string t) {
        return {Kind::InvalidUpdateInfo, std::move(t), 0, 0};
    }

    bool operator==(const DownloadError&) const = default;
};

// Appends the display text of the error to `sink`. The one place where its wording is made.
void fmt_download_error(const DownloadError& error, std::string& sink);
std::string to_string(const DownloadError& error);

// WriteFailed carrying the display text of a local file error.
DownloadError write_error_from_io(const IoError& error);

// ---------------------------------------------------------------------------------------
// Download server access

// The compiled-in default base URL (build setting), an https URL whose path is "/dl".
extern const std::string_view DEFAULT_BASE_URL;

inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds DOCUMENT_TIMEOUT{20};

// VORBEK_DL_BASE when set, valid UTF-8 and not blank, else DEFAULT_BASE_URL; trimmed of
// White_Space at both ends, then of every trailing '/'.
std::string download_base_url();

// One GET through the shared HTTP agent; the body whatever the status.
std::expected<std::string, ManifestError> fetch_document(const std::string& url);

// ---------------------------------------------------------------------------------------
// Pending update

struct PendingUpdate {
    std::string version;
    std::string sha256;
    std::uint64_t size = 0;
    std::string file;

    bool operator==(const PendingUpdate&) const = default;
};

// The exact bytes of pending.json for `pending`.
std::string serialize_pending_update(const PendingUpdate& pending);

// Writes {work}/.launcher-update/pending.json through pending.json.tmp and a rename.
std::expected<void, DownloadError> write_pending_update(const std::filesystem::path& work,
                                                        const PendingUpdate& pending);

// ---------------------------------------------------------------------------------------
// Progress and cancellation

struct DownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool restarted = false;  // always false in the reports of this engine
};

using ProgressCallback = std::function<void(const DownloadProgress&)>;

// One byte owned by the caller; nonzero asks the download to stop.
using CancelFlag = std::atomic<std::uint8_t>;

// Whether the caller has asked the download to stop. A relaxed read: the flag carries no
// data that the engine reads after it.
inline bool is_cancelled(const CancelFlag& cancel) {
    return cancel.load(std::memory_order_relaxed) != 0;
}

// ---------------------------------------------------------------------------------------
// Verified copy

inline constexpr std::size_t VERIFY_CHUNK = 65536;

// Where the unpacked bytes of a verified copy go.
class ContentSink {
  public:
    virtual ~ContentSink() = default;
    // One chunk of 1 to VERIFY_CHUNK bytes.
    virtual std::expected<void, IoError> write(std::span<const std::uint8_t> chunk) = 0;
    // Called once, when the end of the data has been reached.
    virtual std::expected<void, IoError> finish() = 0;
};

// Streams the file at `path` (unpacking XZ when entry.xz is present) into `sink`, and checks
// the byte count and the SHA-256 of the unpacked bytes against the entry.
std::expected<void, DownloadError> verify_and_copy_content(const std::filesystem::path& path,
                                                           const ContentFile& entry,
                                                           ContentSink& sink,
                                                           const CancelFlag& cancel);

// ---------------------------------------------------------------------------------------
// Object transfer

inline constexpr std::size_t TRANSFER_CHUNK = 65536;
inline constexpr unsigned MAX_RETRIES = 3;
inline constexpr std::chrono::milliseconds RETRY_BASE_DELAY{250};
inline constexpr std::chrono::milliseconds RETRY_MAX_DELAY{8000};
inline constexpr std::chrono::milliseconds CANCEL_POLL{50};

// "{base}/objects/{sha256[0..2]}/{sha256}[.xz]"
std::string object_url(std::string_view base_url, const ContentFile& entry);

// The first byte position of a content-range value such as "bytes 1000-1999/5000".
std::optional<std::uint64_t> content_range_start(std::string_view value);

struct AttemptOutcome {
    std::optional<DownloadError> error;  // empty: the partial file holds the expected length
    bool retryable = false;

    bool ok() const { return !error.has_value(); }
};

AttemptOutcome transfer_attempt(const std::string& url, const std::filesystem::path& part,
                                std::uint64_t& offset, std::uint64_t expected,
                                const CancelFlag& cancel, const ProgressCallback& progress);

std::expected<void, DownloadError> transfer_object(const std::string& url,
                                                   const std::filesystem::path& part,
                                                   std::uint64_t& offset, std::uint64_t expected,
                                                   std::string_view launcher_path,
                                                   const CancelFlag& cancel,
                                                   const ProgressCallback& progress);

// ---------------------------------------------------------------------------------------
// Launcher download

inline constexpr unsigned DOWNLOAD_PASSES = 2;
inline constexpr std::string_view STAGING_FOLDER = ".launcher-update";

std::expected<PendingUpdate, DownloadError> download_launcher(std::string_view base_url,
                                                              const std::filesystem::path& work,
                                                              const LauncherRelease& entry,
                                                              const CancelFlag& cancel,
                                                              const ProgressCallback& progress);

}  // namespace vorbek

template <>
struct fmt::formatter<vorbek::DownloadError> : fmt::formatter<std::string_view> {
    auto format(const vorbek::DownloadError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(vorbek::to_string(error), ctx);
    }
};
