// pending.json: its bytes, its escapes, and its replacement through a temporary file.
#include <gtest/gtest.h>

#include <filesystem>

#include "os_errors.hpp"
#include "temp_dir.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Fields in the same order as their keys in the serialized text.
const PendingUpdate RECORD{"1.2.3.4",
                           "1f0b5a3e0c1d4e2f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f",
                           734003, "VORBEK-1.2.3.4.exe"};

// The exact bytes expected: two-space indent, keys in fixed order, and no newline after the
// closing brace.
const std::string RECORD_JSON =
    "{\n"
    "  \"version\": \"1.2.3.4\",\n"
    "  \"sha256\": \"1f0b5a3e0c1d4e2f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f\",\n"
    "  \"size\": 734003,\n"
    "  \"file\": \"VORBEK-1.2.3.4.exe\"\n"
    "}";

TEST(PendingUpdate, SerializesExactBytes) {
    EXPECT_EQ(serialize_pending_update(RECORD), RECORD_JSON);

    PendingUpdate largest = RECORD;
    // The largest size must come out as its full decimal value with nothing rounded or cut off.
    largest.size = UINT64_MAX;
    EXPECT_NE(serialize_pending_update(largest).find("\n  \"size\": 18446744073709551615,\n"),
              std::string::npos);
    // Empty strings and a zero size still produce all four keys.
    PendingUpdate empty{"", "", 0, ""};
    EXPECT_EQ(serialize_pending_update(empty),
              "{\n  \"version\": \"\",\n  \"sha256\": \"\",\n  \"size\": 0,\n  \"file\": \"\"\n}");
}

TEST(PendingUpdate, EscapesStrings) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
        // U+007F, non-ASCII and the slash stay as they are; so do bytes that are not UTF-8.
        {"\x7f/\xc3\xa9\xe2\x80\xa8\xff", "\"\x7f/\xc3\xa9\xe2\x80\xa8\xff\""},
    };
    for (const auto& c : cases) {
        // The same text goes into both string fields, so escaping is checked on each.
        const PendingUpdate pending{std::string(c.text), "s", 1, std::string(c.text)};
        const std::string expected =
            "{\n  \"version\": " + std::string(c.json) +
            ",\n  \"sha256\": \"s\",\n  \"size\": 1,\n  \"file\": " + std::string(c.json) + "\n}";
        EXPECT_EQ(serialize_pending_update(pending), expected) << c.json;
    }
}

TEST(PendingUpdate, WritesThroughTemporaryAndReplaces) {
    TempDir work;
    const fs::path staging = work / ".launcher-update";
    fs::create_directory(staging);
    // The old record is longer than the new one, so any bytes left over after the write would show
    // in the comparison.
    write_file(staging / "pending.json",
               "{\"old\": \"record that is longer than the new one\"}" + std::string(400, ' '));
    // A stale temporary larger than the record shows it is overwritten from the start and not
    // appended to.
    write_file(staging / "pending.json.tmp", std::string(1000, 'x'));

    ASSERT_TRUE(write_pending_update(work.path(), RECORD));
    EXPECT_EQ(read_file(staging / "pending.json"), RECORD_JSON);
    EXPECT_FALSE(fs::exists(staging / "pending.json.tmp"));
    // After the rename, pending.json is the only entry left in the staging folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(staging), fs::directory_iterator()), 1);
}

TEST(PendingUpdate, MissingStagingFolderIsWriteFailed) {
    TempDir work;
    // With no staging folder the write fails with the OS text for a missing path and does not
    // create the folder.
    const auto result = write_pending_update(work.path(), RECORD);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              DownloadError::write_failed(platform::os_error_text(test::os_error::PATH_NOT_FOUND)));
    EXPECT_FALSE(fs::exists(work / ".launcher-update"));
}

// A target that cannot be replaced by a file: the new record stays in the temporary.
TEST(PendingUpdate, FailedRenameLeavesTheRecordInTheTemporary) {
    TempDir work;
    const fs::path staging = work / ".launcher-update";
    // A folder at the target name makes the final rename fail after the temporary has been fully
    // written.
    fs::create_directories(staging / "pending.json" / "inside");
    const auto result = write_pending_update(work.path(), RECORD);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              DownloadError::write_failed(platform::os_error_text(test::os_error::IS_A_FOLDER)));
    EXPECT_EQ(read_file(staging / "pending.json.tmp"), RECORD_JSON);
    // The folder that blocked the rename is left in place untouched.
    EXPECT_TRUE(fs::is_directory(staging / "pending.json" / "inside"));
}

}  // namespace
}  // namespace vorbek
