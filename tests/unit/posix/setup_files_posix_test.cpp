// The run's local files where POSIX differs: the work folder's mode whatever the umask, the
// temporary folder settings after TMPDIR, and symbolic links and folders of other users at
// the names the run writes.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "environment.hpp"
#include "temp_dir.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {
namespace {

using test::read_file;
using test::TempDir;
using test::TempFolderOverride;
using test::write_file;

// lstat reports the link itself rather than its target, so a symbolic link at the path shows up as
// a link here. When lstat fails, the EXPECT records it and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(MakeWorkDir, CreatesAPrivateFolderNamedAfterTheProcessWhateverTheUmask) {
    TempDir dir;
    TempFolderOverride tmp(dir.path());
    // With umask 0777 a plain mkdir would give mode 0, so 0700 in every round shows that the
    // folder's mode does not depend on the umask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        // The old umask is restored before any ASSERT can end the test, so a failure never leaves
        // the process with a changed mask.
        const auto work = make_work_dir();
        ::umask(old);
        ASSERT_TRUE(work.has_value()) << work.error().text;
        // The name is "vorbek-setup-" followed by the process id. The other tests use
        // work_dir_name() for the same name.
        EXPECT_EQ(*work, dir / ("vorbek-setup-" + std::to_string(::getpid())));
        EXPECT_TRUE(S_ISDIR(mode_of(*work)));
        EXPECT_EQ(mode_of(*work) & 07777, 0700u);
    }
}

TEST(MakeWorkDir, SkipsAnEmptyTemporaryFolderSetting) {
    TempDir dir;
    // An empty TMPDIR names no folder; the next setting is taken.
    TempFolderOverride empty("");
    TempFolderOverride tmp(dir / "other", "TMP");
    const auto work = make_work_dir();
    ASSERT_TRUE(work.has_value()) << work.error().text;
    EXPECT_EQ(*work, dir / "other" / work_dir_name());
}

// A leftover folder with content and mode 0755 is reused at the same path. It is emptied and set
// back to 0700.
TEST(MakeWorkDir, MakesALeftoverFolderPrivateAgain) {
    TempDir dir;
    TempFolderOverride tmp(dir.path());
    const fs::path leftover = dir / work_dir_name();
    fs::create_directories(leftover / ".launcher-update");
    write_file(leftover / ".launcher-update" / "x.part", "partial");
    ::chmod(leftover.c_str(), 0755);

    const auto work = make_work_dir();
    ASSERT_TRUE(work.has_value()) << work.error().text;
    EXPECT_EQ(*work, leftover);
    EXPECT_TRUE(fs::is_empty(*work));
    EXPECT_EQ(mode_of(*work) & 07777, 0700u);
}

// Every link or folder of another user at the work folder's name is refused with its quoted
// path and what is wrong with it, and neither it nor what it points at changes.
TEST(MakeWorkDir, RefusesALinkOrAFolderOfAnotherUserAtItsName) {
    TempDir dir;
    TempFolderOverride tmp(dir.path());
    const fs::path name = dir / work_dir_name();
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    write_file(elsewhere / "keep", "precious");

    struct Case {
        std::string what;
        std::function<void()> make;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, name); },
         "is a symbolic link"},
        // mkdir must not create the target of a dangling link.
        {"a dangling link", [&] { fs::create_symlink(dir / "target", name); },
         "is a symbolic link"},
    };
    // Only root can chown to another user id, so the folder case is added only when running as
    // root.
    const bool root = ::geteuid() == 0;
    if (root) {
        cases.push_back({"a folder of another user",
                         [&] {
                             fs::create_directory(name);
                             write_file(name / "theirs", "data");
                             ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
                         },
                         "belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        struct stat before {};
        // Inode, mode and owner are compared before and after the call, so replacing the entry, a
        // chmod or a chown of it would all show up.
        ASSERT_EQ(::lstat(name.c_str(), &before), 0);
        const auto work = make_work_dir();
        ASSERT_FALSE(work.has_value());
        EXPECT_EQ(work.error().text, quoted(name.native()) + " " + c.reason);
        struct stat after {};
        ASSERT_EQ(::lstat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(read_file(elsewhere / "keep"), "precious");
        EXPECT_EQ(mode_of(elsewhere) & 07777, 0755u);
        // The dangling link's target must still not exist afterwards.
        EXPECT_FALSE(fs::exists(dir / "target"));
        // symlink_status does not follow a link, so only the real folder case reads its own file
        // here.
        if (fs::is_directory(fs::symlink_status(name))) {
            EXPECT_EQ(read_file(name / "theirs"), "data");
        }
        // remove_all removes a link itself and not what it points at, so the next case starts with
        // the name free and elsewhere intact.
        fs::remove_all(name);
    }
    // The skip comes after the loop, so the link cases have already run before the test is marked
    // skipped.
    if (!root) {
        GTEST_SKIP() << "a folder of another user at the work folder's name needs root to make";
    }
}

// The link at the output name is replaced by a regular file with the staged content, while the
// file the link pointed at keeps its old bytes.
TEST(CopyToOut, ReplacesALinkWithoutTouchingItsTarget) {
    TempDir dir;
    const fs::path staged = dir / "staged";
    write_file(staged, "new launcher");
    const fs::path target = dir / "target";
    write_file(target, "someone else's file");
    const fs::path link = dir / "link.exe";
    fs::create_symlink(target, link);
    ASSERT_TRUE(copy_to_out(staged, link).has_value());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link), "new launcher");
    EXPECT_EQ(read_file(target), "someone else's file");
}

}  // namespace
}  // namespace vorbek::setup
