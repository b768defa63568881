// Text helpers shared by the whole system: the quoted form of values in messages, the
// Unicode White_Space test, and the display text of operating-system errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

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

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped, every
// other byte (U+007F and non-ASCII UTF-8 included) written unchanged.
void append_json_string(std::string& out, std::string_view text);

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// One UTF-8 sequence at the start of a text; `length` is 0 when the bytes there are not
// valid UTF-8 (a stray continuation byte, a truncated or overlong sequence, a surrogate, or a
// value above U+10FFFF) or the text is empty.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t length = 0;
};
Utf8Char decode_utf8(std::string_view text);

// Removes characters with the White_Space property from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The error of a failed file, folder or console operation. Its text is the display text:
// the system's message for the error code followed by " (os error N)", or a fixed text for
// errors that have no code (a write that makes no progress).
struct IoError {
    int code = 0;  // errno value; 0 when the error has no system code
    std::string text;

    bool operator==(const IoError&) const = default;
};

// "{system message} (os error {code})" for an errno value.
std::string os_error_text(int code);
IoError io_error_from_errno(int code);
IoError io_error_from_code(const std::error_code& ec);
// A write that accepted no byte: "failed to write whole buffer".
IoError io_error_write_zero();

}  // namespace vorbek
