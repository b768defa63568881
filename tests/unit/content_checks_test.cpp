// The content checks: one file, a list forming one build, the folded path set, and the launcher
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "check_outcome.hpp"
#include "rules.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {
namespace {

using test::check_outcome;

// A well-formed digest text, used by every case that is not about the digest.
const std::string SHA = std::string(64, 'a');

// Defaults give a valid one-byte entry with no compressed size. Cases override only the field
// under test.
ContentFile file(std::string path, std::uint64_t size = 1, std::string sha256 = SHA,
                 std::optional<std::uint64_t> xz = std::nullopt) {
    return ContentFile{std::move(path), size, std::move(sha256), xz};
}

// Rules are judged in order: path first, then digest, then compressed size. A size of zero is
// allowed, but a compressed size of zero is not. The digest must be exactly 64 lowercase hex
// digits, so one capital or 63 digits fails. Path errors quote the path with backslash, quote and
// newline escaped.
TEST(ContentFileCheck, Rules) {
    struct Case {
        ContentFile entry;
        std::string expected;
    };
    const Case cases[] = {
        {file("bin/game.exe"), ""},
        {file("empty.txt", 0), ""},
        {file("a.xz", 10, SHA, 4), ""},
        {file("a.xz", 10, SHA, 0), "a.xz: compressed size is zero"},
        {file("a.bin", 1, SHA.substr(1) + "A"), "a.bin: sha256 is not 64 lowercase hex digits"},
        {file("a.bin", 1, SHA.substr(1)), "a.bin: sha256 is not 64 lowercase hex digits"},
        {file("a\\b"), R"(path "a\\b")"},
        {file("a/\"b\"\n"), R"(path "a/\"b\"\n")"},
        {file(""), R"(path "")"},
        // The first rule that fails decides.
        {file("../x", 1, "bad", 0), R"(path "../x")"},
        {file("x", 1, "bad", 0), "x: sha256 is not 64 lowercase hex digits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_outcome(check_content_file(c.entry)), c.expected) << c.entry.path;
    }
}

TEST(ContentListCheck, Rules) {
    // Two entries of 2^63 bytes sum to exactly 2^64, which wraps a std::uint64_t to 0. The check
    // must saturate instead of seeing a tiny total.
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    struct Case {
        const char* what;
        std::vector<ContentFile> entries;
        std::string expected;
    };
    // The duplicate check runs over the whole list before any per-entry rule, so an invalid "bad\"
    // still yields the duplicate text. Nesting is found in either order and reported with the
    // inner entry's own spelling. A prefix counts only when it ends at a slash, so "a" does not
    // hold "ab/c" or "a.b/c". The limit itself passes; one byte over fails.
    const Case cases[] = {
        {"empty list", {}, ""},
        {"valid build", {file("a"), file("b/c"), file("b/d/e"), file("sub/version.json")}, ""},
        {"same path apart from ASCII case",
         {file("Data/a.bin"), file("data/A.BIN")},
         "a path is listed twice"},
        {"duplicates reported before invalid entries",
         {file("bad\\"), file("x"), file("X")},
         "a path is listed twice"},
        {"non-ASCII letters are not folded", {file("\xC3\xA9"), file("\xC3\x89")}, R"(path "é")"},
        {"version.json at the root", {file("a"), file("Version.JSON")}, "version.json is listed"},
        {"an entry's own rules before its name",
         {file("version.json", 1, "bad")},
         "version.json: sha256 is not 64 lowercase hex digits"},
        {"file inside a listed file, prefix first",
         {file("a"), file("a/b")},
         "a/b is inside a listed file"},
        {"file inside a listed file, prefix later, named as written",
         {file("A/b"), file("a")},
         "A/b is inside a listed file"},
        {"deeper prefix listed", {file("a/b/c"), file("a/b")}, "a/b/c is inside a listed file"},
        {"a prefix must be a whole component", {file("a"), file("ab/c"), file("a.b/c")}, ""},
        {"per-entry rules run in list order",
         {file("a"), file("b", 1, "x"), file("a/c")},
         "b: sha256 is not 64 lowercase hex digits"},
        {"entry rules of every entry come before the total",
         {file("a", MAX_BUILD_BYTES + 1), file("b:c")},
         R"(path "b:c")"},
        {"total of exactly the limit", {file("a", MAX_BUILD_BYTES - 1), file("b", 1)}, ""},
        {"total one above the limit",
         {file("a", MAX_BUILD_BYTES), file("b", 1)},
         "the build is too large"},
        {"total saturates instead of wrapping",
         {file("a", half), file("b", half)},
         "the build is too large"},
        {"total saturates at the largest value",
         {file("a", std::numeric_limits<std::uint64_t>::max()), file("b", 2), file("c", 0)},
         "the build is too large"},
    };
    // c.what names the failing case in the output.
    for (const auto& c : cases) {
        EXPECT_EQ(check_outcome(check_content_list(c.entries)), c.expected) << c.what;
    }
}

// MAX_LIST_ENTRIES distinct entries pass, and one more fails. The count comes first, so a list of
// identical invalid entries (empty path and digest) one over the limit reports only "too many
// files".
TEST(ContentListCheck, EntryLimit) {
    std::vector<ContentFile> entries;
    entries.reserve(MAX_LIST_ENTRIES + 1);
    for (std::size_t i = 0; i < MAX_LIST_ENTRIES; ++i) {
        // Each name carries its index, so no two paths match. The files sit in 100 folders that
        // are never themselves listed, so no entry is inside another.
        entries.push_back(file(fmt::format("dir{}/File{}.bin", i % 100, i)));
    }
    EXPECT_EQ(check_outcome(check_content_list(entries)), "");

    entries.push_back(file("dir0/one-more.bin"));
    EXPECT_EQ(check_outcome(check_content_list(entries)), "too many files");

    // The count is judged before anything else.
    std::vector<ContentFile> invalid(MAX_LIST_ENTRIES + 1, file("", 0, ""));
    EXPECT_EQ(check_outcome(check_content_list(invalid)), "too many files");
}

// The rules of the list written the plain way, with an ordered set of folded texts, to judge
// the hashed set and the one-pass check against.
std::string reference_list_outcome(const std::vector<ContentFile>& entries) {
    // Mirrors the order the checks expect. First the count, then duplicates over all entries.
    // Then, per entry in list order: its own rules, a root version.json, and being inside a listed
    // file, while the total is added. Last, the total against the limit.
    if (entries.size() > MAX_LIST_ENTRIES) {
        return "too many files";
    }
    // Folds only ASCII A to Z; every other byte, non-ASCII included, is left unchanged.
    const auto fold = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    };
    std::set<std::string> folded;
    for (const ContentFile& entry : entries) {
        folded.insert(fold(entry.path));
    }
    // A set smaller than the list means at least two entries fold to the same text.
    if (folded.size() < entries.size()) {
        return "a path is listed twice";
    }
    std::uint64_t total = 0;
    for (const ContentFile& entry : entries) {
        if (auto outcome = check_outcome(check_content_file(entry)); !outcome.empty()) {
            return outcome;
        }
        const std::string path = fold(entry.path);
        if (path == "version.json") {
            return "version.json is listed";
        }
        // Each slash at i gives the folder prefix path[0, i). For "a/b/c" that is "a", then "a/b".
        // The set holds every entry, so a folder listed later in the list is found too.
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '/' && folded.contains(path.substr(0, i))) {
                // Reported with the path as written, not folded, matching "A/b is inside a listed
                // file".
                return entry.path + " is inside a listed file";
            }
        }
        // If total + size wraps around, the result is smaller than total, and the total is clamped
        // to the largest value. For example, 2^63 + 2^63 wraps to 0, which is less than 2^63, so
        // the total becomes the largest value.
        total = total + entry.size < total ? std::numeric_limits<std::uint64_t>::max()
                                           : total + entry.size;
    }
    return total > MAX_BUILD_BYTES ? "the build is too large" : "";
}

// Random lists drawn from few letters, so that paths often meet apart from case, one path is
// often a folder of another, and lengths cross the 8-byte words that the set hashes.
TEST(ContentListCheck, AgreesWithPlainRulesOnRandomLists) {
    // A fixed seed draws the same lists on every run, so the round number in a failure message
    // repeats it.
    std::mt19937_64 random(20240611);
    // Gives a value from 0 to n - 1; n must not be zero.
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::string letters = "aAbB.";
    // One to nine characters, so components fall both below and above eight bytes.
    const auto component = [&] {
        std::string text;
        for (std::size_t n = 1 + below(9); n > 0; --n) {
            text += letters[below(letters.size())];
        }
        return text;
    };
    // Each letter flips with a chance of one half. XOR with 0x20 swaps ASCII 'a' with 'A' and 'b'
    // with 'B'.
    const auto case_flipped = [&](std::string text) {
        for (char& c : text) {
            if ((c == 'a' || c == 'A' || c == 'b' || c == 'B') && below(2) == 0) {
                c = static_cast<char>(c ^ 0x20);
            }
        }
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<ContentFile> entries;
        for (std::size_t n = 1 + below(10); n > 0; --n) {
            std::string path;
            // The first entry is always a new path, because the other three choices need an
            // earlier entry to copy.
            switch (entries.empty() ? 0 : below(4)) {
                case 0:  // a new path of one to three components
                    path = component();
                    for (std::size_t depth = below(3); depth > 0; --depth) {
                        path.append("/").append(component());
                    }
                    break;
                case 1:  // inside an earlier path
                    path = entries[below(entries.size())].path;
                    path.append("/").append(component());
                    break;
                case 2:  // the folder of an earlier path
                    path = entries[below(entries.size())].path;
                    // find gives npos when there is no slash, and substr then keeps the whole
                    // path. So a one-component source yields an exact duplicate.
                    path = path.substr(0, path.find('/'));
                    break;
                default:  // an earlier path in other case
                    path = case_flipped(entries[below(entries.size())].path);
                    break;
            }
            // One size in eight is half the limit, so three such entries cross it. The other sizes
            // stay below 100.
            const std::uint64_t size = below(8) == 0 ? MAX_BUILD_BYTES / 2 : below(100);
            // One digest in twenty is malformed, which exercises the per-entry rule order.
            entries.push_back(file(path, size, below(20) == 0 ? "bad" : SHA));
        }
        // In half the rounds duplicates are removed, then the list is shuffled. This lets folders
        // come before or after their contents.
        if (below(2) == 0) {
            // Keep only the first of paths equal apart from case, so that the rules after
            // the duplicate check are reached too.
            std::set<std::string> seen;
            std::erase_if(entries, [&](const ContentFile& entry) {
                std::string key = entry.path;
                std::ranges::transform(key, key.begin(), [](char c) {
                    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                });
                // insert reports false for a folded text already seen, and erase_if then drops
                // that later entry.
                return !seen.insert(key).second;
            });
            std::ranges::shuffle(entries, random);
        }
        std::string listed;
        for (const ContentFile& entry : entries) {
            listed.append(" ").append(entry.path);
        }
        // ASSERT stops at the first disagreement and prints the round and all of its paths.
        ASSERT_EQ(check_outcome(check_content_list(entries)), reference_list_outcome(entries))
            << "round " << round << ":" << listed;
    }
}

// The folded texts are told apart by every byte and by their length, whatever their length
// compared with the words the set hashes.
TEST(FoldedPathSet, TellsTextsApartByEveryByteAndLength) {
    // Lengths of 7, 8, 9, 10 and 16 bytes, texts with a trailing or lone NUL byte, the empty text,
    // and "/". "ABCDEFGHIJKLMNOP" is stored folded, and "abcdefghijklmnoq" differs from that
    // folded text only in its last byte.
    const std::vector<std::string> paths = {
        "abcdefg", "abcdefgh", std::string("abcdefgh\0", 9), "abcdefghi",        "abcdefgh/x",
        "",        "/",        std::string("\0", 1),         "ABCDEFGHIJKLMNOP", "abcdefghijklmnoq",
    };
    rules::FoldedPathSet set(256, paths.size() + 2);
    for (const std::string& path : paths) {
        // insert returns the folded text and whether it was new. Every listed path is new, even
        // those differing only by a NUL byte or by length.
        EXPECT_TRUE(set.insert(path).second) << quoted(path);
    }
    // Folds to the member "abcdefgh", so nothing is added.
    EXPECT_FALSE(set.insert("ABCDEFGH").second);
    const auto [folded, added] = set.insert("ABCDEFGH/X");
    EXPECT_EQ(folded, "abcdefgh/x");
    EXPECT_FALSE(added);
    // The size counts distinct members only. members() keeps insertion order, so index 3 is the
    // fourth path inserted.
    EXPECT_EQ(set.size(), paths.size());
    ASSERT_EQ(set.members().size(), paths.size());
    EXPECT_EQ(set.members()[3], "abcdefghi");

    // contains does not fold its argument, so "ABCDEFGH" misses even though "abcdefgh" is a
    // member.
    EXPECT_TRUE(set.contains("abcdefghijklmnop"));
    EXPECT_FALSE(set.contains("abcdefghijklmno"));
    EXPECT_FALSE(set.contains("ABCDEFGH"));  // lookups take the folded text

    struct Case {
        std::string folded;
        bool inside;
    };
    // True when some prefix ending just before a slash is a member. "abcdefg/h/y" matches on
    // "abcdefg". "abcdef/y" and "abcdefghij/y" match nothing. "/y" matches the empty member.
    // "x/abcdefgh" is false, because only text before a slash counts. "no slash" has no prefix to
    // try.
    const Case cases[] = {
        {"abcdefgh/y", true},
        {"abcdefg/h/y", true},
        {"abcdefg/y", true},
        {"abcdef/y", false},
        {"abcdefghi/y/z", true},
        {"abcdefghij/y", false},
        {std::string("abcdefgh\0/y", 11), true},
        {std::string("abcdefgh\0\0/y", 12), false},
        {"abcdefgh/x/y", true},
        {"abcdefgh/xy/z", true},
        {"x/abcdefgh", false},
        {"/y", true},  // the empty text is a member
        {"//y", true},
        {"abcdefghijklmnop/q", true},
        {"abcdefghijklmnoq/q", true},
        {"abcdefghijklmnor/q", false},
        {"no slash", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set.contains_folder_of(c.folded), c.inside) << quoted(c.folded);
    }
}

// The version must be four dot-separated runs of ASCII digits, each one to five digits, with
// leading zeros allowed. Any other byte fails, and so do missing runs, a fifth run or a trailing
// space. The version is judged first, then whether the path is a single name, then the entry's own
// rules. Those own rules include the path rule that refuses "con.exe".
TEST(LauncherReleaseCheck, Rules) {
    struct Case {
        std::string version;
        ContentFile entry;
        std::string expected;
    };
    const Case cases[] = {
        {"1.0.0.0", file("launcher.exe"), ""},
        {"01.2.3.4", file("launcher.exe"), ""},
        {"99999.00000.12345.1", file("launcher.exe"), ""},
        {"123456.1.1.1", file("launcher.exe"), R"(launcher version "123456.1.1.1")"},
        {"1.2.3", file("launcher.exe"), R"(launcher version "1.2.3")"},
        {"1.2.3.4.5", file("launcher.exe"), R"(launcher version "1.2.3.4.5")"},
        {"1.2.3.x", file("launcher.exe"), R"(launcher version "1.2.3.x")"},
        {"1..2.3", file("launcher.exe"), R"(launcher version "1..2.3")"},
        {".1.2.3", file("launcher.exe"), R"(launcher version ".1.2.3")"},
        {"1.2.3.", file("launcher.exe"), R"(launcher version "1.2.3.")"},
        {"1.2.3.4 ", file("launcher.exe"), R"(launcher version "1.2.3.4 ")"},
        {"+1.2.3.4", file("launcher.exe"), R"(launcher version "+1.2.3.4")"},
        {"1.2.3.\xD9\xA4", file("launcher.exe"), R"(launcher version "1.2.3.٤")"},
        {"", file("launcher.exe"), R"(launcher version "")"},
        {"1.2.3.4\n", file("launcher.exe"), R"(launcher version "1.2.3.4\n")"},
        // The path must be a single name; that is judged before the digest.
        {"1.0.0.0", file("sub/launcher.exe", 1, "bad"), R"(launcher path "sub/launcher.exe")"},
        {"1.0.0.0", file("launcher.exe", 1, "bad"),
         "launcher.exe: sha256 is not 64 lowercase hex digits"},
        {"1.0.0.0", file("con.exe"), R"(path "con.exe")"},
        {"1.0.0.0", file("launcher.exe", 5, SHA, 0), "launcher.exe: compressed size is zero"},
        {"bad", file("sub/x", 1, "bad"), R"(launcher version "bad")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_outcome(check_launcher_release(LauncherRelease{c.version, c.entry})),
                  c.expected)
            << c.version << " " << c.entry.path;
    }
}

}  // namespace
}  // namespace vorbek
