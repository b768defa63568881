// pending.json written to a temporary file whose writes fail for want of space: the device
// that is always full, which only POSIX has.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "temp_dir.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;

TEST(PendingUpdate, FailedWriteLeavesOldRecord) {
    test::TempDir work;
    const fs::path staging = work / ".launcher-update";
    fs::create_directory(staging);
    test::write_file(staging / "pending.json", "old");
    fs::create_symlink("/dev/full", staging / "pending.json.tmp");
    const PendingUpdate record{"1.2.3.4", std::string(64, 'a'), 734003, "VORBEK-1.2.3.4.exe"};
    const auto result = write_pending_update(work.path(), record);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DownloadError::write_failed(platform::os_error_text(ENOSPC)));
    EXPECT_EQ(test::read_file(staging / "pending.json"), "old");
}

}  // namespace
}  // namespace vorbek
