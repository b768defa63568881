// The outcome of a manifest check as one text, for tables of expected results.
#pragma once

#include <expected>
#include <string>

#include "vorbek/manifest.hpp"

namespace vorbek::test {

// "" for success, else the message of the error, which must be ManifestError::Invalid.
std::string check_outcome(const std::expected<void, ManifestError>& result);

}  // namespace vorbek::test
