// The object transfer: the object's URL, the first byte position of a partial answer, one
// attempt that brings the partial file closer to the object's length, and the attempts of
// one pass with their pauses.
#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {

std::string object_url(std::string_view base_url, const ContentFile& entry) {
    const std::string_view sha256 = entry.sha256;
    return fmt::format("{}/objects/{}/{}{}", base_url, sha256.substr(0, 2), sha256,
                       entry.xz ? ".xz" : "");
}

std::optional<std::uint64_t> content_range_start(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte < 0x20 || byte > 0x7e) && byte != '\t') {
            return std::nullopt;
        }
    }
    constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit)) {
        return std::nullopt;
    }
    std::string_view first = value.substr(unit.size());
    first = first.substr(0, first.find_first_of("-/"));
    if (first.starts_with('+')) {
        first.remove_prefix(1);
    }
    // from_chars alone would take a leading '-' or stop at the first non-digit.
    if (first.empty() || first.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t start = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), start);
    if (error != std::errc{} || end != first.data() + first.size()) {
        return std::nullopt;  // above 18446744073709551615
    }
    return start;
}

namespace {

namespace fs = std::filesystem;

void report(const ProgressCallback& progress, std::uint64_t done, std::uint64_t total) {
    if (progress) {
        progress(DownloadProgress{done, total, false});
    }
}

AttemptOutcome failed(DownloadError error, bool retryable) {
    return {std::move(error), retryable};
}

AttemptOutcome server_answered(int status, bool retryable) {
    return failed(DownloadError::interrupted(fmt::format("the server answered {}", status)),
                  retryable);
}

// The partial answer does not continue the partial file: start over from nothing.
AttemptOutcome cannot_resume(const fs::path& part, std::uint64_t& offset) {
    (void)platform::remove_file(part);
    offset = 0;
    return failed(DownloadError::interrupted("the server cannot resume the download"), true);
}

bool is_transient(int status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

// Asks for the object, from `offset` on when the partial file already holds that much.
std::expected<std::unique_ptr<http::Response>, http::Error> request_object(const std::string& url,
                                                                           std::uint64_t offset) {
    http::Request request{url, {}, std::nullopt};
    if (offset > 0) {
        request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
    }
    return http::get(request);
}

// What the answer means for the partial file: how to open it for the body, or the end of
// the attempt. The whole object (200) sets `offset` to 0; an answer that cannot
// continue the partial file removes it and sets `offset` to 0 as well.
std::expected<platform::OpenMode, AttemptOutcome> open_mode_for_answer(
    const http::Response& response, const fs::path& part, std::uint64_t& offset) {
    const int status = response.status();
    std::optional<std::uint64_t> range_start;
    if (const auto value = response.header("content-range")) {
        range_start = content_range_start(*value);
    }

    if (status == 404 || status == 410) {
        return std::unexpected(failed(DownloadError::newer_version_published(), false));
    } else if (is_transient(status)) {
        return std::unexpected(server_answered(status, true));
    } else if (status == 416) {
        return std::unexpected(cannot_resume(part, offset));
    } else if (status == 206) {
        if (range_start != offset) {
            return std::unexpected(cannot_resume(part, offset));
        }
        // Appending needs the partial file that the offset was measured from; it is never
        // created here, so a vanished file cannot be continued as if it held the bytes.
        return offset == 0 ? platform::OpenMode::Replace : platform::OpenMode::Append;
    } else if (status == 200) {
        // The whole object, also when a range was asked for.
        offset = 0;
        return platform::OpenMode::Replace;
    }
    return std::unexpected(server_answered(status, false));
}

// Writes the body to the open partial file until the object's length is reached, reporting
// the progress before the first read and after each chunk, and stopping at a cancel.
AttemptOutcome receive_body(http::Response& response, const platform::File& file,
                            std::uint64_t& offset, std::uint64_t expected, const CancelFlag& cancel,
                            const ProgressCallback& progress) {
    std::vector<std::uint8_t> buffer(TRANSFER_CHUNK);
    for (;;) {
        report(progress, offset, expected);
        if (is_cancelled(cancel)) {
            return failed(DownloadError::cancelled(), false);
        }
        auto read = response.read(buffer);
        if (!read) {
            return failed(DownloadError::interrupted(std::move(read.error().text)), true);
        }
        const std::size_t count = *read;
        if (count == 0) {
            if (offset == expected) {
                return {};
            }
            return failed(DownloadError::interrupted("the connection closed early"), true);
        }
        // offset <= expected holds here, so the subtraction cannot wrap.
        if (count > expected - offset) {
            const std::uint64_t actual = offset > UINT64_MAX - count ? UINT64_MAX : offset + count;
            return failed(DownloadError::wrong_size(expected, actual), false);
        }
        if (auto written = file.write_all(std::span(buffer.data(), count)); !written) {
            return failed(write_error_from_io(written.error()), false);
        }
        offset += count;
    }
}

}  // namespace

AttemptOutcome transfer_attempt(const std::string& url, const fs::path& part, std::uint64_t& offset,
                                std::uint64_t expected, const CancelFlag& cancel,
                                const ProgressCallback& progress) {
    auto answer = request_object(url, offset);
    if (!answer) {
        return failed(DownloadError::interrupted(std::move(answer.error().text)), true);
    }
    const std::unique_ptr<http::Response> response = std::move(*answer);
    const auto mode = open_mode_for_answer(*response, part, offset);
    if (!mode) {
        return mode.error();
    }
    auto file = platform::open_file(part, *mode);
    if (!file) {
        return failed(write_error_from_io(file.error()), false);
    }
    return receive_body(*response, *file, offset, expected, cancel, progress);
}

std::expected<void, DownloadError> transfer_object(const std::string& url, const fs::path& part,
                                                   std::uint64_t& offset, std::uint64_t expected,
                                                   std::string_view launcher_path,
                                                   const CancelFlag& cancel,
                                                   const ProgressCallback& progress) {
    unsigned attempt = 0;
    for (;;) {
        if (is_cancelled(cancel)) {
            return std::unexpected(DownloadError::cancelled());
        }
        AttemptOutcome outcome = transfer_attempt(url, part, offset, expected, cancel, progress);
        if (outcome.ok()) {
            return {};
        }
        if (!outcome.retryable || attempt == MAX_RETRIES) {
            DownloadError error = std::move(*outcome.error);
            if (error.kind == DownloadError::Kind::Interrupted) {
                error.text = fmt::format("{}: {}", launcher_path, error.text);
            }
            return std::unexpected(std::move(error));
        }

        const auto pause = std::min<std::chrono::milliseconds>(RETRY_BASE_DELAY * (1U << attempt),
                                                               RETRY_MAX_DELAY);
        const auto deadline = std::chrono::steady_clock::now() + pause;
        ++attempt;
        for (auto now = std::chrono::steady_clock::now(); now < deadline;
             now = std::chrono::steady_clock::now()) {
            if (is_cancelled(cancel)) {
                return std::unexpected(DownloadError::cancelled());
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(deadline - now, CANCEL_POLL));
        }

        // The file, not the failed attempt, says how much is there: another process may
        // have changed it during the pause.
        offset = platform::regular_file_length(part).value_or(0);
        if (offset > expected) {
            (void)platform::remove_file(part);
            offset = 0;
        }
        if (offset == expected) {
            return {};
        }
    }
}

}  // namespace vorbek
