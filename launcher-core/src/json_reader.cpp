// The JSON reader beneath manifest.json: white space, strings, numbers, literals, stepping
// over unused values, the nesting allowance, and error texts with their line and column.
#include "json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "vorbek/text.hpp"

namespace vorbek::json {

namespace {

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The first byte at or after `p` that ends a run of plain string bytes ('"', '\\' or a
// control character), or `end`. The high bits of the bytes passed over are or-ed into
// `high`, so that a run of ASCII needs no UTF-8 check.
const unsigned char* scan_plain(const unsigned char* p, const unsigned char* end, unsigned& high) {
#if defined(__SSE2__)
    // With SSE2, sixteen bytes are tested at once: each lane is compared with '"' and '\\', and
    // min_epu8(v, 0x1F) == v holds exactly when the byte is at most 0x1F, which stands in for an
    // unsigned less-than test that SSE2 lacks.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    // Only whole 16-byte blocks go through the vector path; fewer than 16 remaining bytes fall
    // through to the byte loop below.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
        // Bit i of mask is set when lane i is a stop byte; bit i of bits is the top bit of lane i,
        // set for every non-ASCII byte.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (mask != 0) {
            // Only the lanes before the first stop byte were passed over, so only their high bits
            // count; with the stop in lane 5, (1u << 5) - 1 = 0b11111 keeps lanes 0 to 4.
            const unsigned index = static_cast<unsigned>(__builtin_ctz(mask));
            high |= bits & ((1u << index) - 1);
            return p + index;
        }
        // Here high collects movemask bits rather than 0x80 values; callers only test it against
        // zero.
        high |= bits;
        p += 16;
    }
#endif
    // Handles the tail left after the vector loop, or the whole run when SSE2 is not available.
    for (; p != end; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\' || c < 0x20)
            return p;
        high |= c & 0x80u;
    }
    return end;
}

// Whether the bytes from `begin` to `end` are valid UTF-8.
bool is_utf8_between(const unsigned char* begin, const unsigned char* end) {
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(begin),
                                          static_cast<std::size_t>(end - begin)));
}

// Returns -1 for any byte that is not a hexadecimal digit; parse_hex4 relies on that negative
// value to mark the escape as invalid.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether a number whose conversion left the double range is too large (rather than too
// small): the decimal exponent of its leading non-zero digit is not negative.
bool exceeds_double_range(const unsigned char* begin, const unsigned char* end) {
    // Called only after from_chars has reported an out-of-range result, so the number is either
    // huge or tiny; the sign of the leading digit's decimal exponent, plus the written exponent,
    // decides which.
    const unsigned char* p = begin;
    if (*p == '-')
        ++p;
    // lead is the power of ten of the first non-zero digit: 2 for "123", 0 for "007", and -2 for
    // "0.05".
    long long lead = 0;
    bool found = false;
    long long int_digits = 0;
    for (; p != end && is_digit(*p); ++p) {
        if (!found && *p != '0') {
            found = true;
            int_digits = 0;
        }
        if (found)
            ++int_digits;
    }
    if (found)
        lead = int_digits - 1;
    // Fraction digits matter only when the integer part had no non-zero digit: in "0.05", one zero
    // is passed and the '5' gives lead = -(1 + 1) = -2.
    if (p != end && *p == '.') {
        ++p;
        long long zeros = 0;
        for (; p != end && is_digit(*p); ++p) {
            if (!found) {
                if (*p == '0') {
                    ++zeros;
                } else {
                    found = true;
                    lead = -(zeros + 1);
                }
            }
        }
    }
    long long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        for (; p != end && is_digit(*p); ++p) {
            // The exponent is capped at one billion so a long run of exponent digits cannot
            // overflow long long, while the sign of the sum stays meaningful.
            exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000);
        }
        if (negative)
            exponent = -exponent;
    }
    // "1e400" gives 0 + 400 >= 0 (too large), and "0.001e-400" gives -3 - 400 < 0 (too small).
    return lead + exponent >= 0;
}

}  // namespace

ManifestReadError locate(std::string_view document, const ReadError& error) {
    const std::size_t point = std::min(error.point, document.size());
    const std::string_view before = document.substr(0, point);
    const auto lines = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last = before.rfind('\n');
    const std::size_t column = last == std::string_view::npos ? point : point - last - 1;
    return {error.message, lines + 1, column};
}

// Writes a double with the shortest digits that read back to the same value. Magnitudes in [1e-5,
// 1e16) are written positionally with at least one fractional digit, and anything else in d.ddde±x
// form. For example, 150 gives "150.0", 1.25 gives "1.25", 0.001 gives "0.001", 1e20 gives "1e+20"
// and 1.5e-7 gives "1.5e-7".
void append_float(std::string& out, double value) {
    // Both zeros compare equal to 0, so signbit is what tells -0.0 apart and keeps its sign.
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    digits += text[0];
    // When e > 1 there is a '.' after the first digit, so the digits between that '.' and 'e' are
    // appended; "1e+20" has e == 1 and only one digit.
    if (e > 1)
        digits.append(text.substr(2, e - 2));
    int exponent = 0;
    // from_chars for integers does not accept a leading '+', so it is stepped over, while a '-' is
    // parsed as the sign; "e-03" gives -3.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);

    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        // For 1.5e2 the digits are "15" and the exponent is 2, so int_len is 3. The digits are
        // padded to "150", then ".0" is added.
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        } else {
            // A negative exponent means the value is below 1: for 0.001 the exponent is -3, so two
            // zeros follow "0." before the digit "1".
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

// Describes a parsed number for an error message, as in "floating point `1.5`" or "integer `42`".
void append_unexpected_number(std::string& out, const Number& number) {
    std::visit(
        [&out](auto value) {
            if constexpr (std::is_same_v<decltype(value), double>) {
                out += "floating point `";
                append_float(out, value);
                out += '`';
            } else {
                fmt::format_to(std::back_inserter(out), "integer `{}`", value);
            }
        },
        number);
}

std::string missing_field_message(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field_message(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// The length is written as a decimal count, for example "invalid length 3, expected an array of
// 2".
std::string invalid_length_message(std::size_t place, std::string_view array_form) {
    return fmt::format("invalid length {}, expected {}", place, array_form);
}

// Two names are joined as "`a` or `b`"; any other count lists them as "one of `a`, `b`, `c`", with
// commas placed only between names.
std::string unknown_variant_message(std::string_view text,
                                    std::span<const std::string_view> names) {
    std::string message = fmt::format("unknown variant `{}`, expected ", text);
    if (names.size() == 2) {
        fmt::format_to(std::back_inserter(message), "`{}` or `{}`", names[0], names[1]);
    } else {
        message += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            fmt::format_to(std::back_inserter(message), "{}`{}`", i == 0 ? "" : ", ", names[i]);
        }
    }
    return message;
}

// ---------------------------------------------------------------------------------------
// Tokens

Read<Literal> Reader::parse_literal() {
    // The caller has already peeked 'n', 't' or 'f' at pos_; any first byte other than 'n' or 't'
    // is taken as false. rests and the names in invalid_type are indexed by the enumerator value,
    // so both follow the order Null, True, False.
    const unsigned char first = *pos_++;
    const Literal literal = first == 'n'   ? Literal::Null
                            : first == 't' ? Literal::True
                                           : Literal::False;
    // The bytes after the first one, by literal.
    constexpr std::string_view rests[] = {"ull", "rue", "alse"};
    for (const char expected : rests[static_cast<std::size_t>(literal)]) {
        if (pos_ == end_)
            return std::unexpected(error_here(msg::EOF_VALUE));
        if (*pos_++ != static_cast<unsigned char>(expected)) {
            return std::unexpected(error_here(msg::EXPECTED_IDENT));
        }
    }
    return literal;
}

Read<std::uint16_t> Reader::parse_hex4() {
    // With fewer than four bytes left, the reader jumps to the end so the error reads as a string
    // that ended early.
    if (end_ - pos_ < 4) {
        pos_ = end_;
        return std::unexpected(error_here(msg::EOF_STRING));
    }
    int value = 0;
    bool valid = true;
    // All four bytes are folded in before validity is checked, so an invalid escape is reported
    // after its four bytes. The value is discarded in that case; "00e9" gives 0xE9.
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(pos_[i]);
        valid = valid && digit >= 0;
        value = value * 16 + digit;
    }
    pos_ += 4;
    if (!valid)
        return std::unexpected(error_here(msg::INVALID_ESCAPE));
    return static_cast<std::uint16_t>(value);
}

// One escape after its backslash, resolved into the scratch buffer; a character beyond
// U+FFFF must come as a surrogate pair of \u escapes.
Read<> Reader::parse_escape() {
    if (pos_ == end_)
        return std::unexpected(error_here(msg::EOF_STRING));
    const unsigned char c = *pos_++;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            scratch_ += static_cast<char>(c);
            return {};
        case 'b':
            scratch_ += '\b';
            return {};
        case 'f':
            scratch_ += '\f';
            return {};
        case 'n':
            scratch_ += '\n';
            return {};
        case 'r':
            scratch_ += '\r';
            return {};
        case 't':
            scratch_ += '\t';
            return {};
        case 'u':
            break;
        default:
            return std::unexpected(error_here(msg::INVALID_ESCAPE));
    }
    auto first = parse_hex4();
    if (!first)
        return std::unexpected(std::move(first).error());
    const std::uint32_t lead = *first;
    // A first unit in DC00–DFFF is a trailing surrogate with no leading unit before it, so it is
    // rejected.
    if (lead >= 0xDC00 && lead <= 0xDFFF) {
        return std::unexpected(error_here(msg::LONE_LEADING_SURROGATE));
    }
    // Code units outside both surrogate ranges are characters of their own and are encoded
    // directly.
    if (lead < 0xD800 || lead > 0xDBFF) {
        append_utf8(scratch_, lead);
        return {};
    }
    for (const unsigned char expected : {'\\', 'u'}) {
        if (pos_ == end_)
            return std::unexpected(error_here(msg::EOF_STRING));
        if (*pos_++ != expected) {
            return std::unexpected(error_here(msg::UNEXPECTED_END_OF_HEX_ESCAPE));
        }
    }
    auto second = parse_hex4();
    if (!second)
        return std::unexpected(std::move(second).error());
    const std::uint32_t trail = *second;
    if (trail < 0xDC00 || trail > 0xDFFF) {
        return std::unexpected(error_here(msg::LONE_LEADING_SURROGATE));
    }
    append_utf8(scratch_, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
    return {};
}

Read<std::string_view> Reader::parse_string() {
    // The opening quote is already consumed. A string without escapes comes back as a view into
    // the document. Otherwise it is built in scratch_, so that view lasts only until the next
    // escaped string clears scratch_.
    const unsigned char* start = pos_;
    unsigned high = 0;
    const unsigned char* p = scan_plain(start, end_, high);
    if (p != end_ && *p == '"') {
        // The common case: no escape, the text is a piece of the document.
        pos_ = p + 1;
        // The UTF-8 check is needed only when some byte of the run had its high bit set.
        if (high != 0 && !is_utf8_between(start, p)) {
            return std::unexpected(error_here(msg::INVALID_UNICODE));
        }
        return std::string_view(reinterpret_cast<const char*>(start),
                                static_cast<std::size_t>(p - start));
    }
    scratch_.clear();
    bool valid = true;
    for (;;) {
        // Each plain run is checked before its bytes are copied, so bytes produced by escapes are
        // never rechecked. An invalid run is reported only once the closing quote is reached, so a
        // missing end or a control character is reported first.
        if (high != 0 && !is_utf8_between(start, p))
            valid = false;
        if (p == end_) {
            pos_ = end_;
            return std::unexpected(error_here(msg::EOF_STRING));
        }
        scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
        pos_ = p + 1;
        if (*p == '"')
            break;
        // scan_plain stops only at '"', '\\' or a byte below 0x20, so any other stop byte here is
        // a raw control character.
        if (*p != '\\')
            return std::unexpected(error_here(msg::CONTROL_CHARACTER));
        VORBEK_TRY(parse_escape());
        // The next plain run starts after the escape, with its own high-bit record, so runs that
        // were already checked do not trigger the UTF-8 check again.
        start = pos_;
        high = 0;
        p = scan_plain(start, end_, high);
    }
    if (!valid)
        return std::unexpected(error_here(msg::INVALID_UNICODE));
    return std::string_view(scratch_);
}

// A string whose opening quote is consumed, only checked for its end, its escapes and
// control characters: the text of a skipped value need not be UTF-8, and any \u escape
// with four hexadecimal digits passes.
Read<> Reader::skip_string() {
    // high is filled only because scan_plain requires it; skipped text is never checked for UTF-8.
    unsigned high = 0;
    for (;;) {
        const unsigned char* p = scan_plain(pos_, end_, high);
        if (p == end_) {
            pos_ = end_;
            return std::unexpected(error_here(msg::EOF_STRING));
        }
        pos_ = p + 1;
        if (*p == '"')
            return {};
        if (*p != '\\')
            return std::unexpected(error_here(msg::CONTROL_CHARACTER));
        if (pos_ == end_)
            return std::unexpected(error_here(msg::EOF_STRING));
        switch (*pos_++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                // The four hex digits must be valid, but surrogate pairing is not checked for
                // skipped strings.
                VORBEK_TRY(parse_hex4());
                break;
            default:
                return std::unexpected(error_here(msg::INVALID_ESCAPE));
        }
    }
}

Read<Reader::NumberToken> Reader::scan_number() {
    // Fields in order are begin, negative, integral, overflow and magnitude; pos_ is at a '-' or a
    // digit. Only the integer part is accumulated into magnitude. The fraction and exponent are
    // scanned for syntax and later converted from the token text.
    NumberToken token{pos_, false, true, false, 0};
    if (*pos_ == '-') {
        token.negative = true;
        ++pos_;
    }
    if (pos_ == end_)
        return eof_value();
    const unsigned char first = *pos_++;
    // A leading zero must stand alone, so "01" is rejected while "0", "0.5" and "0e1" pass.
    if (first == '0') {
        if (pos_ != end_ && is_digit(*pos_)) {
            return std::unexpected(error_at_peek(msg::INVALID_NUMBER));
        }
    } else if (first >= '1' && first <= '9') {
        std::uint64_t magnitude = first - '0';
        for (; pos_ != end_ && is_digit(*pos_); ++pos_) {
            const unsigned digit = *pos_ - '0';
            // The test checks that magnitude * 10 + digit still fits in 64 bits:
            // 18446744073709551615 fits, and one more digit sets overflow. Once overflow is set,
            // magnitude is no longer used.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                token.overflow = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        }
        token.magnitude = magnitude;
    } else {
        return std::unexpected(error_here(msg::INVALID_NUMBER));
    }
    // A fraction needs at least one digit, so "1." and "1.e5" fail.
    if (pos_ != end_ && *pos_ == '.') {
        ++pos_;
        token.integral = false;
        if (pos_ == end_)
            return eof_value();
        if (!is_digit(*pos_))
            return std::unexpected(error_at_peek(msg::INVALID_NUMBER));
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
    }
    // The exponent may carry a sign but needs a digit: "1e" and "1e+" end early, and "1ex" is
    // invalid.
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
        ++pos_;
        token.integral = false;
        if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-'))
            ++pos_;
        if (pos_ == end_)
            return eof_value();
        if (!is_digit(*pos_++))
            return std::unexpected(error_here(msg::INVALID_NUMBER));
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
    }
    return token;
}

Read<Number> Reader::parse_number() {
    auto scanned = scan_number();
    if (!scanned)
        return std::unexpected(std::move(scanned).error());
    const NumberToken& token = *scanned;
    // Plain integers keep their exact value. Non-negative ones become uint64, and negative ones
    // down to -2^63 become int64, with -2^63 set directly because negating 2^63 as int64 would
    // overflow. "-0" has magnitude 0 and becomes the double -0.0.
    if (token.integral && !token.overflow) {
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (!token.negative)
            return Number(std::in_place_type<std::uint64_t>, token.magnitude);
        if (token.magnitude != 0 && token.magnitude <= min_magnitude) {
            return Number(std::in_place_type<std::int64_t>,
                          token.magnitude == min_magnitude
                              ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(token.magnitude));
        }
    }
    // Everything else is a double: fractions, exponents, -0 and integers beyond the
    // 64-bit ranges.
    double value = 0;
    const auto* first = reinterpret_cast<const char*>(token.begin);
    const auto* last = reinterpret_cast<const char*>(pos_);
    // The whole token text, sign included, goes to from_chars, so any fraction, exponent or
    // overflowing integer is converted by the library.
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Values too large fail, while values too small become zero with the token's sign:
        // "1e-400" gives 0.0, "-1e-400" gives -0.0, and "1e400" is an error.
        if (exceeds_double_range(token.begin, pos_)) {
            return std::unexpected(error_here(msg::NUMBER_OUT_OF_RANGE));
        }
        value = token.negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
        return std::unexpected(error_here(msg::INVALID_NUMBER));
    }
    return Number(std::in_place_type<double>, value);
}

// ---------------------------------------------------------------------------------------
// Values

ReadError Reader::invalid_type(std::string_view expected) {
    // Reads the offending scalar to name it, so pos_ moves past it, while a '[' or '{' is named
    // without being consumed. For example, 1.5 where a string is expected gives "invalid type:
    // floating point `1.5`, expected a string". A failure while reading that value is returned
    // instead of this message.
    std::string unexpected;
    switch (pos_ != end_ ? *pos_ : 0) {
        case 'n':
        case 't':
        case 'f': {
            auto literal = parse_literal();
            if (!literal)
                return std::move(literal).error();
            constexpr std::string_view names[] = {"null", "boolean `true`", "boolean `false`"};
            unexpected = names[static_cast<std::size_t>(*literal)];
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            auto number = parse_number();
            if (!number)
                return std::move(number).error();
            append_unexpected_number(unexpected, *number);
            break;
        }
        case '"': {
            ++pos_;
            auto text = parse_string();
            if (!text)
                return std::move(text).error();
            unexpected = "string ";
            append_quoted(unexpected, *text);
            break;
        }
        case '[':
            unexpected = "sequence";
            break;
        case '{':
            unexpected = "map";
            break;
        default:
            return error_at_peek(msg::EXPECTED_VALUE);
    }
    return error_here(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

Read<> Reader::skip_value() {
    // Nesting is held in skip_stack_, one '[' or '{' per open level, instead of on the call stack.
    // Only the grammar is checked: strings are not checked for UTF-8 and numbers are not
    // converted.
    skip_stack_.clear();
    for (;;) {
        // One value, or the opening of an array or object.
        const int c = peek_past_white_space();
        bool opened = false;
        switch (c) {
            case -1:
                return eof_value();
            case 'n':
            case 't':
            case 'f':
                VORBEK_TRY(parse_literal());
                break;
            case '"':
                ++pos_;
                VORBEK_TRY(skip_string());
                break;
            case '[':
            case '{':
                ++pos_;
                skip_stack_ += static_cast<char>(c);
                opened = true;
                break;
            default:
                if (c != '-' && !is_digit(static_cast<unsigned char>(c))) {
                    return std::unexpected(error_at_peek(msg::EXPECTED_VALUE));
                }
                VORBEK_TRY(scan_number());
        }
        // A scalar at the top level, outside any bracket, is the whole value.
        if (skip_stack_.empty())
            return {};
        // What follows inside the enclosing arrays and objects: a comma before the next
        // element, or closing brackets.
        bool after_element = !opened;
        for (;;) {
            const char frame = skip_stack_.back();
            const int next = peek_past_white_space();
            if (next == ',' && after_element) {
                ++pos_;
                break;
            }
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                ++pos_;
                skip_stack_.pop_back();
                if (skip_stack_.empty())
                    return {};
                after_element = true;
                continue;
            }
            if (next < 0) {
                return std::unexpected(
                    error_at_peek(frame == '[' ? msg::EOF_LIST : msg::EOF_OBJECT));
            }
            if (after_element) {
                return std::unexpected(error_at_peek(frame == '['
                                                         ? msg::EXPECTED_LIST_COMMA_OR_END
                                                         : msg::EXPECTED_OBJECT_COMMA_OR_END));
            }
            break;
        }
        // Inside an object, each element begins with a string key and a colon, read here before
        // the loop reads the element's value.
        if (skip_stack_.back() == '{') {
            const int key = peek_past_white_space();
            if (key < 0)
                return std::unexpected(error_at_peek(msg::EOF_OBJECT));
            if (key != '"')
                return std::unexpected(error_at_peek(msg::KEY_MUST_BE_A_STRING));
            ++pos_;
            VORBEK_TRY(skip_string());
            const int colon = peek_past_white_space();
            if (colon < 0)
                return std::unexpected(error_at_peek(msg::EOF_OBJECT));
            if (colon != ':')
                return std::unexpected(error_at_peek(msg::EXPECTED_COLON));
            ++pos_;
        }
    }
}

// Reads one value in full, validating it as strictly as the typed readers do (UTF-8 in strings,
// number conversion) but keeping nothing. Arrays and objects recurse through read_array and
// read_object, with this method reading each element.
Read<> Reader::hold_value() {
    const int c = peek_past_white_space();
    switch (c) {
        case -1:
            return eof_value();
        case 'n':
        case 't':
        case 'f':
            VORBEK_TRY(parse_literal());
            return {};
        case '"': {
            ++pos_;
            VORBEK_TRY(parse_string());
            return {};
        }
        case '[':
            return read_array(*this, [this] { return hold_value(); });
        case '{':
            return read_object(*this, [this](std::string_view, ObjectAccess& entries) -> Read<> {
                VORBEK_TRY(entries.colon());
                return hold_value();
            });
        default:
            if (c != '-' && !is_digit(static_cast<unsigned char>(c))) {
                return std::unexpected(error_at_peek(msg::EXPECTED_VALUE));
            }
            VORBEK_TRY(parse_number());
            return {};
    }
}

// Closes an array once its expected elements are read. A ',' followed by ']' is a trailing comma;
// a ',' followed by a further element means more elements than expected, for example "[1,2]" where
// one is wanted.
Read<> Reader::end_array() {
    switch (peek_past_white_space()) {
        case ']':
            ++pos_;
            return {};
        case ',':
            ++pos_;
            return std::unexpected(error_at_peek(
                peek_past_white_space() == ']' ? msg::TRAILING_COMMA : msg::TRAILING_CHARACTERS));
        case -1:
            return std::unexpected(error_at_peek(msg::EOF_LIST));
        default:
            return std::unexpected(error_at_peek(msg::TRAILING_CHARACTERS));
    }
}

Read<> Reader::end_document() {
    // Only white space may follow the top-level value.
    if (peek_past_white_space() >= 0)
        return std::unexpected(error_at_peek(msg::TRAILING_CHARACTERS));
    return {};
}

Read<> Reader::read_text(std::string& out) {
    const int c = peek_past_white_space();
    if (c < 0)
        return eof_value();
    if (c != '"')
        return std::unexpected(invalid_type("a string"));
    ++pos_;
    auto text = parse_string();
    if (!text)
        return std::unexpected(std::move(text).error());
    // The text is copied, because the view may point into scratch_ or the document.
    out.assign(*text);
    return {};
}

Read<bool> Reader::read_bool() {
    const int c = peek_past_white_space();
    if (c < 0)
        return eof_value();
    if (c == 't' || c == 'f') {
        auto literal = parse_literal();
        if (!literal)
            return std::unexpected(std::move(literal).error());
        return *literal == Literal::True;
    }
    // Any other byte, including 'n' for null, is described by invalid_type.
    return std::unexpected(invalid_type("a boolean"));
}

Read<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    const int c = peek_past_white_space();
    if (c < 0)
        return eof_value();
    if (c != '-' && !is_digit(static_cast<unsigned char>(c))) {
        return std::unexpected(invalid_type(expected));
    }
    auto number = parse_number();
    if (!number)
        return std::unexpected(std::move(number).error());
    // Only uint64 values up to max are accepted. With max 255, 300 gives "invalid value: integer
    // `300`, expected …". Negative integers also count as invalid values. 2^64 was converted to a
    // double, so it is an "invalid type: floating point `1.8446744073709552e+19`".
    if (const auto* value = std::get_if<std::uint64_t>(&*number); value && *value <= max)
        return *value;
    std::string unexpected;
    append_unexpected_number(unexpected, *number);
    const std::string_view what =
        std::holds_alternative<double>(*number) ? "invalid type" : "invalid value";
    return std::unexpected(
        error_here(fmt::format("{}: {}, expected {}", what, unexpected, expected)));
}

Read<bool> Reader::read_null() {
    // Anything other than 'n' is left unread and gives false; a byte sequence that starts with 'n'
    // but is not null is an error.
    if (peek_past_white_space() != 'n')
        return false;
    VORBEK_TRY(parse_literal());
    return true;
}

// ---------------------------------------------------------------------------------------
// Arrays, objects and enumerations

Read<bool> ArrayAccess::next() {
    // first_ lets the first element go without a comma, and every later one needs a comma. A ']'
    // ends the array and is left for the caller to consume; "[1,]" is reported as a trailing
    // comma.
    int c = reader_.peek_past_white_space();
    if (c == ']')
        return false;
    if (c == ',' && !first_) {
        reader_.bump();
        c = reader_.peek_past_white_space();
    } else if (c < 0) {
        return std::unexpected(reader_.error_at_peek(msg::EOF_LIST));
    } else if (first_) {
        first_ = false;
    } else {
        return std::unexpected(reader_.error_at_peek(msg::EXPECTED_LIST_COMMA_OR_END));
    }
    if (c == ']')
        return std::unexpected(reader_.error_at_peek(msg::TRAILING_COMMA));
    if (c < 0)
        return reader_.eof_value();
    return true;
}

Read<std::optional<std::string_view>> ObjectAccess::next_key() {
    // Follows the same comma rule as ArrayAccess::next. The returned key may point into scratch_,
    // so it must be used before the next string is read. The caller reads the colon next with
    // colon().
    int c = reader_.peek_past_white_space();
    if (c == '}')
        return std::nullopt;
    if (c == ',' && !first_) {
        reader_.bump();
        c = reader_.peek_past_white_space();
        if (c == '}')
            return std::unexpected(reader_.error_at_peek(msg::TRAILING_COMMA));
        if (c < 0)
            return reader_.eof_value();
    } else if (c < 0) {
        return std::unexpected(reader_.error_at_peek(msg::EOF_OBJECT));
    } else if (first_) {
        first_ = false;
    } else {
        return std::unexpected(reader_.error_at_peek(msg::EXPECTED_OBJECT_COMMA_OR_END));
    }
    if (c != '"')
        return std::unexpected(reader_.error_at_peek(msg::KEY_MUST_BE_A_STRING));
    reader_.bump();
    auto key = reader_.parse_string();
    if (!key)
        return std::unexpected(std::move(key).error());
    return *key;
}

Read<> ObjectAccess::colon() {
    const int c = reader_.peek_past_white_space();
    if (c == ':') {
        reader_.bump();
        return {};
    }
    if (c < 0)
        return std::unexpected(reader_.error_at_peek(msg::EOF_OBJECT));
    return std::unexpected(reader_.error_at_peek(msg::EXPECTED_COLON));
}

// Accepts a name as a string, as in "b", or as a one-key object whose value is null, as in {"b":
// null}. Both give the index of the name in names, so with names {"a", "b"} either form gives 1. A
// name that matches none goes to unknown, whose error text is reported at the current position.
Read<int> read_enum(Reader& reader, std::span<const std::string_view> names,
                    UnknownVariant unknown) {
    // The value name: matched byte for byte after its escapes are resolved.
    const auto variant = [&]() -> Read<int> {
        auto text = reader.parse_string();
        if (!text)
            return std::unexpected(std::move(text).error());
        // Names are compared in order, so the first equal entry wins.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == *text)
                return static_cast<int>(i);
        }
        auto other = unknown(*text);
        if (!other)
            return std::unexpected(reader.error_here(other.error()));
        return *other;
    };

    const int c = reader.peek_past_white_space();
    if (c < 0)
        return reader.eof_value();
    if (c == '"') {
        reader.bump();
        return variant();
    }
    if (c != '{')
        return std::unexpected(reader.error_at_peek(msg::EXPECTED_VALUE));

    // The one-key form: {"name": null}
    VORBEK_TRY(reader.enter());
    reader.bump();
    const int key = reader.peek_past_white_space();
    if (key == '}')
        return std::unexpected(reader.error_at_peek(msg::EXPECTED_VALUE));
    if (key < 0)
        return std::unexpected(reader.error_at_peek(msg::EOF_OBJECT));
    if (key != '"')
        return std::unexpected(reader.error_at_peek(msg::KEY_MUST_BE_A_STRING));
    reader.bump();
    auto index = variant();
    if (!index)
        return index;
    VORBEK_TRY(ObjectAccess(reader).colon());
    const int value = reader.peek_past_white_space();
    if (value < 0)
        return reader.eof_value();
    // The value in the object form must be null: {"b": 1} gives "invalid type: integer `1`,
    // expected unit".
    if (value != 'n')
        return std::unexpected(reader.invalid_type("unit"));
    VORBEK_TRY(reader.parse_literal());
    const int close = reader.peek_past_white_space();
    if (close < 0)
        return std::unexpected(reader.error_at_peek(msg::EOF_OBJECT));
    if (close != '}')
        return std::unexpected(reader.error_here(msg::EXPECTED_VALUE));
    reader.bump();
    reader.leave();
    return index;
}

}  // namespace vorbek::json

namespace vorbek {

std::string ManifestReadError::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace vorbek
