// Reading manifest.json from any bytes: no crash, no unbounded recursion, an error position
// that lies inside the document, white space around a document that reads changes nothing,
// and a byte after it is "trailing characters" exactly at that byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "vorbek/manifest.hpp"

namespace {

// Line and column (bytes since the last line feed) of the end of `text`.
std::pair<std::uint64_t, std::uint64_t> end_position(std::string_view text) {
    const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const std::size_t last_feed = text.rfind('\n');
    const std::size_t column =
        last_feed == std::string_view::npos ? text.size() : text.size() - last_feed - 1;
    return {line, column};
}

// Whether some offset of `document` has this line and column.
bool is_position_of(std::string_view document, std::uint64_t line, std::uint64_t column) {
    if (line == 0) {
        return false;
    }
    std::size_t start = 0;
    for (std::uint64_t l = 1; l < line; ++l) {
        const std::size_t feed = document.find('\n', start);
        if (feed == std::string_view::npos) {
            return false;
        }
        start = feed + 1;
    }
    const std::size_t feed = document.find('\n', start);
    const std::size_t length = (feed == std::string_view::npos ? document.size() : feed) - start;
    return column <= length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document = vorbek::fuzz::as_text(data, size);
    const auto parsed = vorbek::parse_manifest(document);
    if (!parsed) {
        const vorbek::ManifestReadError& error = parsed.error();
        FUZZ_CHECK(!error.message.empty());
        FUZZ_CHECK(is_position_of(document, error.line, error.column));
        FUZZ_CHECK(error.text() ==
                   fmt::format("{} at line {} column {}", error.message, error.line, error.column));
        return 0;
    }

    const std::string padded = " \t\r\n" + std::string(document) + "\r\n \t";
    const auto again = vorbek::parse_manifest(padded);
    FUZZ_CHECK(again.has_value() && *again == *parsed);

    const std::string followed = std::string(document) + "x";
    const auto trailing = vorbek::parse_manifest(followed);
    FUZZ_CHECK(!trailing.has_value());
    const auto [line, column] = end_position(followed);
    FUZZ_CHECK(trailing.error() ==
               (vorbek::ManifestReadError{"trailing characters", line, column}));
    return 0;
}
