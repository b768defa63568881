// The failure report: the normalised message and the --info result file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_output.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {
namespace {

using test::CapturedOutput;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(NormalizeMessage, JoinsAtWhiteSpaceAndKeepsThreeHundredCharacters) {
    const std::string x299 = repeat("x", 299);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\r\n ", ""},
        {"plain sentence.", "plain sentence."},
        {"line one\r\nline two\nline three\r", "line one line two line three"},
        {"  a \t\t b  ", "a b"},
        // No-break, ideographic, next-line, Ogham, en quad, line separator, narrow no-break,
        // medium mathematical space, vertical tab, form feed.
        {"a\xC2\xA0"
         "b\xE3\x80\x80"
         "c\xC2\x85"
         "d\xE1\x9A\x80"
         "e\xE2\x80\x80"
         "f\xE2\x80\xA8"
         "g\xE2\x80\xAF"
         "h\xE2\x81\x9F"
         "i\vj\fk",
         "a b c d e f g h i j k"},
        // Zero-width space and word joiner are no white space.
        {"a\xE2\x80\x8B"
         "b\xE2\x81\xA0"
         "c",
         "a\xE2\x80\x8B"
         "b\xE2\x81\xA0"
         "c"},
        // A byte that is not UTF-8 is kept and does not split.
        {"bad \xFF\xFE  byte", "bad \xFF\xFE byte"},
        {repeat("x", 300), repeat("x", 300)},
        {repeat("x", 301), repeat("x", 300)},
        {repeat("y", 150) + " \n " + repeat("z", 200), repeat("y", 150) + " " + repeat("z", 149)},
        // The cut can leave the joining space last.
        {x299 + "\t\tyy", x299 + " "},
        // Characters, not bytes: two-, three- and four-byte ones are never cut inside.
        {repeat("\xC3\xA9", 400), repeat("\xC3\xA9", 300)},
        {repeat("\xE2\x82\xAC", 301), repeat("\xE2\x82\xAC", 300)},
        {repeat("\xF0\x9F\x98\x80", 350), repeat("\xF0\x9F\x98\x80", 300)},
        {repeat("\xFF", 310), repeat("\xFF", 300)},
        // White space runs count once, after joining.
        {repeat("a   ", 200), repeat("a ", 150)},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.substr(0, 40));
        EXPECT_EQ(normalize_message(input), expected);
    }
}

TEST(WriteInfo, CreatesFoldersAndReplacesTheWholeFile) {
    TempDir dir;
    const fs::path info = dir / "a" / "b" / "result.txt";
    ASSERT_TRUE(write_info(info, "error\nsomething went wrong, at length\n").has_value());
    ASSERT_TRUE(write_info(info, "ok\n1.0\n").has_value());
    EXPECT_EQ(read_file(info), "ok\n1.0\n");

    // A bare file name goes into the current folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    const auto bare = write_info("bare.txt", "error\n\n");
    fs::current_path(cwd);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(read_file(dir / "bare.txt"), "error\n\n");
}

TEST(WriteInfo, ReportsTheOperatingSystemError) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    const std::vector<std::pair<fs::path, int>> cases = {
        {"", test::os_error::PATH_NOT_FOUND},
        {dir / "file" / "result.txt", test::os_error::NOT_A_FOLDER},
        {dir / "file" / "deeper" / "result.txt", test::os_error::NOT_A_FOLDER},
        {dir / "folder", test::os_error::IS_A_FOLDER},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        const auto result = write_info(path, "ok\n");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text, platform::os_error_text(code));
    }
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(ReportFailure, RemovesTheWorkFolderThenPrintsAndRecordsTheNormalisedMessage) {
    TempDir dir;
    const fs::path work = dir / "vorbek-setup-1";
    fs::create_directories(work / ".launcher-update");
    write_file(work / ".launcher-update" / "x.part", "partial");
    const fs::path info = dir / "new" / "result.txt";
    std::string err;
    SetupExitCode code;
    {
        CapturedOutput capture(platform::StandardStream::Error);
        code = report_failure(SetupExitCode::DownloadCheck,
                              "The launcher could not be downloaded:\n  the connection\tbroke ",
                              WorkFolder(work), info);
        err = capture.text();
    }
    EXPECT_EQ(code, SetupExitCode::DownloadCheck);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(err, "vorbek-setup: The launcher could not be downloaded: the connection broke\n");
    EXPECT_EQ(read_file(info),
              "error\nThe launcher could not be downloaded: the connection broke\n");
}

TEST(ReportFailure, AnUnwritableResultFileChangesNothing) {
    TempDir dir;
    write_file(dir / "file", "x");
    for (const fs::path& info : {fs::path(""), dir / "file" / "result.txt"}) {
        SCOPED_TRACE(info);
        std::string err;
        SetupExitCode code;
        {
            CapturedOutput capture(platform::StandardStream::Error);
            code = report_failure(SetupExitCode::LocalFiles, " \n ", WorkFolder(), info);
            err = capture.text();
        }
        EXPECT_EQ(code, SetupExitCode::LocalFiles);
        EXPECT_EQ(err, "vorbek-setup: \n");
    }
    const fs::path info = dir / "result.txt";
    {
        CapturedOutput capture(platform::StandardStream::Error);
        report_failure(SetupExitCode::UpdateInfo, "\t", WorkFolder(), info);
    }
    EXPECT_EQ(read_file(info), "error\n\n");
}

}  // namespace
}  // namespace vorbek::setup
