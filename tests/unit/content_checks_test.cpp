#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "check_outcome.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

using test::check_outcome;

const std::string SHA = std::string(64, 'a');

ContentFile file(std::string path, std::uint64_t size = 1, std::string sha256 = SHA,
                 std::optional<std::uint64_t> xz = std::nullopt) {
    return ContentFile{std::move(path), size, std::move(sha256), xz};
}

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
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    struct Case {
        const char* what;
        std::vector<ContentFile> entries;
        std::string expected;
    };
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
    for (const auto& c : cases) {
        EXPECT_EQ(check_outcome(check_content_list(c.entries)), c.expected) << c.what;
    }
}

TEST(ContentListCheck, EntryLimit) {
    std::vector<ContentFile> entries;
    entries.reserve(MAX_LIST_ENTRIES + 1);
    for (std::size_t i = 0; i < MAX_LIST_ENTRIES; ++i) {
        entries.push_back(file(fmt::format("dir{}/File{}.bin", i % 100, i)));
    }
    EXPECT_EQ(check_outcome(check_content_list(entries)), "");

    entries.push_back(file("dir0/one-more.bin"));
    EXPECT_EQ(check_outcome(check_content_list(entries)), "too many files");

    // The count is judged before anything else.
    std::vector<ContentFile> invalid(MAX_LIST_ENTRIES + 1, file("", 0, ""));
    EXPECT_EQ(check_outcome(check_content_list(invalid)), "too many files");
}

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
