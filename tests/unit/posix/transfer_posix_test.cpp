// The object transfer into a file whose writes fail for want of space: the device that is
// always full, which only POSIX has.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "content_fixture.hpp"
#include "http_script.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

TEST(TransferObjectFinal, APartialFileThatCannotBeWrittenIsWriteFailedAtOnce) {
    const std::string content = test::make_content(5000, 11);
    test::TestHttpServer server;
    server.script("/objects/ab/object", {test::reply(200, content)});
    test::TempDir dir;
    const std::filesystem::path part = dir / "object.part";
    std::filesystem::create_symlink("/dev/full", part);
    CancelFlag cancel{0};
    std::uint64_t offset = 0;

    const auto result =
        transfer_object(server.url("/objects/ab/object"), part, offset, content.size(),
                        "launcher.exe", cancel, [](const DownloadProgress&) {});

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_string(result.error()),
              to_string(DownloadError::write_failed(platform::os_error_text(ENOSPC))));
    EXPECT_EQ(test::ranges_seen(server), std::vector<std::string>{std::string(test::NO_RANGE)});
}

}  // namespace
}  // namespace vorbek
