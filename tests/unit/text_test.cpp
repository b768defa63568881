// The Unicode tables and the text helpers: the quoted form, White_Space and operating-system
// error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "unicode_categories.hpp"
#include "vorbek/text.hpp"

namespace vorbek {
namespace {

using unicode::CodePointRange;
using unicode::in_ranges;

// The classes that the quoted form escapes (the space aside).
const std::span<const CodePointRange> ESCAPED_CLASSES[] = {
    unicode::CONTROL,
    unicode::FORMAT,
    unicode::SURROGATE,
    unicode::PRIVATE_USE,
    unicode::UNASSIGNED,
    unicode::LINE_SEPARATOR,
    unicode::PARAGRAPH_SEPARATOR,
    unicode::SPACE_SEPARATOR,
    unicode::GRAPHEME_EXTEND,
};

TEST(UnicodeTables, AreSortedDisjointAndNeverAdjacent) {
    std::vector<std::span<const CodePointRange>> tables(std::begin(ESCAPED_CLASSES),
                                                        std::end(ESCAPED_CLASSES));
    tables.push_back(unicode::WHITE_SPACE);
    tables.push_back(unicode::QUOTED_ESCAPES);
    for (const auto& table : tables) {
        ASSERT_FALSE(table.empty());
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_LE(table[i].first, table[i].last);
            EXPECT_LE(table[i].last, 0x10FFFFu);
            if (i > 0) {
                EXPECT_GT(table[i].first, table[i - 1].last + 1);
            }
        }
    }
}

// The merged table of the quoted form must be exactly the union of the classes it stands
// for, without the space, over the whole code space.
TEST(UnicodeTables, QuotedEscapesIsTheUnionOfItsClasses) {
    std::size_t mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        bool expected = false;
        for (const auto& table : ESCAPED_CLASSES) {
            expected = expected || in_ranges(table, cp);
        }
        expected = expected && cp != U' ';
        if (in_ranges(unicode::QUOTED_ESCAPES, cp) != expected && ++mismatches <= 5) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(UnicodeTables, ClassesOfSampleCodePoints) {
    struct Case {
        std::span<const CodePointRange> table;
        const char* name;
        char32_t cp;
        bool member;
    };
    const Case cases[] = {
        {unicode::CONTROL, "Cc", 0x0000, true},
        {unicode::CONTROL, "Cc", 0x007F, true},
        {unicode::CONTROL, "Cc", 0x009F, true},
        {unicode::CONTROL, "Cc", 0x00A0, false},
        {unicode::FORMAT, "Cf", 0x00AD, true},
        {unicode::FORMAT, "Cf", 0x200D, true},
        {unicode::FORMAT, "Cf", 0xFEFF, true},
        {unicode::FORMAT, "Cf", 0xE0001, true},
        {unicode::SURROGATE, "Cs", 0xD800, true},
        {unicode::SURROGATE, "Cs", 0xDFFF, true},
        {unicode::PRIVATE_USE, "Co", 0xE000, true},
        {unicode::PRIVATE_USE, "Co", 0xF0000, true},
        {unicode::PRIVATE_USE, "Co", 0x10FFFD, true},
        {unicode::UNASSIGNED, "Cn", 0x0378, true},
        {unicode::UNASSIGNED, "Cn", 0xFFFF, true},
        {unicode::UNASSIGNED, "Cn", 0x10FFFF, true},
        {unicode::UNASSIGNED, "Cn", 0x00E9, false},
        // Assigned in 16.0 (Todhri, Garay) and 17.0 (Tolong Siki, CJK extension J,
        // Sharada supplement, Tai Yo): an older table would call them unassigned.
        {unicode::UNASSIGNED, "Cn", 0x105C0, false},
        {unicode::UNASSIGNED, "Cn", 0x10D69, false},
        {unicode::UNASSIGNED, "Cn", 0x11DB0, false},
        {unicode::UNASSIGNED, "Cn", 0x323B0, false},
        {unicode::UNASSIGNED, "Cn", 0x11B60, false},
        {unicode::UNASSIGNED, "Cn", 0x1E6E3, false},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x10D69, true},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x11B60, true},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x1E6E3, true},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x0300, true},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x200C, true},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0xFE0F, true},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x200D, false},
        {unicode::GRAPHEME_EXTEND, "Grapheme_Extend", 0x11DB0, false},
        {unicode::LINE_SEPARATOR, "Zl", 0x2028, true},
        {unicode::PARAGRAPH_SEPARATOR, "Zp", 0x2029, true},
        {unicode::SPACE_SEPARATOR, "Zs", 0x0020, true},
        {unicode::SPACE_SEPARATOR, "Zs", 0x00A0, true},
        {unicode::SPACE_SEPARATOR, "Zs", 0x3000, true},
        {unicode::SPACE_SEPARATOR, "Zs", 0x180E, false},
        {unicode::WHITE_SPACE, "White_Space", 0x0085, true},
        {unicode::WHITE_SPACE, "White_Space", 0x1680, true},
        {unicode::WHITE_SPACE, "White_Space", 0x2029, true},
        {unicode::WHITE_SPACE, "White_Space", 0x200B, false},
        {unicode::WHITE_SPACE, "White_Space", 0x180E, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_ranges(c.table, c.cp), c.member)
            << c.name << " U+" << std::hex << static_cast<std::uint32_t>(c.cp);
    }
}

TEST(Utf8, ValidityOfWholeTexts) {
    const std::string_view valid[] = {
        "",
        "plain ASCII text that is longer than one word",
        "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
        // A sequence across the eight-byte steps over ASCII.
        "1234567\xE2\x82\xAC"
        "89abcdef\xF0\x9F\x98\x80",
    };
    for (const auto text : valid) {
        EXPECT_TRUE(is_valid_utf8(text)) << quoted(text);
    }
    const std::string_view invalid[] = {
        "\x80",
        "\xC3",
        "\xC0\xAF",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xE2\x82z",
    };
    for (const auto bad : invalid) {
        EXPECT_FALSE(is_valid_utf8(bad)) << quoted(bad);
    }
    // One bad byte or cut sequence anywhere in a run of ASCII, in and after the word steps.
    for (std::size_t at = 0; at <= 17; ++at) {
        for (const std::string_view bad : {"\xFF", "\xF0\x9F\x98"}) {
            std::string text(17, 'a');
            text.insert(at, bad);
            EXPECT_FALSE(is_valid_utf8(text)) << quoted(text);
            EXPECT_FALSE(is_valid_utf8(text.substr(0, at + bad.size()))) << quoted(text);
        }
    }
}

TEST(Quoted, Escapes) {
    struct Case {
        std::string text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"it's", R"("it's")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"e\xCC\x81", R"("e\u{301}")"},                   // combining acute accent
        {"\xEE\x80\x80", R"("\u{e000}")"},                // private use
        {"\xF4\x8F\xBF\xBD", R"("\u{10fffd}")"},          // private use, plane 16
        {"a\xE2\x80\xA8z", R"("a\u{2028}z")"},            // line separator
        {"\xE2\x80\xA9", R"("\u{2029}")"},                // paragraph separator
        {"\xC2\xA0\xE3\x80\x80", R"("\u{a0}\u{3000}")"},  // space separators
        {"\xC2\xAD\xEF\xBB\xBF", R"("\u{ad}\u{feff}")"},  // format characters
        {"\xC2\x85", R"("\u{85}")"},                      // C1 control
        {"\xEF\xBF\xBF", R"("\u{ffff}")"},                // noncharacter, unassigned
        {"\xF0\x91\xAD\xA0", R"("\u{11b60}")"},           // mark new in 17.0
        // Letters and symbols stand unchanged, including ones new in 16.0 and 17.0.
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xF0\x90\x97\x80\xF0\x91\xB6\xB0\xF0\xB2\x8E\xB0",
         "\"\xF0\x90\x97\x80\xF0\x91\xB6\xB0\xF0\xB2\x8E\xB0\""},
        // Bytes that are not valid UTF-8 are shown one by one, never dropped or merged.
        {"a\xFFz", R"("a\x{ff}z")"},
        {"\x80", R"("\x{80}")"},
        {"\xE2\x82z", R"("\x{e2}\x{82}z")"},                    // truncated sequence
        {"\xC0\xAF", R"("\x{c0}\x{af}")"},                      // overlong '/'
        {"\xED\xA0\x80", R"("\x{ed}\x{a0}\x{80}")"},            // encoded surrogate
        {"\xF4\x90\x80\x80", R"("\x{f4}\x{90}\x{80}\x{80}")"},  // above U+10FFFF
        {"\xF0\x9F\x98", R"("\x{f0}\x{9f}\x{98}")"},            // truncated at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
    }
}

TEST(Quoted, AppendsToExistingText) {
    std::string out = "version ";
    append_quoted(out, "1\n2");
    append_quoted(out, "");
    EXPECT_EQ(out, R"(version "1\n2""")");
}

TEST(DisplayUrl, HidesOnlyThePassword) {
    struct Case {
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"https://mirror.test/dl", "https://mirror.test/dl"},
        {"https://user:secret@mirror.test/dl", "https://user:***@mirror.test/dl"},
        {"http://user:secret@127.0.0.1:8080", "http://user:***@127.0.0.1:8080"},
        {"https://user:s:e@c@r@mirror.test:443/dl?a=b", "https://user:***@mirror.test:443/dl?a=b"},
        {"https://user:secret@mirror.test#x@y", "https://user:***@mirror.test#x@y"},
        {"user:secret@mirror.test/dl", "user:***@mirror.test/dl"},  // no scheme
        {"https://user@mirror.test/dl", "https://user@mirror.test/dl"},
        {"https://user:@mirror.test/dl", "https://user:@mirror.test/dl"},
        {"https://:secret@mirror.test/dl", "https://:***@mirror.test/dl"},
        // An '@' or ':' after the host is part of the path or query, not a password.
        {"https://mirror.test/dl/a:b@c", "https://mirror.test/dl/a:b@c"},
        {"https://mirror.test:8443/dl?u=a:b@c", "https://mirror.test:8443/dl?u=a:b@c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_url(c.url), c.shown) << c.url;
    }
}

TEST(WhiteSpace, AsciiAgreesWithTheTable) {
    for (char32_t cp = 0; cp < 0x80; ++cp) {
        EXPECT_EQ(is_white_space(cp), in_ranges(unicode::WHITE_SPACE, cp))
            << static_cast<std::uint32_t>(cp);
    }
    EXPECT_TRUE(is_white_space(0x85));
    EXPECT_TRUE(is_white_space(0x3000));
    EXPECT_FALSE(is_white_space(0x200B));
    EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(WhiteSpace, Trim) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xC2\x85x\xC2\xA0", "x"},
        {"\xE3\x80\x80\xE2\x80\xA8x y\xE2\x80\x89\xE1\x9A\x80", "x y"},
        // Not white space: zero-width space, byte order mark; kept.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        // Invalid bytes stop the trim and are kept.
        {" \xA0x\xC2 ", "\xA0x\xC2"},
        {"\x85 ", "\x85"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.expected) << quoted(c.text);
    }
}

}  // namespace
}  // namespace vorbek
