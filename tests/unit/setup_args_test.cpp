// The command line of vorbek-setup.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {
namespace {

struct ArgsCase {
    std::vector<std::string> args;
    std::string error;  // empty: success with `out` and `info`
    std::string out;
    std::optional<std::string> info;
};

TEST(ParseArgs, TableOfCommandLines) {
    const std::string usage = "usage: vorbek-setup --out <launcher.exe> [--info <file>]";
    const std::vector<ArgsCase> cases = {
        {{}, "--out is required", "", {}},
        {{"--info", "r.txt"}, "--out is required", "", {}},
        {{"--out", "launcher.exe"}, "", "launcher.exe", {}},
        {{"--out", "tools/launcher.exe", "--info", "res/r.txt"},
         "",
         "tools/launcher.exe",
         "res/r.txt"},
        {{"--info", "r.txt", "--out", "a.exe"}, "", "a.exe", "r.txt"},
        // The last value wins.
        {{"--out", "a.exe", "--out", "b.exe"}, "", "b.exe", {}},
        {{"--out", "a.exe", "--info", "1", "--info", "2"}, "", "a.exe", "2"},
        // The word after --out is its value, whatever it looks like.
        {{"--out", "--help"}, "", "--help", {}},
        {{"--out", "-h", "--info", "--out"}, "", "-h", "--out"},
        // An empty --info is accepted; an empty --out is no file name.
        {{"--out", "a.exe", "--info", ""}, "", "a.exe", ""},
        {{"--out", ""}, "--out must name a file", "", {}},
        {{"--out"}, "--out needs a path", "", {}},
        {{"--out", "a.exe", "--info"}, "--info needs a path", "", {}},
        {{"--help"}, usage, "", {}},
        {{"-h"}, usage, "", {}},
        {{"--out", "x.exe", "-h"}, usage, "", {}},
        // The first error wins, and nothing after it is looked at.
        {{"--bogus", "--help"}, "unexpected argument \"--bogus\"", "", {}},
        {{"--help", "--bogus"}, usage, "", {}},
        {{"--info", "r.txt", "--bogus"}, "unexpected argument \"--bogus\"", "", {}},
        {{"--bogus", "--out"}, "unexpected argument \"--bogus\"", "", {}},
        // Options are exact words: no other case, no "=" form, no positional argument.
        {{"--OUT", "a.exe"}, "unexpected argument \"--OUT\"", "", {}},
        {{"--out=x"}, "unexpected argument \"--out=x\"", "", {}},
        {{"launcher.exe"}, "unexpected argument \"launcher.exe\"", "", {}},
        {{"--"}, "unexpected argument \"--\"", "", {}},
        // The argument is shown quoted.
        {{"a\"b"}, "unexpected argument \"a\\\"b\"", "", {}},
        {{"x\ty\\"}, "unexpected argument \"x\\ty\\\\\"", "", {}},
        {{"it's"}, "unexpected argument \"it's\"", "", {}},
        {{"a\xC2\xA0"
          "b"},
         "unexpected argument \"a\\u{a0}b\"",
         "",
         {}},
        // An argument that is not valid UTF-8 is refused as the walk reaches it, whether it
        // stands where an option or a path is expected.
        {{"a\xFFz"}, "argument \"a\\x{ff}z\" is not valid UTF-8", "", {}},
        {{"--out", "l\xE2\x82.exe"}, "argument \"l\\x{e2}\\x{82}.exe\" is not valid UTF-8", "", {}},
        {{"--out", "a.exe", "--info", "\xC0\xAF"},
         "argument \"\\x{c0}\\x{af}\" is not valid UTF-8",
         "",
         {}},
        {{"--out", "\xED\xA0\x80", "--bogus"},
         "argument \"\\x{ed}\\x{a0}\\x{80}\" is not valid UTF-8",
         "",
         {}},
        {{"--bogus", "--out", "\xFF"}, "unexpected argument \"--bogus\"", "", {}},
        {{"--help", "\xFF"}, usage, "", {}},
        {{"--out", "\xFF", "--help"}, "argument \"\\x{ff}\" is not valid UTF-8", "", {}},
        {{"--out", "a.exe", "\xFF"}, "argument \"\\x{ff}\" is not valid UTF-8", "", {}},
        // A path with characters outside ASCII is text like any other.
        {{"--out", "spi\xC3\xA9l/launcher.exe"}, "", "spi\xC3\xA9l/launcher.exe", {}},
    };
    for (const ArgsCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) {
            shown += "[" + a + "] ";
        }
        SCOPED_TRACE(shown);
        const auto result = parse_args(c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(platform::path_to_utf8(result->out), c.out);
            ASSERT_EQ(result->info.has_value(), c.info.has_value());
            if (c.info) {
                EXPECT_EQ(platform::path_to_utf8(*result->info), *c.info);
            }
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(ParseArgs, OutMustEndInAFileName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"launcher.exe", true},
        {"tools/launcher.exe", true},
        {"/opt/game/launcher.exe", true},
        {"./launcher.exe", true},
        {"a/./b", true},
        {"a/../b", true},
        {"..launcher", true},
        {".hidden", true},
        // Separators at the end and "." components after the first do not count.
        {"tools/launcher.exe/", true},
        {"tools//launcher.exe/./", true},
        {"", false},
        {".", false},
        {"./", false},
        {"./.", false},
        {"..", false},
        {"a/..", false},
        {"a/../", false},
        {"a/../.", false},
        {"/", false},
        {"//", false},
        {"/.", false},
    };
    for (const auto& [path, accepted] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::names_a_file(path), accepted);
        const std::vector<std::string> args = {"--out", path};
        const auto result = parse_args(args);
        EXPECT_EQ(result.has_value(), accepted);
        if (!accepted && !result) {
            EXPECT_EQ(result.error(), "--out must name a file");
        }
    }
}

TEST(ParentFolder, IsTheFolderOfTheNamedFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"launcher.exe", ""},
        {"", ""},
        {"tools/launcher.exe", "tools"},
        {"a/b/launcher.exe", "a/b"},
        {"/launcher.exe", "/"},
        {"./launcher.exe", "."},
        // Not a folder named like the file.
        {"tools/launcher.exe/", "tools"},
        {"tools/launcher.exe/.", "tools"},
        {"tools/launcher.exe//./", "tools"},
    };
    for (const auto& [path, parent] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::path_to_utf8(platform::parent_folder(platform::path_from_utf8(path))),
                  parent);
    }
}

}  // namespace
}  // namespace vorbek::setup
