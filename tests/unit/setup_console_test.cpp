// The progress lines and the console's streams.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_output.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {
namespace {

using test::CapturedOutput;

struct ProgressCase {
    std::uint64_t last;
    std::uint64_t done;
    std::uint64_t total;
    std::string printed;  // the line, or empty
    std::uint64_t last_after;
};

TEST(PrintDownloadProgress, PrintsOnlyWhenAStepIsReached) {
    constexpr std::uint64_t big = std::uint64_t{1} << 62;
    const std::vector<ProgressCase> cases = {
        {0, 0, 1000, "", 0},
        {0, 99, 1000, "", 0},
        {0, 100, 1000, "Downloading the launcher... 10%\n", 10},
        {0, 150, 1000, "Downloading the launcher... 15%\n", 15},
        {15, 240, 1000, "", 15},
        {15, 250, 1000, "Downloading the launcher... 25%\n", 25},
        {95, 999, 1000, "", 95},
        // 100 is printed on every call that reaches it.
        {95, 1000, 1000, "Downloading the launcher... 100%\n", 100},
        {100, 1000, 1000, "Downloading the launcher... 100%\n", 100},
        // More bytes than announced are shown as 100 once 10 points above the last value.
        {50, 1500, 1000, "Downloading the launcher... 100%\n", 100},
        {95, 1040, 1000, "", 95},
        // A restart from the beginning stays quiet until it passes the last value.
        {60, 100, 1000, "", 60},
        {60, 700, 1000, "Downloading the launcher... 70%\n", 70},
        // A resumed transfer that starts high prints at once.
        {0, 730, 1000, "Downloading the launcher... 73%\n", 73},
        {0, 5, 0, "", 0},
        {40, 0, 0, "", 40},
        // done x 100 saturates instead of wrapping: 2^62 x 100 / 2^62 is taken as 3.
        {0, big, big, "", 0},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.last << " " << c.done << "/" << c.total);
        std::uint64_t last = c.last;
        std::string out;
        {
            CapturedOutput capture(platform::StandardStream::Output);
            print_download_progress(last, DownloadProgress{c.done, c.total, false});
            out = capture.text();
        }
        EXPECT_EQ(out, c.printed);
        EXPECT_EQ(last, c.last_after);
    }
}

TEST(PrintDownloadProgress, ASequenceOfChunksPrintsEveryTenPoints) {
    std::uint64_t last = 0;
    CapturedOutput capture(platform::StandardStream::Output);
    for (std::uint64_t done = 0; done <= 1000; done += 7) {
        print_download_progress(last, DownloadProgress{done, 1000, false});
    }
    print_download_progress(last, DownloadProgress{1000, 1000, false});
    EXPECT_EQ(capture.text(),
              "Downloading the launcher... 10%\nDownloading the launcher... 20%\n"
              "Downloading the launcher... 30%\nDownloading the launcher... 40%\n"
              "Downloading the launcher... 50%\nDownloading the launcher... 60%\n"
              "Downloading the launcher... 70%\nDownloading the launcher... 80%\n"
              "Downloading the launcher... 90%\nDownloading the launcher... 100%\n");
}

TEST(Console, LinesGoToTheirStreamsUnchanged) {
    CapturedOutput out(platform::StandardStream::Output);
    CapturedOutput err(platform::StandardStream::Error);
    say("Launcher 1.2 \xC3\xA9 is ready");
    say("");
    print_error_line("The download server does not offer a launcher.");
    print_error_line("");
    EXPECT_EQ(out.text(), "Launcher 1.2 \xC3\xA9 is ready\n\n");
    EXPECT_EQ(err.text(),
              "vorbek-setup: The download server does not offer a launcher.\nvorbek-setup: \n");
}

TEST(Console, AClosedReaderDoesNotEndTheProcess) {
    platform::prepare_standard_streams();  // without it, SIGPIPE would end a POSIX process
    test::OutputToClosedPipe closed;
    say("nobody reads this");
    say("nor this");
}

}  // namespace
}  // namespace vorbek::setup
