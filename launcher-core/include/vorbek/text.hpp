// Text helpers shared by the whole system: UTF-8 decoding and checking, the quoted form of
// values in messages, URLs without their password, the Unicode White_Space test, and the
// error value of operating-system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vorbek {

// Appends `text` in the quoted form used by messages: between double quotes, with \" \\ \t
// \r \n \0 escapes, and \u{hex} for characters of the general categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp, Zs (except U+0020) and for Grapheme_Extend characters; everything else, the
// single quote included, stands unchanged. A byte that is not part of valid UTF-8 (only a
// command-line argument can hold one) is written as \x{hh}, so nothing is lost or hidden.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);
// Without this overload, an unqualified call with a std::string finds std::quoted through
// argument-dependent lookup, which then wins as the better match.
inline std::string quoted(const std::string& text) {
    return quoted(std::string_view(text));
}

// `url` as it may be shown to a user: a password in its user information (between the first
// ':' and the last '@' before the path) is replaced by "***", so that it stays out of console
// logs and result files. Everything else, and a URL without a password, is unchanged.
std::string display_url(std::string_view url);

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped, every
// other byte (U+007F and non-ASCII UTF-8 included) written unchanged.
void append_json_string(std::string& out, std::string_view text);

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// One UTF-8 sequence at the start of a text; `length` is 0 when the bytes there are not
// valid UTF-8 (a stray continuation byte, a truncated or overlong sequence, a surrogate, or a
// value above U+10FFFF) or the text is empty. Inline, like is_valid_utf8 below: the JSON
// reader checks every string that holds a byte outside ASCII.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t length = 0;
};
inline Utf8Char decode_utf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // Bounds of the second byte; they exclude overlong forms, surrogates and values above
    // U+10FFFF in one check.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {};
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    return {cp, length};
}

// Appends the UTF-8 form of a code point. A surrogate (U+D800 to U+DFFF) gets its 3-byte
// form, which is not valid UTF-8: text that held an unpaired one stays recognisable as not
// being text.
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

// True when the whole text is valid UTF-8 (as decode_utf8 judges each sequence).
inline bool is_valid_utf8(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // Runs of ASCII are passed eight bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const std::size_t length =
            decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p))).length;
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

// Removes characters with the White_Space property from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The error of a failed file, folder or console operation. Its text is the display text:
// the system's message for the error code followed by " (os error N)", or a fixed text for
// errors that have no code (a write that makes no progress). The platform layer
// (vorbek/platform.hpp) makes them.
struct IoError {
    int code = 0;  // the system's error code (errno, or the Windows error code); 0 for none
    std::string text;

    bool operator==(const IoError&) const = default;
};

}  // namespace vorbek
