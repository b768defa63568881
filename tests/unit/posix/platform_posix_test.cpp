// The POSIX platform layer: errno texts, and a tree removed without following its links.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "temp_dir.hpp"
#include "vorbek/platform.hpp"

namespace fs = std::filesystem;

namespace vorbek::platform {
namespace {

TEST(OsError, TextsAreTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error(EACCES), (IoError{EACCES, "Permission denied (os error 13)"}));
    EXPECT_EQ(io_error_write_zero(), (IoError{0, "failed to write whole buffer"}));
    // A folder that cannot be made reports the system's error for it.
    test::TempDir dir;
    test::write_file(dir / "file", "");
    EXPECT_EQ(create_folders(dir / "file" / "sub"),
              std::unexpected(IoError{ENOTDIR, "Not a directory (os error 20)"}));
}

TEST(RemoveTree, RemovesLinksButNeverWhatTheyPointAt) {
    test::TempDir dir;
    fs::create_directories(dir / "elsewhere");
    test::write_file(dir / "elsewhere" / "keep", "precious");
    fs::create_directories(dir / "tree" / "sub");
    fs::create_directory_symlink(dir / "elsewhere", dir / "tree" / "sub" / "link");
    remove_tree(dir / "tree");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(test::read_file(dir / "elsewhere" / "keep"), "precious");
}

}  // namespace
}  // namespace vorbek::platform
