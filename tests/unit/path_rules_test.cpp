// The path and name predicates.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {
namespace {

// One input for a predicate and the verdict it must give.
struct Case {
    std::string text;
    bool expected;
};

// Runs every case through the predicate; a failure names the predicate and shows the input in
// quoted form, so tabs and embedded NUL bytes stay visible.
void expect_all(bool (*predicate)(std::string_view), const char* name,
                std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(predicate(c.text), c.expected) << name << "(" << quoted(c.text) << ")";
    }
}

TEST(PathRules, SafePath) {
    // Paths are relative, ASCII only and split on "/" alone. No segment may be empty, "." or "..",
    // end in a dot or space, or start with a space. A reserved device name is refused whatever its
    // case and whatever follows the first dot, so "nul.tar.gz" and "CON .txt" fail. COM and LPT
    // count only with a single digit: "com10" and bare "com" pass. "a.con" and ".con" pass because
    // the name before the first dot is not reserved.
    expect_all(is_safe_path, "is_safe_path",
               {
                   {"a/b/c.txt", true},
                   {"data/x y.bin", true},
                   {".hidden", true},
                   {"dir/.keep", true},
                   {"a~b!@#$%^&()_+-=[]{};',`", true},
                   {"", false},
                   {"/a", false},
                   {"a/", false},
                   {"a//b", false},
                   {"./a", false},
                   {"a/../b", false},
                   {"..", false},
                   {"a\\b", false},
                   {"a:b", false},
                   {"a*b", false},
                   {"a?b", false},
                   {"a\"b", false},
                   {"a<b", false},
                   {"a>b", false},
                   {"a|b", false},
                   {"...", false},
                   {"a.", false},
                   {"dir./a", false},
                   {" a", false},
                   {"a ", false},
                   {"a/ b", false},
                   {"a\tb", false},
                   {"a\x7fz", false},
                   {"caf\xC3\xA9", false},
                   {std::string("a\0b", 3), false},
                   // Reserved device names, judged on the upper-cased stem.
                   {"con", false},
                   {"Con.txt", false},
                   {"CON .txt", false},
                   {"dir/aux", false},
                   {"nul.tar.gz", false},
                   {"com1.log", false},
                   {"LPT0", false},
                   {"lpt9/x", false},
                   {"conin$", false},
                   {"conout$.x", false},
                   {"PRN", false},
                   {"com10", true},
                   {"com", true},
                   {"lpt", true},
                   {"console", true},
                   {"a.con", true},
                   {".con", true},
                   {"auxiliary.json", true},
                   {"com\xC2\xB9", false},  // non-ASCII anyway
               });
}

// The byte limit covers the whole path: a single segment of exactly MAX_PATH_BYTES bytes passes
// and one more byte fails.
TEST(PathRules, SafePathLengthLimit) {
    EXPECT_TRUE(is_safe_path(std::string(MAX_PATH_BYTES, 'a')));
    EXPECT_FALSE(is_safe_path(std::string(MAX_PATH_BYTES + 1, 'a')));
    std::string deep;
    // Builds "ab/b/b..." two bytes at a time. With a limit of 6 this gives "ab/b/b", so the path
    // reaches the limit exactly only when MAX_PATH_BYTES is even, which the assertion below
    // checks.
    while (deep.size() + 2 <= MAX_PATH_BYTES) {
        deep += deep.empty() ? "ab" : "/b";
    }
    ASSERT_EQ(deep.size(), MAX_PATH_BYTES);
    EXPECT_TRUE(is_safe_path(deep));
    // Adding "c" turns the last segment into "bc" and goes one byte past the limit, so the limit
    // applies to the whole path even when every segment is short.
    EXPECT_FALSE(is_safe_path(deep + "c"));
}

TEST(PathRules, SafeName) {
    // A single path segment that may not start with a dot, with the same reserved names, forbidden
    // characters and byte limit as a path.
    expect_all(is_safe_name, "is_safe_name",
               {
                   {"file.txt", true},
                   {"Game_1.exe", true},
                   {".hidden", false},
                   {"dir/file", false},
                   {"", false},
                   {"nul", false},
                   {"a:b", false},
                   {std::string(MAX_PATH_BYTES, 'n'), true},
                   {std::string(MAX_PATH_BYTES + 1, 'n'), false},
               });
}

TEST(PathRules, PlainName) {
    // A much looser test: spaces, trailing dots, reserved names, wildcard characters, UTF-8 and
    // 1000 bytes all pass. It refuses only the empty string, "." and "..", slashes, backslashes,
    // colons, control characters (C0, DEL, and C1 written as two-byte UTF-8 such as U+0085 and
    // U+009F) and NUL.
    expect_all(is_plain_name, "is_plain_name",
               {
                   {"1.0 beta", true},
                   {"Game Data.pak", true},
                   {"...", true},
                   {" ", true},
                   {"name.", true},
                   {"con", true},
                   {"a*?\"<>|b", true},
                   {"\xE6\x97\xA5\xE6\x9C\xAC", true},
                   {std::string(1000, 'x'), true},
                   {"", false},
                   {".", false},
                   {"..", false},
                   {"a/b", false},
                   {"a\\b", false},
                   {"C:", false},
                   {"a\nb", false},
                   {"a\x1f", false},
                   {"\x7f", false},
                   {"a\xC2\x85", false},
                   {"a\xC2\x9Fz", false},
                   {"\xC2\xA0", true},  // U+00A0 is not a control character
                   {std::string("a\0", 2), false},
               });
}

TEST(PathRules, Sha256Hex) {
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Exactly 64 characters from 0-9 and a-f: one upper-case digit, 63 or 65 characters, or a
    // non-hex character in the last place each fail.
    expect_all(is_sha256_hex, "is_sha256_hex",
               {
                   {digest, true},
                   {std::string(64, 'f'), true},
                   {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF", false},
                   {digest.substr(1), false},
                   {digest + "0", false},
                   {digest.substr(1) + "g", false},
                   {digest.substr(1) + " ", false},
                   {"", false},
               });
}

}  // namespace
}  // namespace vorbek
