// The failure message normalisation against a reference that splits at the 25 White_Space
// characters, joins the pieces with single spaces and keeps the first 300 characters (a byte
// that is not valid UTF-8 counting as one character).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "utf8.hpp"
#include "vorbek/setup/setup.hpp"

namespace {

bool is_white_space(char32_t cp) {
    constexpr char32_t others[] = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                   0x2029, 0x202F, 0x205F, 0x3000};
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A) ||
           std::find(std::begin(others), std::end(others), cp) != std::end(others);
}

std::string reference_normalize(std::string_view text) {
    std::vector<std::string_view> characters;  // of the joined pieces, separators included
    bool gap = false;
    while (!text.empty()) {
        const vorbek::fuzz::CodePoint c = vorbek::fuzz::first_code_point(text);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        if (c.length != 0 && is_white_space(c.value)) {
            gap = true;
        } else {
            if (gap && !characters.empty()) {
                characters.push_back(" ");
            }
            gap = false;
            characters.push_back(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    std::string out;
    const std::size_t kept = std::min(characters.size(), vorbek::setup::MESSAGE_LIMIT);
    for (std::size_t i = 0; i < kept; ++i) {
        out += characters[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = vorbek::fuzz::as_text(data, size);
    FUZZ_CHECK(vorbek::setup::normalize_message(text) == reference_normalize(text));
    return 0;
}
