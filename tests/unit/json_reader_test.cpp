// The JSON reader machinery, exercised through small records of the tests' own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_reader.hpp"

namespace vorbek::json {
namespace {

// Tests the JSON reader through two test records, Leaf and Item, described by the constant tables
// LEAF and ITEM. Each Record entry pairs a key with a Presence and a lambda that reads the value
// into the struct using the reader's helpers for text, integers, optionals, flags, enumerations
// and lists. read_record walks an object or an array against that table. read_item reads one Item,
// checks that nothing but white space follows, and uses locate to turn the error's byte offset
// into a line and column; the tests compare that whole message. Other tests call Reader directly
// for strings, numbers, held values and the nesting limit.
enum class Shade : std::uint8_t { Light, Dark, Other };
enum class Mode : std::uint8_t { Fast, Slow };

// Variant names in enumerator order, so light reads as Shade::Light and dark as Shade::Dark;
// Shade::Other has no name here and is reached only through the fallback.
constexpr std::string_view SHADES[] = {"light", "dark"};
constexpr std::string_view MODES[] = {"fast", "slow"};

// Fallback for a shade name not in SHADES: any such text, including an empty or differently cased
// one, reads as Shade::Other.
std::expected<int, std::string> other_shade(std::string_view) {
    return static_cast<int>(Shade::Other);
}
// Fallback for modes: any unknown name becomes an error that lists the accepted names, worded as
// `fast` or `slow`.
std::expected<int, std::string> reject_mode(std::string_view text) {
    return std::unexpected(unknown_variant_message(text, MODES));
}

struct Leaf {
    std::string name;
    std::uint16_t weight = 0;
    bool operator==(const Leaf&) const = default;
};

// Required members before and after defaulted ones, an optional one, both kinds of
// enumeration and a list of records.
struct Item {
    std::string name;
    std::uint32_t count = 0;
    std::string note;
    std::optional<std::uint64_t> tag;
    bool flag = false;
    Shade shade = Shade::Light;
    Mode mode = Mode::Fast;
    std::vector<Leaf> leaves;
    std::string last;
    bool operator==(const Item&) const = default;
};

// Each entry names a key, says whether it must appear, and says how to read its value. The first
// string names the type in type errors, and the second is the wording used when an array form has
// the wrong length.
constexpr Record<Leaf, 2> LEAF{
    "struct Leaf",
    "struct Leaf with 2 elements",
    {{
        {"name", Presence::Required, [](Reader& r, Leaf& l) { return r.read_text(l.name); }},
        {"weight", Presence::Defaulted,
         [](Reader& r, Leaf& l) { return read_integer(r, l.weight); }},
    }}};

// Entries are in declaration order, which is also the position order of the array form and the
// order in which missing members are reported.
constexpr Record<Item, 9> ITEM{
    "struct Item",
    "struct Item with 9 elements",
    {{
        {"name", Presence::Required, [](Reader& r, Item& i) { return r.read_text(i.name); }},
        {"count", Presence::Required, [](Reader& r, Item& i) { return read_integer(r, i.count); }},
        {"note", Presence::Defaulted, [](Reader& r, Item& i) { return r.read_text(i.note); }},
        {"tag", Presence::Defaulted,
         [](Reader& r, Item& i) { return read_optional(r, i.tag, read_integer<std::uint64_t>); }},
        {"flag", Presence::Defaulted, [](Reader& r, Item& i) { return read_flag(r, i.flag); }},
        {"shade", Presence::Defaulted,
         [](Reader& r, Item& i) { return read_enum_into(r, i.shade, SHADES, other_shade); }},
        {"mode", Presence::Defaulted,
         [](Reader& r, Item& i) { return read_enum_into(r, i.mode, MODES, reject_mode); }},
        {"leaves", Presence::Defaulted,
         [](Reader& r, Item& i) {
             // Each element of leaves is read as a full Leaf record, so both the object and the
             // array form of a Leaf are accepted there.
             return read_list(r, i.leaves,
                              [](Reader& r2, Leaf& l) { return read_record(r2, LEAF, l); });
         }},
        {"last", Presence::Required, [](Reader& r, Item& i) { return r.read_text(i.last); }},
    }}};

// Reads `document` as one Item followed by nothing but white space.
std::expected<Item, std::string> read_item(std::string_view document) {
    Reader reader(document);
    Item item;
    // Fills item in place; on failure the partly filled item is dropped and only the error is
    // returned.
    auto result = read_record(reader, ITEM, item);
    // Trailing content is checked only once the record itself has read without error.
    if (result)
        result = reader.end_document();
    if (!result)
        return std::unexpected(locate(document, result.error()).text());
    return item;
}

std::string error_of(std::string_view document) {
    auto item = read_item(document);
    // A fixed success text lets the tables list successes and errors side by side as strings.
    return item ? "(read without error)" : item.error();
}

// The error message without its position, for tables about wording.
std::string message_of(std::string_view document) {
    std::string text = error_of(document);
    // Cuts at the last " at line ", so a message that itself contains those words keeps them.
    return text.substr(0, text.rfind(" at line "));
}

// BASE is 32 bytes, the three required members without the closing brace, so a column past 32 in
// the tables falls in whatever a case appends.
#define BASE R"({"name":"a","count":1,"last":"z")"

struct Case {
    std::string document;
    std::string expected;
};

TEST(JsonReader, PositionSuffix) {
    const ReadError at{"m", 0};
    EXPECT_EQ(locate("", at).text(), "m at line 1 column 0");
    const std::string doc = "ab\ncd\r\n\xC3\xA9x";
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "line 1 column 0"},  {2, "line 1 column 2"},
        {3, "line 2 column 0"},  {6, "line 2 column 3"},  // the carriage return is an ordinary byte
        {7, "line 3 column 0"},  {9, "line 3 column 2"},  // columns count bytes
        {10, "line 3 column 3"}, {99, "line 3 column 3"},
    };
    for (const auto& [point, where] : cases) {
        EXPECT_EQ(locate(doc, {"m", point}).text(), "m at " + where) << point;
    }
}

TEST(JsonReader, SyntaxErrorsAndTheirPositions) {
    // A column counts the bytes consumed up to the fault. "x" stops after one byte at column 1,
    // and BASE "} x" stops at 35, past the 33-byte object and a space.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {" \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {BASE "} x", "trailing characters at line 1 column 35"},
        {BASE "}\n \t\r\n", "(read without error)"},
        {BASE "}}", "trailing characters at line 1 column 34"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({"name")", "EOF while parsing an object at line 1 column 7"},
        {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"name":"a",)", "EOF while parsing a value at line 1 column 12"},
        {R"({"name":"a" "count":1})", "expected `,` or `}` at line 1 column 13"},
        {BASE ",}", "trailing comma at line 1 column 34"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"name":"a",1:2})", "key must be a string at line 1 column 13"},
        {BASE R"(,"leaves":[{"name":"x"},]})", "trailing comma at line 1 column 57"},
        {BASE R"(,"leaves":[{"name":"x"} {}]})", "expected `,` or `]` at line 1 column 57"},
        {BASE R"(,"leaves":[)", "EOF while parsing a list at line 1 column 43"},
        {BASE R"(,"leaves":[{"name":"x"},)", "EOF while parsing a value at line 1 column 56"},
        {R"({"name":nul})", "expected ident at line 1 column 12"},
        {R"({"name":nul)", "EOF while parsing a value at line 1 column 11"},
        {R"({"flag":tru})", "expected ident at line 1 column 12"},
        // A literal is read whole wherever it stands.
        {BASE R"(,"tag":nul})", "expected ident at line 1 column 43"},
        {BASE R"(,"flag":fals)", "EOF while parsing a value at line 1 column 44"},
        {BASE R"(,"flag":falsE})", "expected ident at line 1 column 45"},
        {BASE R"(,"shade":{"dark":nUll}})", "expected ident at line 1 column 51"},
        {BASE R"(,"skip":[null,true,fals])", "expected ident at line 1 column 56"},
        {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
        {"{\"name\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at "
         "line 1 column 11"},
        {R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
        {R"({"name":"\u12x4"})", "invalid escape at line 1 column 15"},
        {R"({"name":"\u12)", "EOF while parsing a string at line 1 column 13"},
        {R"({"name":"\ud800"})", "unexpected end of hex escape at line 1 column 16"},
        {R"({"name":"\ud800\n"})", "unexpected end of hex escape at line 1 column 17"},
        {R"({"name":"\ud800)", "EOF while parsing a string at line 1 column 15"},
        {R"({"name":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
        {R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
        {"{\"name\":\"\xC3\"}", "invalid unicode code point at line 1 column 11"},
        {R"({"count":01})", "invalid number at line 1 column 11"},
        {R"({"count":-})", "invalid number at line 1 column 11"},
        {R"({"count":-)", "EOF while parsing a value at line 1 column 10"},
        {R"({"count":1.})", "invalid number at line 1 column 12"},
        {R"({"count":1e+})", "invalid number at line 1 column 13"},
        {R"({"count":1e999})", "number out of range at line 1 column 14"},
        {R"({"count":2.5e-999})",
         "invalid type: floating point `0.0`, expected u32 at line 1 column 17"},
        // A key is read like any text: escapes resolved, UTF-8 checked.
        {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.document), c.expected) << c.document;
    }
}

TEST(JsonReader, StringsResolveEveryEscape) {
    // Each case is a single string value read straight from a Reader.
    const Case cases[] = {
        {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", "a\"b\\c/d\be\ff\ng\rh\ti"},
        {R"("\u0041\u00e9\u20AC\u0000")", std::string("A\xC3\xA9\xE2\x82\xAC\0", 7)},
        {R"("\ud83d\ude00 \uDBFF\uDFFF")", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"",
         "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Long enough for the block scan, with stops at both ends of a block.
        {R"("0123456789abcdef\n0123456789abcde\"0123456789abcdefg")",
         "0123456789abcdef\n0123456789abcde\"0123456789abcdefg"},
        {"\"0123456789abcdef0123456789abcdef\xC3\xA9\"",
         "0123456789abcdef0123456789abcdef\xC3\xA9"},
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        Reader reader(c.document);
        std::string text;
        ASSERT_TRUE(reader.read_text(text)) << c.document;
        EXPECT_EQ(text, c.expected) << c.document;
        // The reader stops just after the closing quote, which is the last byte of each document.
        EXPECT_EQ(reader.offset(), c.document.size());
    }
}

TEST(JsonReader, StringsMustBeUtf8) {
    const std::string bad[] = {
        "\xC0\xAF",          // overlong
        "\xE0\x9F\xBF",      // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80", "\x80", "\xC3", "abcdefghijklmnopqrstuvwxyz\xE2\x82",
        "\xE2\x82\\n",  // a sequence cut by an escape
    };
    // Whichever byte is wrong, the error is reported at doc.size(), the offset just past the
    // closing quote.
    for (const auto& text : bad) {
        const std::string doc = "\"" + text + "\"";
        Reader reader(doc);
        std::string out;
        auto result = reader.read_text(out);
        ASSERT_FALSE(result) << doc;
        EXPECT_EQ(result.error(), (ReadError{"invalid unicode code point", doc.size()}));
    }
    for (const std::string good : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                                   "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        const std::string doc = "\"" + good + "\"";
        Reader reader(doc);
        std::string out;
        ASSERT_TRUE(reader.read_text(out));
        EXPECT_EQ(out, good);
    }
}

TEST(JsonReader, IntegerMembers) {
    struct Number {
        std::string_view json;
        // An empty entry skips that width for the row.
        std::string_view u16, u32, u64;  // the value read, or the error message
    };
    // Inside the signed or unsigned 64-bit range a number is an integer, and a width that cannot
    // hold it reports invalid value. Beyond that range, or with a fraction, an exponent or a minus
    // zero, it is a floating point, and every width reports invalid type.
    const Number cases[] = {
        {"0", "0", "0", "0"},
        {"65535", "65535", "65535", "65535"},
        {"65536", "invalid value: integer `65536`, expected u16", "65536", "65536"},
        {"4294967296", "invalid value: integer `4294967296`, expected u16",
         "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16",
         "invalid value: integer `18446744073709551615`, expected u32", "18446744073709551615"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u16",
         "invalid type: floating point `1.8446744073709552e+19`, expected u32",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"-1", "invalid value: integer `-1`, expected u16",
         "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64"},
        {"-9223372036854775808", "", "",
         "invalid value: integer `-9223372036854775808`, expected u64"},
        {"-9223372036854775809", "", "",
         "invalid type: floating point `-9.223372036854776e+18`, expected u64"},
        {"-0", "", "invalid type: floating point `-0.0`, expected u32", ""},
        {"1.0", "", "invalid type: floating point `1.0`, expected u32", ""},
        {"1e0", "", "invalid type: floating point `1.0`, expected u32", ""},
        {"1E3", "", "invalid type: floating point `1000.0`, expected u32", ""},
        {"\"1\"", "", "invalid type: string \"1\", expected u32", ""},
        {"true", "", "invalid type: boolean `true`, expected u32", ""},
        {"null", "", "invalid type: null, expected u32", ""},
        {"[1]", "", "invalid type: sequence, expected u32", ""},
        {"{}", "", "invalid type: map, expected u32", ""},
    };
    // value is taken by copy and only its type matters: read_integer fills the copy, which is
    // printed on success.
    const auto read = [](std::string_view json, auto value) -> std::string {
        Reader reader(json);
        auto result = read_integer(reader, value);
        if (!result)
            return result.error().message;
        return std::to_string(value);
    };
    for (const auto& c : cases) {
        if (!c.u16.empty()) {
            EXPECT_EQ(read(c.json, std::uint16_t{}), c.u16) << c.json;
        }
        if (!c.u32.empty()) {
            EXPECT_EQ(read(c.json, std::uint32_t{}), c.u32) << c.json;
        }
        if (!c.u64.empty()) {
            EXPECT_EQ(read(c.json, std::uint64_t{}), c.u64) << c.json;
        }
    }
}

TEST(JsonReader, FloatingPointForm) {
    // Integral values keep a trailing .0, and values of 1e16 and above or below 1e-5 switch to
    // exponent form. So 1e16 prints as 1e+16 while 9999999999999998.0 stays plain, and 0.00001
    // stays plain while 0.0000099 becomes 9.9e-6. -1e-400 becomes -0.0 rather than an error.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1.0", "1.0"},
        {"1000.0", "1000.0"},
        {"1.5", "1.5"},
        {"0.001", "0.001"},
        {"1e20", "1e+20"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"1e-7", "1e-7"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"-1.5", "-1.5"},
        {"0.00001", "0.00001"},
        {"0.0000099", "9.9e-6"},
        {"1e16", "1e+16"},
        {"9999999999999998.0", "9999999999999998.0"},
        {"123456.789", "123456.789"},
        {"1.25e300", "1.25e+300"},
        {"5e-324", "5e-324"},
        {"-1e-400", "-0.0"},
        {"0.1e2", "10.0"},
        {"12345678.9e-3", "12345.6789"},
    };
    for (const auto& [json, form] : cases) {
        Reader reader(json);
        // parse_number reads the token on its own, and append_unexpected_number writes it as a
        // type error would show it.
        auto number = reader.parse_number();
        ASSERT_TRUE(number) << json;
        std::string text;
        append_unexpected_number(text, *number);
        EXPECT_EQ(text, "floating point `" + std::string(form) + "`") << json;
    }
}

TEST(JsonReader, TypeErrorsNameTheValueFound) {
    // A scalar is reported at its end, and an array or object before its opening bracket.
    // {"name":1} stops at column 9 after the number, and {"name": [1]} also stops at 9, after the
    // space but before the bracket.
    const Case cases[] = {
        {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"name":-7})", "invalid type: integer `-7`, expected a string at line 1 column 10"},
        {R"({"name":1.5e3})",
         "invalid type: floating point `1500.0`, expected a string at line 1 column 13"},
        {R"({"name":false})",
         "invalid type: boolean `false`, expected a string at line 1 column 13"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name": [1]})", "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"name": {"a":1}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"({"flag":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
        {R"({"flag":0})", "invalid type: integer `0`, expected a boolean at line 1 column 9"},
        {R"({"leaves":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"leaves":[1]})",
         "invalid type: integer `1`, expected struct Leaf at line 1 column 12"},
        {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
        {"\n  true", "invalid type: boolean `true`, expected struct Item at line 2 column 6"},
        // A default belongs to an absent key, not to null.
        {BASE R"(,"note":null})", "invalid type: null, expected a string at line 1 column 44"},
        {BASE R"(,"flag":null})", "invalid type: null, expected a boolean at line 1 column 44"},
        {BASE R"(,"tag":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.document), c.expected) << c.document;
    }
}

TEST(JsonRecords, ObjectForm) {
    auto item = read_item(R"( { "last" : "z", "n\u0061me":"a", "Name":5, "count":7,
        "tag":9, "flag":true, "shade":"dark", "mode":"slow", "x":1, "x":[1],
        "leaves":[{"name":"p"}, ["q", 3]], "note":"n" } )");
    ASSERT_TRUE(item) << item.error();
    const Item expected{"a", 7, "n", 9, true, Shade::Dark, Mode::Slow, {{"p", 0}, {"q", 3}}, "z"};
    EXPECT_EQ(*item, expected);

    // tag is optional, so null leaves it empty, and every absent defaulted member keeps the
    // struct's default.
    auto defaults = read_item(BASE R"(,"tag":null})");
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(*defaults,
              (Item{"a", 1, "", std::nullopt, false, Shade::Light, Mode::Fast, {}, "z"}));
}

TEST(JsonRecords, MissingAndDuplicateKeys) {
    // "{}" fails at column 2, the end of its closing brace, because a missing member is noticed
    // only once the object is complete; key names match with their case kept, so Count fills
    // nothing.
    const Case cases[] = {
        // Missing members are reported in declaration order once the object closes.
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\n}", "missing field `name` at line 2 column 1"},
        {R"({"count":1,"last":"z"})", "missing field `name` at line 1 column 22"},
        {R"({"last":"z","name":"a"})", "missing field `count` at line 1 column 23"},
        {R"({"name":"a","count":1})", "missing field `last` at line 1 column 22"},
        {R"({"name":"a","Count":1,"last":"z"})", "missing field `count` at line 1 column 33"},
        // A repeated member fails as soon as its key (and the white space after it) is read,
        // whatever the first value was.
        {R"({"note":"x","note":2})", "duplicate field `note` at line 1 column 18"},
        {R"({"name":"a","name":2})", "duplicate field `name` at line 1 column 18"},
        {BASE R"(,"tag":null,"tag" :1})", "duplicate field `tag` at line 1 column 50"},
        {BASE R"(,"tag":null,"tag")", "duplicate field `tag` at line 1 column 49"},
        {R"({"na\u006de":"a","name":"b"})", "duplicate field `name` at line 1 column 23"},
        // Keys that name no member may repeat.
        {BASE R"(,"x":1,"x":2})", "(read without error)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.document), c.expected) << c.document;
    }
}

TEST(JsonRecords, ArrayForm) {
    // The array form fills members by position. "x" is not a shade name and falls back to
    // Shade::Other, and [["l"]] is a list holding one Leaf in array form.
    auto full = read_item(R"(["a", 2, "n", null, true, "x", "slow", [["l"]], "z"])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full,
              (Item{"a", 2, "n", std::nullopt, true, Shade::Other, Mode::Slow, {{"l", 0}}, "z"}));

    // The length reported counts the members filled. ["a", 2] reads name and count and takes
    // defaults for the next six, so 8 members stand when last is missed.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct Item with 9 elements at line 1 column 2"},
        {R"(["a"])", "invalid length 1, expected struct Item with 9 elements at line 1 column 5"},
        // The defaulted members between take their defaults before `last` is missed.
        {R"(["a", 2])",
         "invalid length 8, expected struct Item with 9 elements at line 1 column 8"},
        {R"(["a", 2, "n", 5, false, "dark", "fast", []])",
         "invalid length 8, expected struct Item with 9 elements at line 1 column 43"},
        {R"(["a", 2, "n", 5, false, "dark", "fast", [], "z", 0])",
         "trailing characters at line 1 column 50"},
        {R"(["a", 2, "n", 5, false, "dark", "fast", [], "z" 0])",
         "trailing characters at line 1 column 49"},
        {R"(["a", 2, "n", 5, false, "dark", "fast", [], "z", ])",
         "trailing comma at line 1 column 50"},
        {R"(["a", 2, "n", 5, false, "dark", "fast", [], "z",)",
         "trailing characters at line 1 column 48"},
        {R"(["a", 2, "n", 5, false, "dark", "fast", [], "z")",
         "EOF while parsing a list at line 1 column 47"},
        {R"(["a", 2,])", "trailing comma at line 1 column 9"},
        {R"(["a" 2])", "expected `,` or `]` at line 1 column 6"},
        {R"(["a", null])", "invalid type: null, expected u32 at line 1 column 10"},
        {R"({"leaves":[[]]})",
         "invalid length 0, expected struct Leaf with 2 elements at line 1 column 13"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.document), c.expected) << c.document;
    }
}

TEST(JsonRecords, Enumerations) {
    // The plain string form and the one-key object form with a null value both select a variant,
    // and any name not in SHADES, even "Dark", becomes Shade::Other through other_shade.
    const std::pair<std::string_view, Shade> shades[] = {
        {R"("light")", Shade::Light},       {R"("dark")", Shade::Dark},
        {R"("d\u0061rk")", Shade::Dark},    {R"("Dark")", Shade::Other},
        {R"(" dark")", Shade::Other},       {R"("")", Shade::Other},
        {R"({"dark":null})", Shade::Dark},  {R"( { "dark" : null } )", Shade::Dark},
        {R"({"gray":null})", Shade::Other},
    };
    for (const auto& [json, shade] : shades) {
        // Each shade sits in an otherwise valid Item, so any failure can only come from the shade
        // value.
        auto item = read_item(BASE R"(,"shade":)" + std::string(json) + "}");
        ASSERT_TRUE(item) << json << ": " << item.error();
        EXPECT_EQ(item->shade, shade) << json;
    }

    // Null, numbers, arrays and an empty object are not enumeration forms and fail as expected
    // value. In the object form the value must be null (unit), and a second key is refused.
    const Case cases[] = {
        {BASE R"(,"shade":null})", "expected value at line 1 column 42"},
        {BASE R"(,"shade":5})", "expected value at line 1 column 42"},
        {BASE R"(,"shade":[])", "expected value at line 1 column 42"},
        {BASE R"(,"shade":{}})", "expected value at line 1 column 43"},
        {BASE R"(,"shade":{"dark":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 50"},
        {BASE R"(,"shade":{"dark":[]}})",
         "invalid type: sequence, expected unit at line 1 column 49"},
        {BASE R"(,"shade":{"dark":null,"x":null}})", "expected value at line 1 column 53"},
        {BASE R"(,"shade":{"dark":null )", "EOF while parsing an object at line 1 column 54"},
        {BASE R"(,"shade":{"dark":)", "EOF while parsing a value at line 1 column 49"},
        {BASE R"(,"shade":{"dark" null}})", "expected `:` at line 1 column 50"},
        {BASE R"(,"shade":{1:null}})", "key must be a string at line 1 column 43"},
        {BASE R"(,"shade":{)", "EOF while parsing an object at line 1 column 42"},
        {BASE R"(,"mode":"Slow"})",
         "unknown variant `Slow`, expected `fast` or `slow` at line 1 column 46"},
        {BASE R"(,"mode":"a\"\u00e9"})",
         "unknown variant `a\"\xC3\xA9`, expected `fast` or `slow` at line 1 column 51"},
        {BASE R"(,"mode":{"Slow":null}})",
         "unknown variant `Slow`, expected `fast` or `slow` at line 1 column 47"},
        {BASE R"(,"mode":null})", "expected value at line 1 column 41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.document), c.expected) << c.document;
    }
}

TEST(JsonReader, SkippedValuesAreOnlyCheckedForForm) {
    // 500 levels is far past the allowance for held values, yet skipping this value succeeds.
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    const std::string lenient[] = {
        deep,
        R"({"a":[1,-2.5e+3,true,false,null,{},[],{"b":{"c":[{}]}}],"d":"e"})",
        "\"\xFF\xFE not UTF-8\"",
        R"("\udc00 \ud800 \u0000")",  // lone surrogates are fine where nothing is kept
        "  [ 1 , { \"k\" : \"v\" } ]  ",
        "1e999",
    };
    // Each value lands under the unknown key skip and is skipped. Invalid UTF-8, lone surrogates
    // and an out-of-range number all pass here, though a held value refuses them.
    for (const auto& value : lenient) {
        const std::string doc = BASE R"(,"skip":)" + value + "}";
        EXPECT_EQ(error_of(doc), "(read without error)") << value;
    }

    // The tables append to BASE plus ,"skip": (40 bytes), so column 41 is the first byte of the
    // skipped value; "01" fails at 42, on the digit after the zero.
    const Case cases[] = {
        {"[1,]", "expected value at line 1 column 44"},
        {"[1 2]", "expected `,` or `]` at line 1 column 44"},
        {R"({"a":1,})", "key must be a string at line 1 column 48"},
        {R"({"a" 1})", "expected `:` at line 1 column 46"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 48"},
        {"[[1]", "EOF while parsing a list at line 1 column 44"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 46"},
        {R"({"a")", "EOF while parsing an object at line 1 column 44"},
        {"[1}", "expected `,` or `]` at line 1 column 43"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 43"},
        {R"("\x")", "invalid escape at line 1 column 43"},
        {R"("\u00g0")", "invalid escape at line 1 column 47"},
        {"01", "invalid number at line 1 column 42"},
        {"nan", "expected ident at line 1 column 42"},
        {"}", "expected value at line 1 column 41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(BASE R"(,"skip":)" + c.document), c.expected) << c.document;
    }
}

TEST(JsonReader, NestingAllowance) {
    // Held values count every array and object; 127 may be open at once.
    const auto nested = [](int depth) {
        // Even depths add an array and odd depths an object with the key k, with 0 at the centre
        // and the brackets closed in reverse order.
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += i % 2 ? "{\"k\":" : "[";
        text += "0";
        for (int i = depth; i-- > 0;)
            text += i % 2 ? "}" : "]";
        return text;
    };
    {
        // One outer array holding two values 126 levels deep, so at most 127 levels are open at
        // once.
        std::string doc = "[";
        doc += nested(126);
        doc += ',';
        doc += nested(126);
        doc += ']';
        Reader reader(doc);
        ASSERT_TRUE(reader.hold_value());
        // Reading to the end shows that the first value's levels were released before the second
        // began.
        EXPECT_EQ(reader.offset(), doc.size());
    }
    {
        // 128 levels in one value, one more than may be open.
        const std::string doc = nested(128);
        Reader reader(doc);
        auto result = reader.hold_value();
        ASSERT_FALSE(result);
        // The opening bracket of the 128th level: 64 arrays and 63 objects of five bytes
        // come before it.
        EXPECT_EQ(result.error(), (ReadError{"recursion limit exceeded", 64 + 63 * 5 + 1}));
    }
    // Records, lists and the one-key form of an enumeration take levels too: here the
    // list of leaves is the second level and each leaf the third.
    {
        Reader reader(R"({"leaves":[{"name":"a"}]})");
        Item item;
        // NESTING_LIMIT − 3 levels are taken by hand before the record starts. The Item record and
        // its leaves list still fit, and the Leaf's opening brace is refused at offset 12, the end
        // of {"leaves":[{.
        for (int i = 0; i < NESTING_LIMIT - 3; ++i)
            ASSERT_TRUE(reader.enter());
        auto result = read_record(reader, ITEM, item);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (ReadError{"recursion limit exceeded", 12}));
    }
}

TEST(JsonReader, HeldValuesAreReadInFull) {
    // A held value is checked as fully as a value that is read, covering UTF-8, surrogates, number
    // range and literals, unlike a skipped value.
    const Case cases[] = {
        {R"({"a":[1,"x",{"b":null}],"c":-0.5})", ""},
        {"\"\xFF\"", "invalid unicode code point"},
        {"{\"\xFF\":1}", "invalid unicode code point"},
        {R"(["\udc00"])", "lone leading surrogate in hex escape"},
        {"[1e999]", "number out of range"},
        {"[null,true,False]", "expected value"},
        {"[null,true,fAlse]", "expected ident"},
        {"[1,]", "trailing comma"},
        {R"({"a":1,})", "trailing comma"},
    };
    for (const auto& c : cases) {
        Reader reader(c.document);
        auto result = reader.hold_value();
        // A wrong first letter is not a literal at all and gives expected value, while a literal
        // that starts right and goes wrong later gives expected ident.
        EXPECT_EQ(result ? "" : result.error().message, c.expected) << c.document;
    }
}

TEST(JsonReader, MalformedInputStaysInBounds) {
    // Every prefix of a document that uses every kind of token: each one must fail cleanly
    // (the sanitizer build checks that nothing is read past the end).
    const std::string doc =
        BASE R"(,"note":"\ud83d\ude00\t\u00e9 0123456789abcdef","tag":18446744073709551615,)"
             R"("flag":false,"shade":{"dark":null},"mode":"slow","leaves":[["x",1],{"name":"y"}],)"
             R"("skip":[{"a":[-1.5e-3,"\uZZZZ"]}]})";
    EXPECT_EQ(message_of(doc), "invalid escape");
    std::string fixed = doc;
    fixed.replace(fixed.find("ZZZZ"), 4, "0041");
    // With the escape repaired the document reads; every proper prefix then lacks at least the
    // final brace and must fail.
    ASSERT_TRUE(read_item(fixed)) << read_item(fixed).error();
    for (std::size_t n = 0; n < fixed.size(); ++n) {
        const std::string prefix = fixed.substr(0, n);
        EXPECT_FALSE(read_item(prefix)) << prefix;
    }
    // Garbage bytes in place of each byte.
    for (std::size_t n = 0; n < fixed.size(); ++n) {
        for (const char garbage : {'\0', '\x80', '"', '\\', '}', ']', ','}) {
            std::string changed = fixed;
            // A comma, quote or bracket in place of a byte can still leave a readable document, so
            // the result is ignored and only the run itself matters.
            changed[n] = garbage;
            (void)read_item(changed);
        }
    }
}

}  // namespace
}  // namespace vorbek::json
