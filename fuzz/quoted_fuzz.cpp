// The quoted form of any bytes: a well-formed, printable, unambiguous text. Reading the
// escapes back must give exactly the input, so nothing is lost, hidden or confused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "utf8.hpp"
#include "vorbek/text.hpp"

namespace {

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
        vorbek::fuzz::append_utf8(out, *value);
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
    FUZZ_CHECK(vorbek::fuzz::is_valid_utf8(form));
    for (const char c : form) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }

    std::size_t byte_escapes = 0;
    const auto shown = unquote(form, byte_escapes);
    FUZZ_CHECK(shown.has_value());
    FUZZ_CHECK(*shown == input);

    // Byte escapes show exactly the bytes that are not valid UTF-8.
    FUZZ_CHECK(vorbek::fuzz::is_valid_utf8(input) == (byte_escapes == 0));
    return 0;
}
