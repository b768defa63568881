// The object transfer: the object's URL, the first byte position of a partial answer, one
// attempt that brings the partial file closer to the object's length, and the attempts of
// one pass with their pauses.
#include <charconv>

#include <fmt/format.h>

#include "vorbek/download.hpp"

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

}  // namespace vorbek
