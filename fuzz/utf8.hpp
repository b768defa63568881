// UTF-8 for the harnesses' own reference checks, written apart from the library's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorbek::fuzz {

// A decoded code point with the number of bytes it took.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // 0: the bytes at the start are not a valid UTF-8 sequence
};

// The well-formed UTF-8 sequence at the start of `text` (no overlong forms, surrogates or
// values above U+10FFFF).
inline CodePoint first_code_point(std::string_view text) {
    // Empty text gives length 0, the same as an invalid sequence.
    if (text.empty()) {
        return {};
    }
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (b(0) < 0x80) {
        return {b(0), 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The lead byte sets the sequence length and keeps its low bits; a continuation byte or a byte
    // from 0xF8 up falls to the else branch.
    if ((b(0) & 0xE0) == 0xC0) {
        length = 2;
        cp = b(0) & 0x1Fu;
    } else if ((b(0) & 0xF0) == 0xE0) {
        length = 3;
        cp = b(0) & 0x0Fu;
    } else if ((b(0) & 0xF8) == 0xF0) {
        length = 4;
        cp = b(0) & 0x07u;
    } else {
        return {};
    }
    // A sequence cut short by the end of the text is invalid.
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return {};
        }
        // Each continuation byte adds 6 bits, e.g. E2 82 AC: 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b(i) & 0x3Fu);
    }
    // The smallest value each length may carry. C0 80 decodes to 0, below 0x80, so it is refused
    // as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {};
    }
    return {cp, length};
}

// Empty text is valid.
inline bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const CodePoint c = first_code_point(text);
        if (c.length == 0) {
            return false;
        }
        text.remove_prefix(c.length);
    }
    return true;
}

// Encodes cp with no range check. In unquote it is only called after values above U+10FFFF and
// surrogates are refused. Example: 0x20AC gives E2 82 AC.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vorbek::fuzz
