// The first byte position of a content-range value, against a reference reading of the rule
// that checks the 64-bit limit digit by digit. Every 64-bit start written in decimal, with or
// without '+', is read back whatever end follows it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "vorbek/download.hpp"

namespace {

std::optional<std::uint64_t> reference_start(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return std::nullopt;
        }
    }
    if (value.substr(0, 6) != "bytes ") {
        return std::nullopt;
    }
    std::size_t i = 6;
    if (i < value.size() && value[i] == '+') {
        ++i;
    }
    const std::size_t first_digit = i;
    std::uint64_t number = 0;
    for (; i < value.size() && value[i] != '-' && value[i] != '/'; ++i) {
        if (value[i] < '0' || value[i] > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(value[i] - '0');
        if (number > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    if (i == first_digit) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value = vorbek::fuzz::as_text(data, size);
    FUZZ_CHECK(vorbek::content_range_start(value) == reference_start(value));

    if (size >= 8) {
        std::uint64_t start = 0;
        std::memcpy(&start, data, sizeof start);
        const std::string ends[] = {"", "-", "/*", fmt::format("-{}/*", start)};
        const std::string& end = ends[size > 8 ? data[8] % 4 : 0];
        FUZZ_CHECK(vorbek::content_range_start(fmt::format("bytes {}{}", start, end)) == start);
        FUZZ_CHECK(vorbek::content_range_start(fmt::format("bytes +{}{}", start, end)) == start);
    }
    return 0;
}
