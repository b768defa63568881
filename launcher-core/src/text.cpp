// The text helpers: UTF-8 decoding, the quoted form, URLs without their password,
// White_Space and JSON strings.
#include "vorbek/text.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "unicode_tables.hpp"

namespace vorbek {
namespace {

using Decoded = Utf8Char;

// True for the bytes 0x80 to 0xBF, which in UTF-8 can only follow a lead byte; trim_white_space
// uses it to step back to the start of the last sequence.
bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Appends `value` in lower-case hexadecimal without leading zeros.
void append_hex(std::string& out, std::uint32_t value) {
    // Eight hex digits hold any 32-bit value. Digits are stored lowest first and written out in
    // reverse, so 0x1F gives "1f". The do-while makes 0 give "0" rather than nothing.
    char digits[8];
    std::size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) {
        out += digits[--n];
    }
}

// Writes the escape with braces, for example kind 'x' and 0xFF give \x{ff}.
void append_escape(std::string& out, char kind, std::uint32_t value) {
    out += '\\';
    out += kind;
    out += '{';
    append_hex(out, value);
    out += '}';
}

// ASCII that stands unchanged in the quoted form: printable, not '"' and not '\'.
bool is_plain_ascii(char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && is_plain_ascii(text[run])) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) {
            break;
        }
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    append_escape(out, 'u', static_cast<unsigned char>(c));
                    break;
            }
            ++i;
            continue;
        }
        const Decoded d = decode_utf8(text.substr(i));
        // Only this one byte is escaped, so the next byte is tried again as the start of its own
        // sequence.
        if (d.length == 0) {
            append_escape(out, 'x', static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        if (unicode::in_ranges(unicode::QUOTED_ESCAPES, d.cp)) {
            append_escape(out, 'u', d.cp);
        } else {
            out.append(text.substr(i, d.length));
        }
        i += d.length;
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string display_url(std::string_view url) {
    // The authority runs from after "scheme://" (or from the start, when there is none) to
    // the first '/', '?' or '#'. The last '@' in it ends the user information, so that a
    // password holding an '@' is hidden whole, whichever '@' a URL parser would take.
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) {
        return std::string(url);  // no password, or an empty one
    }
    std::string shown(url.substr(0, start + colon + 1));
    shown += "***";
    shown += url.substr(start + at);
    return shown;
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) {
        // ASCII white space is space plus HT through CR (9 to 13), which includes VT. Characters
        // at 0x80 and above are looked up in the WHITE_SPACE table.
        return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
    }
    return unicode::in_ranges(unicode::WHITE_SPACE, cp);
}

// Both ends stop at the first character that is not white space or not decodable. Invalid bytes
// are therefore never trimmed, and neither is anything behind them.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_utf8(text.substr(begin));
        if (d.length == 0 || !is_white_space(d.cp)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence (at most four bytes long).
        std::size_t start = end - 1;
        // Stepping back stops at `begin`, so the two scans never overlap, and it stops after four
        // bytes, the longest sequence.
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const Decoded d = decode_utf8(text.substr(start, end - start));
        // The tail must decode as exactly one whole sequence. A stray continuation byte, for
        // example, fails this test and ends the trim.
        if (d.length != end - start || !is_white_space(d.cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20) {
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}",
                                   static_cast<unsigned char>(ch));
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace vorbek
