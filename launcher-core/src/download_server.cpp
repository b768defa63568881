// Where the download server is, and the fetch of a small document into memory.

#include "download_server.hpp"

#include "http.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/text.hpp"

namespace vorbek {

// VORBEK_DL_BASE replaces the default only when it is valid UTF-8 and not blank. Whichever value
// is chosen is trimmed and loses every trailing slash; for example, "  a/b//  " becomes "a/b".
std::string download_base_url() {
    std::string_view chosen = DEFAULT_BASE_URL;
    const std::optional<std::string> value = platform::environment_variable("VORBEK_DL_BASE");
    if (value && is_valid_utf8(*value) && !trim_white_space(*value).empty()) {
        chosen = *value;
    }
    chosen = trim_white_space(chosen);
    // A value made only of slashes ends up empty.
    while (!chosen.empty() && chosen.back() == '/') {
        chosen.remove_suffix(1);
    }
    return std::string(chosen);
}

std::expected<std::string, ManifestError> read_document(http::Response& response) {
    // Read at most one byte more than the limit: enough to tell that the document is too
    // large, without ever holding more.
    constexpr std::size_t limit = MAX_DOCUMENT_BYTES + 1;
    constexpr std::size_t chunk = 65536;
    std::string document;
    while (document.size() < limit) {
        const std::size_t start = document.size();
        // Grows the string by at most one chunk and reads into the new tail. The resize after the
        // read shrinks it back to what actually arrived.
        document.resize(start + std::min(chunk, limit - start));
        auto count = response.read(std::span(
            reinterpret_cast<std::uint8_t*>(document.data()) + start, document.size() - start));
        if (!count) {
            return std::unexpected(ManifestError::network(std::move(count.error().text)));
        }
        document.resize(start + *count);
        // A read of zero bytes is the end of the body.
        if (*count == 0) {
            break;
        }
    }
    // Only true when limit bytes, one more than allowed, were read.
    if (document.size() > MAX_DOCUMENT_BYTES) {
        return std::unexpected(ManifestError::invalid("document is too large"));
    }
    return document;
}

// The request carries no extra headers. Its overall time limit is DOCUMENT_TIMEOUT in
// milliseconds, and a failure to get a response becomes a Network error.
std::expected<std::string, ManifestError> fetch_document(const std::string& url) {
    auto response = http::get(http::Request{
        .url = url,
        .headers = {},
        .overall_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(DOCUMENT_TIMEOUT),
    });
    if (!response) {
        return std::unexpected(ManifestError::network(std::move(response.error().text)));
    }
    // The first dereference opens the expected and the second the response pointer.
    return read_document(**response);
}

}  // namespace vorbek
