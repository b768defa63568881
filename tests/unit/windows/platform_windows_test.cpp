// The Windows platform layer: error texts with Windows codes, paths made from UTF-8 (never
// the ANSI code page), the temporary folder from GetTempPathW, links and junctions that are
// never followed, read-only files, the environment and the standard streams.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "environment.hpp"
#include "temp_dir.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace fs = std::filesystem;

namespace vorbek::platform {
namespace {

using test::read_file;
using test::ScopedVariable;
using test::TempDir;
using test::TempFolderOverride;
using test::write_file;

// The folder of links that the host made for these tests (see make_link_fixture.cmake):
// Wine shows a host symbolic link as a reparse point, as Windows shows a junction.
const fs::path LINKS = path_from_utf8(VORBEK_TEST_LINK_FIXTURE);

// INVALID_FILE_ATTRIBUTES for a missing path. The tests use that to check that something is gone.
DWORD attributes_of(const fs::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

// False for a missing path as well as for an ordinary file or folder.
bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The error of a result, if it failed.
template <class T>
std::optional<IoError> error_of(const std::expected<T, IoError>& result) {
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

TEST(WindowsErrors, AreTheSystemMessageWithTheWindowsCode) {
    for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
        SCOPED_TRACE(code);
        const std::string text = os_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        // Requires at least two characters before the suffix. That proves a message is present and
        // keeps the index in the next checks inside the text.
        ASSERT_GT(text.size(), suffix.size() + 1);
        EXPECT_TRUE(text.ends_with(suffix)) << text;
        // The message itself, without the line break that FormatMessageW ends it with.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        // The message is trimmed: no space is left before the suffix.
        EXPECT_NE(text[text.size() - suffix.size() - 1], ' ') << text;
        // io_error must pair the same code with exactly this text.
        EXPECT_EQ(io_error(code), (IoError{code, text}));
    }
    // A code without a message still names its number.
    EXPECT_TRUE(os_error_text(0x7ffffff0).ends_with(" (os error 2147483632)"));

    TempDir dir;
    write_file(dir / "file", "");
    // Each case is a real failing operation whose error must be io_error of the listed Windows
    // code.
    const struct {
        const char* what;
        std::optional<IoError> error;
        int code;
    } cases[] = {
        {"a missing file", error_of(open_file(dir / "missing", OpenMode::Read)),
         ERROR_FILE_NOT_FOUND},
        {"a missing folder", error_of(write_whole_file(dir / "missing" / "f", "x")),
         ERROR_PATH_NOT_FOUND},
        {"a folder read as a file", error_of(open_file(dir.path(), OpenMode::Read)),
         ERROR_ACCESS_DENIED},
        {"a file in the way of a folder", error_of(create_folders(dir / "file" / "sub")),
         ERROR_ALREADY_EXISTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error, io_error(c.code));
    }
}

TEST(WindowsPaths, AreMadeFromUtf8AndNamedSoOnDisk) {
    TempDir dir;
    // The names use UTF-8 sequences of two, three and four bytes. The last lies outside the basic
    // plane, so its UTF-16 form is a surrogate pair.
    const std::vector<std::pair<std::string, std::wstring>> names = {
        {"\xC3\xBC.txt", L"\u00fc.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65e5\u672c"},
        {"\xF0\x9F\x98\x80 x", L"\U0001F600 x"},
    };
    for (const auto& [utf8, utf16] : names) {
        SCOPED_TRACE(utf8);
        const fs::path path = path_from_utf8(utf8);
        EXPECT_EQ(path.native(), utf16);
        EXPECT_EQ(path_to_utf8(path), utf8);

        ASSERT_TRUE(write_whole_file(dir.path() / path, utf8).has_value());
        WIN32_FIND_DATAW found{};
        // FindFirstFileW reports the name as stored on disk, not as passed in, so this proves the
        // file was created with the UTF-16 name.
        const HANDLE search = ::FindFirstFileW((dir.path() / path).c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        ::FindClose(search);
        EXPECT_EQ(std::wstring(found.cFileName), utf16);
        EXPECT_EQ(read_file(dir.path() / path), utf8);
    }
    // In folders with such names too, made with their missing parents.
    const fs::path deep = dir.path() / path_from_utf8("\xC3\xBC/\xE6\x97\xA5\\x.exe");
    // create_folders must make both missing parent folders, each with its non-ASCII name.
    ASSERT_TRUE(create_folders(parent_folder(deep)).has_value());
    ASSERT_TRUE(write_whole_file(deep, "x").has_value());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / L"\u00fc" / L"\u65e5" / L"x.exe"));
}

// The platform's names_a_file must agree with windows_rules on drive-relative paths, bare drives,
// UNC and device prefixes, and a path ending in "..".
TEST(WindowsPaths, TheProgramsRulesAreTheWindowsRules) {
    for (const char* path : {"tools\\launcher.exe", "C:launcher.exe", "C:", "C:\\",
                             "\\\\server\\share", "\\\\?\\", "a\\.."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(names_a_file(path), windows_rules::names_a_file(path));
    }
    // The trailing separator is dropped, and the parent keeps the backslash form.
    EXPECT_EQ(path_to_utf8(parent_folder(path_from_utf8("a\\b/c.exe\\"))), "a\\b");
    // The parent of a drive-relative name is the bare drive.
    EXPECT_EQ(path_to_utf8(parent_folder(path_from_utf8("C:c.exe"))), "C:");
}

TEST(WindowsTemporaryFolder, IsWhatGetTempPathReportsFromTmp) {
    TempDir dir;
    const fs::path chosen = dir.path() / L"\u00fc tmp";
    TempFolderOverride tmp(chosen);
    const auto temp = temp_folder();
    ASSERT_TRUE(temp.has_value()) << temp.error().text;
    // The expected value ends in a backslash because temp_folder returns the folder exactly as
    // GetTempPathW reports it. The non-ASCII name shows the wide call is used.
    EXPECT_EQ(temp->native(), chosen.native() + L"\\");
}

TEST(WindowsWorkFolder, ALeftoverFolderIsClearedWithItsReadOnlyFiles) {
    TempDir dir;
    const fs::path work = dir / "vorbek-setup-7";
    fs::create_directories(work / "deep");
    write_file(work / "deep" / "locked", "x");
    ::SetFileAttributesW((work / "deep" / "locked").c_str(), FILE_ATTRIBUTE_READONLY);

    // The leftover folder is kept but emptied, including the read-only file two levels down.
    ASSERT_TRUE(make_private_folder(work).has_value());
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(fs::is_empty(work));
}

TEST(WindowsWorkFolder, ALinkOrFileAtItsNameIsRefusedAndNotFollowed) {
    const fs::path link = LINKS / "leftover";
    ASSERT_TRUE(is_reparse_point(link)) << "the host made no link at " << link;
    const auto refused = make_private_folder(link);
    ASSERT_FALSE(refused.has_value());
    // The refusal has error code 0 and names the quoted path in its text.
    EXPECT_EQ(refused.error(),
              (IoError{0, quoted(path_to_utf8(link)) + " is a symbolic link or junction"}));
    EXPECT_TRUE(is_reparse_point(link));
    // The file behind the link is unchanged, so nothing was removed through the link.
    EXPECT_EQ(read_file(LINKS / "elsewhere" / "keep"), "precious");

    TempDir dir;
    write_file(dir / "vorbek-setup-7", "a file");
    // A regular file at the name is refused too and left with its contents.
    const auto not_folder = make_private_folder(dir / "vorbek-setup-7");
    ASSERT_FALSE(not_folder.has_value());
    EXPECT_EQ(not_folder.error().text,
              quoted(path_to_utf8(dir / "vorbek-setup-7")) + " is not a folder");
    EXPECT_EQ(read_file(dir / "vorbek-setup-7"), "a file");
}

TEST(WindowsRemoveTree, RemovesEverythingButNeverFollowsALinkInside) {
    const fs::path tree = LINKS / "tree";
    ASSERT_TRUE(is_reparse_point(tree / "sub" / "link")) << "the host made no link in " << tree;
    // remove_tree returns nothing, so the checks below inspect what is left on disk.
    remove_tree(tree);
    EXPECT_EQ(read_file(LINKS / "elsewhere" / "keep"), "precious");
    EXPECT_EQ(attributes_of(tree / "top.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes_of(tree / "sub" / "file"), INVALID_FILE_ATTRIBUTES);
    // Windows removes the link itself; Wine cannot remove a host's link and leaves it.
    const DWORD link = attributes_of(tree / "sub" / "link");
    EXPECT_TRUE(link == INVALID_FILE_ATTRIBUTES || (link & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
}

TEST(WindowsFiles, AReadOnlyFileInTheWayIsDeletedAndAFolderKept) {
    TempDir dir;
    write_file(dir / "staged", "new launcher");
    write_file(dir / "launcher.exe", "old launcher, read-only");
    ::SetFileAttributesW((dir / "launcher.exe").c_str(), FILE_ATTRIBUTE_READONLY);
    // Deleting the read-only file clears the name, so the copy that follows can create it afresh.
    remove_file_in_the_way(dir / "launcher.exe");
    EXPECT_EQ(attributes_of(dir / "launcher.exe"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(platform::copy_file(dir / "staged", dir / "launcher.exe").has_value());
    EXPECT_EQ(read_file(dir / "launcher.exe"), "new launcher");

    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "f", "kept");
    // A folder at the name is not removed, so copying onto it fails with access denied.
    remove_file_in_the_way(dir / "folder");
    EXPECT_EQ(read_file(dir / "folder" / "f"), "kept");
    EXPECT_EQ(platform::copy_file(dir / "staged", dir / "folder"),
              std::unexpected(io_error(ERROR_ACCESS_DENIED)));
}

TEST(WindowsFiles, AFileBeingReadMayBeReplacedAndDeletedMeanwhile) {
    TempDir dir;
    write_file(dir / "launcher.exe", "first");
    // The read handle stays open while the file is overwritten, renamed and deleted below.
    auto reading = open_file(dir / "launcher.exe", OpenMode::Read);
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(write_whole_file(dir / "launcher.exe", "second").has_value());
    EXPECT_TRUE(rename_replacing(dir / "launcher.exe", dir / "moved.exe").has_value());
    EXPECT_TRUE(remove_file(dir / "moved.exe").has_value());
}

TEST(WindowsEnvironment, ValuesAreUtf8AndAnUnpairedSurrogateStaysVisible) {
    // The test support writes the UTF-16 environment with a conversion of its own; the 3-byte
    // form of a surrogate stands for the surrogate itself.
    const char* name = "VORBEK_PLATFORM_TEST_VALUE";
    // The empty string must come back as an empty value, not as unset.
    for (const std::string value : {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", ""}) {
        ScopedVariable set(name, value);
        EXPECT_EQ(environment_variable(name), value);
    }
    {
        // The literal is split so that "b" is not read as a further hex digit of the \x80 escape.
        const std::string unpaired =
            "a\xED\xA0\x80"
            "b";
        ScopedVariable set(name, unpaired);
        const auto value = environment_variable(name);
        EXPECT_EQ(value, unpaired);
        EXPECT_FALSE(is_valid_utf8(*value));
        // Such a base URL is not text: the compiled-in default is taken.
        ScopedVariable base("VORBEK_DL_BASE", unpaired);
        // A value that is not valid UTF-8 is ignored as a base URL, so the default is used.
        EXPECT_EQ(download_base_url(), DEFAULT_BASE_URL);
    }
    // Every ScopedVariable has gone out of scope, so the name must be unset again.
    EXPECT_EQ(environment_variable(name), std::nullopt);
}

// Standard output as another handle for the lifetime of the object.
class StdoutOverride {
  public:
    // Saves the current handle before replacing it. The destructor puts it back, and deleting
    // copies keeps that restore to one.
    explicit StdoutOverride(HANDLE handle) : old_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
        ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
    }
    ~StdoutOverride() { ::SetStdHandle(STD_OUTPUT_HANDLE, old_); }
    StdoutOverride(const StdoutOverride&) = delete;
    StdoutOverride& operator=(const StdoutOverride&) = delete;

  private:
    HANDLE old_;
};

TEST(WindowsStandardStreams, RedirectedLinesAreTheUtf8BytesAndNoHandleIsNoFailure) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    const std::string line = "Launcher 1.0 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n";
    {
        // The inner scope restores standard output before the write end is closed.
        StdoutOverride redirected(write_end);
        write_standard(StandardStream::Output, line);
    }
    ::CloseHandle(write_end);
    std::string seen;
    char buffer[256];
    DWORD count = 0;
    // Reads until ReadFile fails at the broken pipe or returns no bytes.
    while (::ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        seen.append(buffer, count);
    }
    ::CloseHandle(read_end);
    EXPECT_EQ(seen, line);  // the same bytes: no carriage return, no code page

    // A process without standard output: the line is dropped and nothing fails.
    StdoutOverride none(nullptr);
    write_standard(StandardStream::Output, line);
}

}  // namespace
}  // namespace vorbek::platform
