// The display text of the download error.
#include "vorbek/download.hpp"

#include <fmt/format.h>

namespace vorbek {

// Appends to sink without clearing it. Every kind returns after writing its text.
void fmt_download_error(const DownloadError& error, std::string& sink) {
    auto out = std::back_inserter(sink);
    switch (error.kind) {
        case DownloadError::Kind::Cancelled:
            sink += "cancelled";
            return;
        case DownloadError::Kind::Interrupted:
            fmt::format_to(out,
                           "the download was interrupted ({}); try again to continue where it "
                           "stopped",
                           error.text);
            return;
        case DownloadError::Kind::NewerVersionPublished:
            sink += "a newer version was published during the download; checking again";
            return;
        case DownloadError::Kind::Damaged:
            sink += "the download is damaged (it does not match the published checksum); try again";
            return;
        case DownloadError::Kind::WrongSize:
            // The manifest's number always comes last.
            fmt::format_to(out,
                           "the download has the wrong size ({} bytes, expected {}); try again",
                           error.actual, error.expected);
            return;
        case DownloadError::Kind::UnpackFailed:
            // The kinds that carry a cause put error.text after a fixed prefix.
            sink += "the download could not be unpacked: ";
            sink += error.text;
            return;
        case DownloadError::Kind::WriteFailed:
            sink += "could not write to the game folder: ";
            sink += error.text;
            return;
        case DownloadError::Kind::InvalidUpdateInfo:
            sink += "the update information is invalid: ";
            sink += error.text;
            return;
    }
}

// Gives the same text as fmt_download_error, in a fresh string.
std::string to_string(const DownloadError& error) {
    std::string text;
    fmt_download_error(error, text);
    return text;
}

// Only the IoError's text is kept, as a WriteFailed error.
DownloadError write_error_from_io(const IoError& error) {
    return DownloadError::write_failed(error.text);
}

}  // namespace vorbek
