// The run's local files: the work folder, the copy at --out and its read-back.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "environment.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {
namespace {

using test::read_file;
using test::TempDir;
using test::TempFolderOverride;
using test::write_file;

// Expected error texts come from the same platform function that the setup code uses to word OS
// errors, so these tests hard-code no system's wording.
std::string text_of(int code) {
    return platform::os_error_text(code);
}

TEST(MakeWorkDir, CreatesAMissingTemporaryFolder) {
    TempDir dir;
    // Two levels of the overridden temporary folder are missing, so make_work_dir must create
    // intermediate folders before it adds its own folder under them.
    TempFolderOverride tmp(dir / "not" / "yet");
    const auto work = make_work_dir();
    ASSERT_TRUE(work.has_value()) << work.error().text;
    EXPECT_EQ(*work, dir / "not" / "yet" / work_dir_name());
    EXPECT_TRUE(fs::is_directory(*work));
}

TEST(MakeWorkDir, ClearsALeftoverFolderOfThisUser) {
    TempDir dir;
    TempFolderOverride tmp(dir.path());
    const fs::path leftover = dir / work_dir_name();
    // The leftover holds a nested folder and a partial file, so clearing it has to recurse rather
    // than refuse a non-empty folder.
    fs::create_directories(leftover / ".launcher-update" / "deep");
    write_file(leftover / ".launcher-update" / "x.part", "partial");
    write_file(leftover / ".launcher-update" / "deep" / "f", "f");

    const auto work = make_work_dir();
    ASSERT_TRUE(work.has_value()) << work.error().text;
    // The leftover's path is reused as is, and only its contents are removed.
    EXPECT_EQ(*work, leftover);
    EXPECT_TRUE(fs::is_empty(*work));
}

// A file at the work folder's name is refused with its quoted path, and stays as it is.
TEST(MakeWorkDir, RefusesAFileAtItsName) {
    TempDir dir;
    TempFolderOverride tmp(dir.path());
    const fs::path name = dir / work_dir_name();
    write_file(name, "a file");
    const auto work = make_work_dir();
    ASSERT_FALSE(work.has_value());
    EXPECT_EQ(work.error().text, quoted(platform::path_to_utf8(name)) + " is not a folder");
    EXPECT_EQ(read_file(name), "a file");
}

TEST(WorkFolder, RemovesItsFolderOnceWhenAskedOrWhenItEnds) {
    TempDir dir;
    const fs::path folder = dir / "vorbek-setup-1";
    const auto make = [&folder] {
        fs::create_directories(folder / ".launcher-update");
        write_file(folder / ".launcher-update" / "x.part", "partial");
    };

    // Letting the owner's scope end is enough to delete the folder together with everything nested
    // in it.
    make();
    { WorkFolder work(folder); }
    EXPECT_FALSE(fs::exists(folder));

    // Asked now: the folder goes at once and the owner holds nothing, so a folder made again
    // under that name outlives it.
    make();
    {
        WorkFolder work(folder);
        work.remove();
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(work.path().has_value());
        // The folder is remade while the emptied owner is still alive, to check that its
        // destructor touches nothing afterwards.
        make();
    }
    EXPECT_TRUE(fs::exists(folder));

    // Moved: only the new owner removes it; an owner that is assigned another folder removes
    // the one it held first.
    const fs::path other = dir / "other";
    fs::create_directory(other);
    {
        // A default-constructed WorkFolder holds no folder, so the move into it drops nothing.
        WorkFolder last;
        {
            WorkFolder first(folder);
            // After the move, first's destructor runs at the end of this block and must leave the
            // folder in place, as checked just below.
            last = std::move(first);
        }
        EXPECT_TRUE(fs::exists(folder));
        // Assigning a new owner makes last remove the folder it held, and the moved-from temporary
        // removes nothing when it ends.
        last = WorkFolder(other);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(fs::exists(other));
    }
    // The folder taken over by the assignment is removed when last goes out of scope.
    EXPECT_FALSE(fs::exists(other));
}

TEST(CopyToOut, WritesTheStagedFileAndCreatesMissingFolders) {
    TempDir dir;
    std::string content;
    // The content is built from multiples of 7919 (0,7919,15838,...) until it exceeds three
    // READ_BACK_CHUNKs plus 5 bytes, so the copy spans several full chunks and a short tail, and
    // any reordered chunk would change the bytes.
    for (int i = 0; content.size() < 3 * READ_BACK_CHUNK + 5; ++i) {
        content += std::to_string(i * 7919) + ",";
    }
    const fs::path staged = dir / "VORBEK-1.0.exe";
    write_file(staged, content);
    // The third target shares a/b with the second, so it finds its parent folders already there.
    for (const char* out : {"launcher.exe", "a/b/c/launcher.exe", "a/b/other.exe"}) {
        SCOPED_TRACE(out);
        ASSERT_TRUE(copy_to_out(staged, dir / out).has_value());
        EXPECT_EQ(read_file(dir / out), content);
    }
    EXPECT_EQ(read_file(staged), content);  // the staged file stays
}

TEST(CopyToOut, ReplacesAReadOnlyFile) {
    TempDir dir;
    const fs::path staged = dir / "staged";
    write_file(staged, "new launcher");
    const fs::path out = dir / "launcher.exe";
    write_file(out, "an old launcher that is longer than the new one");
    // Every write bit is cleared, and the old content is longer than the new, so the read below
    // also proves that no trailing bytes of the old file remain.
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(copy_to_out(staged, out).has_value());
    EXPECT_EQ(read_file(out), "new launcher");
}

TEST(CopyToOut, LeavesAFolderAtOutAloneAndReportsTheCopyError) {
    TempDir dir;
    const fs::path staged = dir / "staged";
    write_file(staged, "x");
    const fs::path empty = dir / "empty";
    fs::create_directory(empty);
    const fs::path full = dir / "full";
    fs::create_directory(full);
    write_file(full / "f", "kept");
    // Both an empty and a non-empty folder are refused with IS_A_FOLDER, and neither is removed to
    // make room for the file.
    for (const fs::path& out : {empty, full}) {
        SCOPED_TRACE(out);
        const auto result = copy_to_out(staged, out);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text, text_of(test::os_error::IS_A_FOLDER));
        EXPECT_TRUE(fs::is_directory(out));
    }
    EXPECT_EQ(read_file(full / "f"), "kept");
}

TEST(CopyToOut, ReportsTheFirstError) {
    TempDir dir;
    const fs::path staged = dir / "staged";
    write_file(staged, "x");
    write_file(dir / "file", "a file");

    // A missing source fails with its not-found text before anything is created at out.
    auto result = copy_to_out(dir / "missing", dir / "out.exe");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, text_of(test::os_error::FILE_NOT_FOUND));

    // The parent folder cannot be made: a file is in its place.
    result = copy_to_out(staged, dir / "file" / "sub" / "out.exe");
    ASSERT_FALSE(result.has_value());
    // Creating the parent under a regular file gives the OS's NOT_A_FOLDER error.
    EXPECT_EQ(result.error().text, text_of(test::os_error::NOT_A_FOLDER));
}

TEST(ReadBack, Sha256AndLengthOfTheWholeFile) {
    TempDir dir;
    // The sizes cover empty, short, exactly one chunk, and two chunks plus one byte; the last uses
    // a byte above 0x7f.
    const std::vector<std::string> contents = {
        "",
        "abc",
        std::string(READ_BACK_CHUNK, 'q'),
        std::string(2 * READ_BACK_CHUNK + 1, '\x9c'),
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        const fs::path file = dir / "launcher.exe";
        // Each case overwrites the same file, so the check after the loop sees the last content.
        write_file(file, content);
        const auto digest = sha256_file(file);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(*digest, sha256_hex(content));
        EXPECT_EQ(platform::file_length(file), content.size());
    }
    EXPECT_EQ(*sha256_file(dir / "launcher.exe"), sha256_hex(contents.back()));
    EXPECT_EQ(sha256_file(dir / "nothing").error().text, text_of(test::os_error::FILE_NOT_FOUND));
    // Passing a folder gives IS_A_FOLDER, not a digest of nothing.
    EXPECT_EQ(sha256_file(dir.path()).error().text, text_of(test::os_error::IS_A_FOLDER));
    EXPECT_EQ(platform::file_length(dir / "nothing").error().text,
              text_of(test::os_error::FILE_NOT_FOUND));
}

TEST(ReadBack, ComparesLengthThenDigestWithTheDownload) {
    TempDir dir;
    const std::string content = "the launcher";
    const std::string sha = sha256_hex(content);
    std::string upper = sha;
    // The same digest in upper case, which must still count as a mismatch.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    write_file(dir / "same", content);
    write_file(dir / "short", content.substr(1));
    write_file(dir / "altered", "The launcher");
    fs::create_directory(dir / "folder");
    // The folder's own reported length is used as the expected size so that the length check
    // passes and the case reaches the read, which then fails.
    const std::uint64_t folder_length = *platform::file_length(dir / "folder");

    // "short" drops the first character, so for the 12-byte content this reads "(11 bytes,
    // expected 12)".
    const std::string wrong_size =
        fmt::format("The downloaded launcher has the wrong size ({} bytes, expected {}).",
                    content.size() - 1, content.size());
    const std::string mismatch = "The downloaded launcher does not match the published checksum.";
    struct Case {
        const char* out;
        std::uint64_t size;
        std::string sha256;
        std::string failure;  // empty: the copy matches
    };
    const std::vector<Case> cases = {
        {"same", content.size(), sha, ""},
        // The length decides first, whatever the digest.
        {"short", content.size(), sha, wrong_size},
        {"short", content.size(), "x", wrong_size},
        {"altered", content.size(), sha, mismatch},
        // Digest texts are compared byte for byte.
        {"same", content.size(), upper, mismatch},
        {"missing", content.size(), sha,
         "Could not read the launcher back: " + text_of(test::os_error::FILE_NOT_FOUND)},
        {"folder", folder_length, sha,
         "Could not read the launcher back: " + text_of(test::os_error::IS_A_FOLDER)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.out, c.size, c.sha256));
        // Only the expected digest and size vary per case; the version and file name stay fixed.
        const PendingUpdate pending{"1.0.0.0", c.sha256, c.size, "VORBEK-1.0.0.0.exe"};
        const auto copy = read_back(dir / c.out, pending);
        if (c.failure.empty()) {
            ASSERT_TRUE(copy.has_value()) << copy.error().message;
            // On success read_back returns the length and digest it measured from the file itself.
            EXPECT_EQ(copy->length, content.size());
            EXPECT_EQ(copy->sha256, sha);
        } else {
            ASSERT_FALSE(copy.has_value());
            // Every failure, including one where the file cannot be read, is reported with the
            // DownloadCheck exit code.
            EXPECT_EQ(copy.error().code, SetupExitCode::DownloadCheck);
            EXPECT_EQ(copy.error().message, c.failure);
        }
    }
    // read_back does not delete a copy whose digest differs.
    EXPECT_EQ(read_file(dir / "altered"), "The launcher");  // a copy that differs stays
}

}  // namespace
}  // namespace vorbek::setup
