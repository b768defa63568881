// The platform layer's parts that hold on every platform: the Windows path rules (pure text
// functions, checked here on any build), whole-file writes, appends, and removing a tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"
#include "vorbek/platform.hpp"

namespace fs = std::filesystem;

namespace vorbek::platform {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Each case pairs a path with whether names_a_file accepts it as naming a file. After trailing
// separators and "." components are dropped, a refused path ends in nothing, a "..", a drive, a
// root, a server share or a device prefix. For example "a\\..\\b" is accepted because its last
// name is b, while "a\\..\\" is refused because it ends in "..".
TEST(WindowsPathRules, OutMustEndInAFileName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"launcher.exe", true},
        {"tools\\launcher.exe", true},
        {"tools/launcher.exe", true},
        {"C:launcher.exe", true},  // relative to the current folder of drive C
        {"C:\\Games\\launcher.exe", true},
        {"c:/games/launcher.exe", true},
        {"\\launcher.exe", true},  // the root of the current drive
        {"\\\\server\\share\\launcher.exe", true},
        {"//server/share/tools/launcher.exe", true},
        {"\\\\?\\C:\\Games\\launcher.exe", true},
        {"\\\\?\\UNC\\server\\share\\launcher.exe", true},
        {".\\launcher.exe", true},
        {"a\\..\\b", true},
        // Separators at the end and "." components after the first do not count.
        {"tools\\launcher.exe\\", true},
        {"tools\\launcher.exe\\.\\", true},
        {"tools/launcher.exe\\./", true},
        {"", false},
        {".", false},
        {".\\", false},
        {"..", false},
        {"a\\..", false},
        {"a\\..\\", false},
        {"a/..\\.", false},
        {"\\", false},
        {"/", false},
        {"\\\\", false},
        {"C:", false},
        {"C:\\", false},
        {"C:/", false},
        {"C:.", false},
        {"C:..", false},
        {"C:\\..", false},
        {"\\\\server\\share", false},
        {"\\\\server\\share\\", false},
        {"//server/share/.", false},
        {"\\\\server", false},
        {"\\\\?\\", false},
        {"\\\\.\\", false},
        {"\\\\?\\C:", false},
        {"\\\\?\\C:\\", false},
        {"\\\\.\\COM1", false},
        {"\\\\.\\PhysicalDrive0\\", false},
        {"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}", false},
        {"\\\\?\\UNC\\server\\share", false},
        {"\\\\?\\UNC\\server\\share\\", false},
    };
    for (const auto& [path, accepted] : cases) {
        // The one test loops over every case, so each failing EXPECT prints the path it was
        // checking.
        SCOPED_TRACE(path);
        EXPECT_EQ(windows_rules::names_a_file(path), accepted);
    }
}

// A bare name and the empty text have an empty parent. A drive root, a current-drive root and a
// share root keep their trailing separator, as in "C:\\" and "\\\\server\\share\\". Deeper folders
// drop it, as in "C:\\Games". Doubled separators inside the parent are kept as written. Trailing
// separators and "." are removed first, so "tools\\launcher.exe\\." gives "tools".
TEST(WindowsPathRules, ParentFolderIsTheFolderOfTheNamedFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"launcher.exe", ""},
        {"", ""},
        {"tools\\launcher.exe", "tools"},
        {"a/b\\launcher.exe", "a/b"},
        {"a\\\\b\\\\launcher.exe", "a\\\\b"},
        {"\\launcher.exe", "\\"},
        {".\\launcher.exe", "."},
        {"C:launcher.exe", "C:"},
        {"C:\\launcher.exe", "C:\\"},
        {"C:\\Games\\launcher.exe", "C:\\Games"},
        {"\\\\server\\share\\launcher.exe", "\\\\server\\share\\"},
        {"\\\\server\\share\\tools\\launcher.exe", "\\\\server\\share\\tools"},
        {"\\\\?\\C:\\Games\\launcher.exe", "\\\\?\\C:\\Games"},
        // Not a folder named like the file.
        {"tools\\launcher.exe\\", "tools"},
        {"tools\\launcher.exe\\.", "tools"},
        {"tools/launcher.exe\\\\./", "tools"},
    };
    for (const auto& [path, parent] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(windows_rules::parent_folder_text(path), parent);
    }
}

TEST(Files, WholeWritesReplaceAndAppendsExtend) {
    TempDir dir;
    const fs::path file = dir / "f.txt";
    // The longer first text leaves a tail that would still be read back if the second whole write
    // did not shorten the file.
    ASSERT_TRUE(write_whole_file(file, "a longer first text\n").has_value());
    ASSERT_TRUE(write_whole_file(file, "line\n").has_value());
    EXPECT_EQ(read_file(file), "line\n");  // truncated, and no carriage return added

    auto appended = open_file(file, OpenMode::Append);
    // gtest evaluates the streamed message only when the assertion fails, so error() is never
    // called on a value that succeeded.
    ASSERT_TRUE(appended.has_value()) << appended.error().text;
    ASSERT_TRUE(appended->write_all(std::string_view("more\n")).has_value());
    // The result of close is checked as well, so a failure that surfaces only at close still fails
    // the test.
    ASSERT_TRUE(appended->close().has_value());
    EXPECT_EQ(read_file(file), "line\nmore\n");

    // Appending never creates the file: the bytes it would continue are not there.
    EXPECT_FALSE(open_file(dir / "missing", OpenMode::Append).has_value());
    EXPECT_FALSE(fs::exists(dir / "missing"));

    auto read = open_file(file, OpenMode::Read);
    ASSERT_TRUE(read.has_value());
    std::string seen;
    // The 3-byte buffer splits the 10 bytes into several chunks, so the test checks that the
    // callback's pieces join back in order.
    std::vector<std::uint8_t> buffer(3);
    ASSERT_TRUE(read_to_end(*read, buffer, OnInterrupt::Retry,
                            [&seen](std::span<const std::uint8_t> chunk) {
                                seen.append(chunk.begin(), chunk.end());
                                return std::expected<void, IoError>{};
                            })
                    .has_value());
    EXPECT_EQ(seen, "line\nmore\n");
}

TEST(Files, RenameReplacesAndFolderTreesGoWhole) {
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "old", "old");
    ASSERT_TRUE(rename_replacing(dir / "new", dir / "old").has_value());
    EXPECT_EQ(read_file(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The source was moved by the first rename, so the same call now fails instead of quietly
    // succeeding.
    EXPECT_FALSE(rename_replacing(dir / "new", dir / "old").has_value());

    const fs::path tree = dir / "tree";
    ASSERT_TRUE(create_folders(tree / "a" / "b").has_value());
    ASSERT_TRUE(create_folders(tree / "a" / "b").has_value());  // there already: nothing to do
    write_file(tree / "a" / "b" / "f", "f");
    // Files at two depths make the removal reach nested content, not just the top folder.
    write_file(tree / "top", "t");
    remove_tree(tree);
    EXPECT_FALSE(fs::exists(tree));
    remove_tree(tree);  // nothing there: nothing happens
}

TEST(Files, LengthsFollowTheFileAndRegularLengthsOnlyFiles) {
    TempDir dir;
    write_file(dir / "f", std::string(70000, 'x'));
    // 70000 is above 65535, so a length kept in 16 bits would not match.
    EXPECT_EQ(file_length(dir / "f"), 70000u);
    EXPECT_EQ(regular_file_length(dir / "f"), 70000u);
    // regular_file_length gives no value for a folder or for a missing path. file_length is
    // checked here only on a file and on a missing path.
    EXPECT_EQ(regular_file_length(dir.path()), std::nullopt);
    EXPECT_EQ(regular_file_length(dir / "missing"), std::nullopt);
    EXPECT_FALSE(file_length(dir / "missing").has_value());
}

}  // namespace
}  // namespace vorbek::platform
