// The console's standard streams where descriptors are numbered: a missing standard
// descriptor is filled so that no file opened later takes its number.
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_dir.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {
namespace {

TEST(Console, AMissingStandardOutputIsFilledSoNoFileTakesItsNumber) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "launcher.exe";
    const int saved = ::dup(STDOUT_FILENO);
    ::close(STDOUT_FILENO);
    platform::prepare_standard_streams();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    say("must not land in the file");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_NE(fd, STDOUT_FILENO);
    ::close(fd);
    EXPECT_EQ(test::read_file(file), "");
}

}  // namespace
}  // namespace vorbek::setup
