// The reading of a fetched document, apart from its request so that the bytes it pulls
// from a response can be counted.
#pragma once

#include <expected>
#include <string>

#include "http.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {

// Reads the body of `response` in chunks of at most 65,536 bytes, never more than
// MAX_DOCUMENT_BYTES + 1 bytes in all: the document, Invalid "document is too large" when
// more than MAX_DOCUMENT_BYTES arrived, or Network with the read error's text.
std::expected<std::string, ManifestError> read_document(http::Response& response);

}  // namespace vorbek
