// The JSON reader beneath manifest.json: white space, strings, numbers, literals, stepping
// over values that no record member takes, the nesting allowance, and the generic record,
// list, optional and enumeration readers that the manifest records are built from.
//
// Every error carries an error point, a byte offset into the document; `locate` turns it
// into the line and column of the message suffix only when an error is actually reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorbek/manifest.hpp"

namespace vorbek::json {

struct ReadError {
    std::string message;
    std::size_t point = 0;  // byte offset in the document

    bool operator==(const ReadError&) const = default;
};

template <class T = void>
using Read = std::expected<T, ReadError>;

// Returns the error of a failed `Read` from the enclosing function.
#define VORBEK_TRY(...)                                                   \
    do {                                                                  \
        if (auto vorbek_try_result = (__VA_ARGS__); !vorbek_try_result)   \
            return std::unexpected(std::move(vorbek_try_result).error()); \
    } while (false)

// The line (1 + line feeds before the point) and column (bytes since the last line feed
// before the point) of an error.
ManifestReadError locate(std::string_view document, const ReadError& error);

// The parser's own syntax messages.
namespace msg {
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";
inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view INVALID_UNICODE = "invalid unicode code point";
inline constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view KEY_MUST_BE_A_STRING = "key must be a string";
inline constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
inline constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";
}  // namespace msg

// The three JSON literals.
enum class Literal : std::uint8_t { Null, True, False };

// A JSON number as read: an integer without fraction or exponent, as unsigned when it is
// not negative and as signed when it is, where it fits in 64 bits; any other number as a
// double-precision value.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// The shortest decimal form of `value` that reads back as the same double: plain decimal
// from 1e-5 up to below 1e16 (with ".0" for whole numbers), exponent form otherwise.
void append_float(std::string& out, double value);

// The unexpected part that names a number: "integer `{}`" or "floating point `{}`".
void append_unexpected_number(std::string& out, const Number& number);

class Reader {
  public:
    explicit Reader(std::string_view document)
        : begin_(reinterpret_cast<const unsigned char*>(document.data())),
          pos_(begin_),
          end_(begin_ + document.size()) {}

    std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }
    // Moves to an offset already read once (held values are read again from there).
    void seek(std::size_t offset) { pos_ = begin_ + offset; }

    // Moves past the white space at the current place.
    void skip_white_space() {
        while (pos_ != end_ && is_white_space(*pos_))
            ++pos_;
    }
    // Moves past the white space at the current place and returns the byte there without
    // consuming it, or -1 at the end.
    int peek_past_white_space() {
        skip_white_space();
        return pos_ != end_ ? *pos_ : -1;
    }
    // Consumes the byte that `peek_past_white_space` returned.
    void bump() { ++pos_; }

    // An error whose point is the current offset (just after what was consumed).
    ReadError error_here(std::string_view message) const {
        return {std::string(message), offset()};
    }
    // An error at the byte that `peek_past_white_space` returned: the point is just after
    // it (or the end).
    ReadError error_at_peek(std::string_view message) const {
        return {std::string(message), pos_ != end_ ? offset() + 1 : offset()};
    }
    std::unexpected<ReadError> eof_value() const {
        return std::unexpected(error_at_peek(msg::EOF_VALUE));
    }

    // Takes one level of the nesting allowance for the array or object whose opening
    // bracket `peek_past_white_space` returned; `leave` gives it back.
    Read<> enter() {
        if (--allowance_ == 0)
            return std::unexpected(error_at_peek(msg::RECURSION_LIMIT));
        return {};
    }
    void leave() { ++allowance_; }

    // The literal whose first byte ('n', 't' or 'f') `peek_past_white_space` returns, consumed
    // whole.
    Read<Literal> parse_literal();
    // A string whose opening quote is consumed: escapes resolved, UTF-8 checked. The view
    // points into the document or into the scratch buffer, valid until the next string.
    Read<std::string_view> parse_string();
    // A number at its first byte ('-' or a digit).
    Read<Number> parse_number();

    // Consumes the scalar whose first byte `peek_past_white_space` returns and describes it
    // in the type error "invalid type: {}, expected {}"; arrays and objects are not
    // consumed. A malformed value gives its syntax error instead.
    ReadError invalid_type(std::string_view expected);

    // Steps over one value of any type: builds nothing, tracks nesting with a small
    // explicit stack outside the allowance, and accepts strings that are not UTF-8.
    Read<> skip_value();
    // Reads one value of any type in full (strings checked, nesting counted) and builds
    // nothing; used for values that are held and read again later.
    Read<> hold_value();

    // After the elements of an array that were read: the closing bracket, or "trailing
    // comma" / "trailing characters" when more follows.
    Read<> end_array();
    // After the top-level value: only white space may follow.
    Read<> end_document();

    // Member readers: each skips white space and consumes exactly one value.
    Read<> read_text(std::string& out);
    Read<bool> read_bool();
    Read<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    // Consumes a null and answers true, or answers false before any other value.
    Read<bool> read_null();

  private:
    static bool is_white_space(unsigned char c) {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t';
    }
    Read<> parse_escape();
    Read<> skip_string();
    Read<std::uint16_t> parse_hex4();

    struct NumberToken {
        const unsigned char* begin;
        bool negative;
        bool integral;
        bool overflow;
        std::uint64_t magnitude;
    };
    Read<NumberToken> scan_number();

    const unsigned char* begin_;
    const unsigned char* pos_;
    const unsigned char* end_;
    std::string scratch_;     // resolved escapes of the string being read
    std::string skip_stack_;  // '[' and '{' of the value being stepped over
    int allowance_ = NESTING_LIMIT;
};

// The elements of an array whose opening bracket has been consumed.
class ArrayAccess {
  public:
    explicit ArrayAccess(Reader& reader) : reader_(reader) {}
    // True when an element starts at the current place; false when the closing bracket is
    // next (not consumed).
    Read<bool> next();

  private:
    Reader& reader_;
    bool first_ = true;
};

// The entries of an object whose opening brace has been consumed.
class ObjectAccess {
  public:
    explicit ObjectAccess(Reader& reader) : reader_(reader) {}
    // The next key, escapes resolved, or nothing when the closing brace is next (not
    // consumed). The view is valid until the next string is read.
    Read<std::optional<std::string_view>> next_key();
    // The colon between a key and its value.
    Read<> colon();

  private:
    Reader& reader_;
    bool first_ = true;
};

// ---------------------------------------------------------------------------------------
// Generic readers of member types

// The array whose opening bracket `peek_past_white_space` returned, through its closing
// bracket: takes a level of the nesting allowance and calls `element()` at the start of
// every element.
template <class F>
Read<> read_array(Reader& reader, F&& element) {
    VORBEK_TRY(reader.enter());
    reader.bump();
    ArrayAccess elements(reader);
    for (;;) {
        auto more = elements.next();
        if (!more)
            return std::unexpected(std::move(more).error());
        if (!*more)
            break;
        VORBEK_TRY(element());
    }
    VORBEK_TRY(reader.end_array());
    reader.leave();
    return {};
}

// The entries of an object whose opening brace has been consumed, through its closing
// brace: `entry(key, entries)` is called after each key and reads the colon and the value.
template <class F>
Read<> read_entries(Reader& reader, F&& entry) {
    ObjectAccess entries(reader);
    for (;;) {
        auto key = entries.next_key();
        if (!key)
            return std::unexpected(std::move(key).error());
        if (!*key)
            break;
        VORBEK_TRY(entry(**key, entries));
    }
    reader.bump();  // '}'
    return {};
}

// The object whose opening brace `peek_past_white_space` returned, taking a level of the
// nesting allowance.
template <class F>
Read<> read_object(Reader& reader, F&& entry) {
    VORBEK_TRY(reader.enter());
    reader.bump();
    VORBEK_TRY(read_entries(reader, std::forward<F>(entry)));
    reader.leave();
    return {};
}

// A list: an array whose elements `read_element(reader, element)` reads, in order.
template <class T, class F>
Read<> read_list(Reader& reader, std::vector<T>& out, F&& read_element) {
    const int c = reader.peek_past_white_space();
    if (c < 0)
        return reader.eof_value();
    if (c != '[')
        return std::unexpected(reader.invalid_type("a sequence"));
    return read_array(reader, [&] { return read_element(reader, out.emplace_back()); });
}

// An optional member: null gives absent, anything else is read by `read_some`.
template <class T, class F>
Read<> read_optional(Reader& reader, std::optional<T>& out, F&& read_some) {
    auto null = reader.read_null();
    if (!null)
        return std::unexpected(std::move(null).error());
    if (*null) {
        out.reset();
        return {};
    }
    return read_some(reader, out.emplace());
}

// An unsigned integer member: u16, u32 or u64 by the width of `T`.
template <class T>
Read<> read_integer(Reader& reader, T& out) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) >= 2);
    constexpr std::string_view expected = sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    auto value = reader.read_unsigned(std::numeric_limits<T>::max(), expected);
    if (!value)
        return std::unexpected(std::move(value).error());
    out = static_cast<T>(*value);
    return {};
}

inline Read<> read_flag(Reader& reader, bool& out) {
    auto value = reader.read_bool();
    if (!value)
        return std::unexpected(std::move(value).error());
    out = *value;
    return {};
}

// What an enumeration does with a text that names none of its values: the index of its
// catch-all value, or the message of the error.
using UnknownVariant = std::expected<int, std::string> (*)(std::string_view text);

// An enumeration value: a string, or an object of one entry whose value is null. Answers
// the index of the value name in `names`, or what `unknown` makes of any other text.
Read<int> read_enum(Reader& reader, std::span<const std::string_view> names,
                    UnknownVariant unknown);

// An enumeration member whose values are numbered as `names` (and the catch-all value,
// where `unknown` gives one).
template <class E>
Read<> read_enum_into(Reader& reader, E& out, std::span<const std::string_view> names,
                      UnknownVariant unknown) {
    auto index = read_enum(reader, names, unknown);
    if (!index)
        return std::unexpected(std::move(index).error());
    out = static_cast<E>(*index);
    return {};
}

// "unknown variant `{}`, expected ..." naming the expected value names.
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------
// Records: object form by key, array form in declaration order

enum class Presence : std::uint8_t {
    Required,   // an absent key is "missing field"; a missing element "invalid length"
    Defaulted,  // an absent key or element keeps the member's default (or absent)
};

template <class R>
struct Member {
    std::string_view key;
    Presence presence;
    Read<> (*read)(Reader&, R&);
};

template <class R, std::size_t N>
struct Record {
    std::string_view expected;    // "struct {name}", the expected part of type errors
    std::string_view array_form;  // "struct {name} with {N} elements"
    std::array<Member<R>, N> members;
};

// The index of the member whose key is `key` (length first, then the bytes), or -1.
template <class R, std::size_t N>
int find_member(const Record<R, N>& record, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view k = record.members[i].key;
        if (k.size() != key.size())
            continue;
        // Member keys are short: an inline loop beats a call of memcmp here.
        std::size_t j = 0;
        while (j < k.size() && k[j] == key[j])
            ++j;
        if (j == k.size())
            return static_cast<int>(i);
    }
    return -1;
}

std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_length_message(std::size_t place, std::string_view array_form);

template <class R, std::size_t N>
Read<> read_record_object(Reader& reader, const Record<R, N>& record, R& out) {
    static_assert(N <= 32);
    std::uint32_t given = 0;
    VORBEK_TRY(read_entries(reader, [&](std::string_view key, ObjectAccess& entries) -> Read<> {
        const int index = find_member(record, key);
        if (index < 0) {
            VORBEK_TRY(entries.colon());
            return reader.skip_value();
        }
        const auto& member = record.members[static_cast<std::size_t>(index)];
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (given & bit) {
            reader.skip_white_space();  // the error point lies after it
            return std::unexpected(reader.error_here(duplicate_field_message(member.key)));
        }
        given |= bit;
        VORBEK_TRY(entries.colon());
        return member.read(reader, out);
    }));
    for (std::size_t i = 0; i < N; ++i) {
        if (record.members[i].presence == Presence::Required && !(given & (1u << i))) {
            return std::unexpected(reader.error_here(missing_field_message(record.members[i].key)));
        }
    }
    return {};
}

template <class R, std::size_t N>
Read<> read_record_array(Reader& reader, const Record<R, N>& record, R& out) {
    ArrayAccess elements(reader);
    for (std::size_t place = 0; place < N; ++place) {
        auto more = elements.next();
        if (!more)
            return std::unexpected(std::move(more).error());
        if (!*more) {
            for (std::size_t i = place; i < N; ++i) {
                if (record.members[i].presence == Presence::Required) {
                    reader.bump();  // ']'
                    return std::unexpected(
                        reader.error_here(invalid_length_message(i, record.array_form)));
                }
            }
            break;
        }
        VORBEK_TRY(record.members[place].read(reader, out));
    }
    return reader.end_array();
}

// A record in object or array form; `out` holds the members' defaults on entry.
template <class R, std::size_t N>
Read<> read_record(Reader& reader, const Record<R, N>& record, R& out) {
    const int c = reader.peek_past_white_space();
    if (c < 0)
        return reader.eof_value();
    if (c != '{' && c != '[')
        return std::unexpected(reader.invalid_type(record.expected));
    VORBEK_TRY(reader.enter());
    reader.bump();
    if (c == '{') {
        VORBEK_TRY(read_record_object(reader, record, out));
    } else {
        VORBEK_TRY(read_record_array(reader, record, out));
    }
    reader.leave();
    return {};
}

}  // namespace vorbek::json
