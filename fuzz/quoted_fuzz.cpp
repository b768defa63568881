// The quoted form of any bytes: a well-formed, printable, unambiguous text. Reading the
// escapes back must give exactly the input, so nothing is lost, hidden or confused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "vorbek/text.hpp"

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (b(0) < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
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
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(i) & 0x3Fu);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void append_utf8(std::string& out, std::uint32_t cp) {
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

// "{hex}" at the start of `text`: lower-case digits without leading zeros. Advances `text`.
std::optional<std::uint32_t> read_braced_hex(std::string_view& text) {
    if (text.empty() || text[0] != '{') {
        return std::nullopt;
    }
    const std::size_t close = text.find('}');
    if (close == std::string_view::npos || close == 1 || close > 7) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(1, close - 1);
    if (digits.size() > 1 && digits[0] == '0') {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    text.remove_prefix(close + 1);
    return value;
}

// The bytes that a quoted form shows, or nothing when it is not a well-formed quoted form
// (also when an escape is used where a shorter one or none exists). Counts the byte escapes.
std::optional<std::string> unquote(std::string_view form, std::size_t& byte_escapes) {
    if (form.size() < 2 || form.front() != '"' || form.back() != '"') {
        return std::nullopt;
    }
    std::string_view rest = form.substr(1, form.size() - 2);
    std::string out;
    while (!rest.empty()) {
        const char c = rest[0];
        if (c == '"') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            rest.remove_prefix(1);
            continue;
        }
        if (rest.size() < 2) {
            return std::nullopt;
        }
        const char kind = rest[1];
        rest.remove_prefix(2);
        switch (kind) {
            case '"':
            case '\\':
                out += kind;
                continue;
            case 't':
                out += '\t';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 'n':
                out += '\n';
                continue;
            case '0':
                out += '\0';
                continue;
            case 'u':
            case 'x':
                break;
            default:
                return std::nullopt;
        }
        const auto value = read_braced_hex(rest);
        if (!value) {
            return std::nullopt;
        }
        if (kind == 'x') {
            // Only a byte that cannot be part of UTF-8 text on its own.
            if (*value < 0x80 || *value > 0xFF) {
                return std::nullopt;
            }
            out += static_cast<char>(*value);
            ++byte_escapes;
            continue;
        }
        const bool has_short_form = *value == '"' || *value == '\\' || *value == '\t' ||
                                    *value == '\r' || *value == '\n' || *value == 0;
        const bool printable_ascii = *value >= 0x20 && *value <= 0x7E;
        if (has_short_form || printable_ascii || *value > 0x10FFFF ||
            (*value >= 0xD800 && *value <= 0xDFFF)) {
            return std::nullopt;
        }
        append_utf8(out, *value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vorbek::fuzz::as_text(data, size);

    std::string form = "prefix ";
    vorbek::append_quoted(form, input);
    FUZZ_CHECK(form.starts_with("prefix "));
    form.erase(0, 7);
    FUZZ_CHECK(form == vorbek::quoted(input));

    // Valid UTF-8 without control characters: safe to print and to write into a file.
    for (std::string_view rest = form; !rest.empty();) {
        const std::size_t length = utf8_sequence_length(rest);
        FUZZ_CHECK(length != 0);
        FUZZ_CHECK(length > 1 || (rest[0] >= 0x20 && rest[0] != 0x7F));
        rest.remove_prefix(length);
    }

    std::size_t byte_escapes = 0;
    const auto shown = unquote(form, byte_escapes);
    FUZZ_CHECK(shown.has_value());
    FUZZ_CHECK(*shown == input);

    // Byte escapes show exactly the bytes that are not valid UTF-8.
    bool valid_utf8 = true;
    for (std::string_view rest = input; !rest.empty() && valid_utf8;) {
        const std::size_t length = utf8_sequence_length(rest);
        valid_utf8 = length != 0;
        rest.remove_prefix(length == 0 ? 1 : length);
    }
    FUZZ_CHECK(valid_utf8 == (byte_escapes == 0));
    return 0;
}
