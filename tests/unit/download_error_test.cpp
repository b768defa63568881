// The display texts of the download error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

// Each error's text is checked through both to_string and fmt formatting, which must agree.
// wrong_size takes the expected count first and the actual count second, but prints the actual
// count first. UINT64_MAX is printed in full.
TEST(DownloadError, DisplayTexts) {
    struct Case {
        DownloadError error;
        std::string_view text;
    };
    const Case cases[] = {
        {DownloadError::cancelled(), "cancelled"},
        {DownloadError::interrupted("connection reset"),
         "the download was interrupted (connection reset); try again to continue where it "
         "stopped"},
        {DownloadError::interrupted(""),
         "the download was interrupted (); try again to continue where it stopped"},
        {DownloadError::newer_version_published(),
         "a newer version was published during the download; checking again"},
        {DownloadError::damaged(),
         "the download is damaged (it does not match the published checksum); try again"},
        // actual first, the manifest's expected count last
        {DownloadError::wrong_size(1000, 999),
         "the download has the wrong size (999 bytes, expected 1000); try again"},
        {DownloadError::wrong_size(UINT64_MAX, 0),
         "the download has the wrong size (0 bytes, expected 18446744073709551615); try again"},
        {DownloadError::unpack_failed("VORBEK.exe: invalid XZ magic bytes"),
         "the download could not be unpacked: VORBEK.exe: invalid XZ magic bytes"},
        {DownloadError::write_failed("No space left on device (os error 28)"),
         "could not write to the game folder: No space left on device (os error 28)"},
        // The carried manifest error already begins with the same phrase.
        {DownloadError::invalid_update_info("the update information is invalid: version \"x\""),
         "the update information is invalid: the update information is invalid: version \"x\""},
        // Carried texts are inserted whole: braces, line breaks and runs of spaces stay.
        {DownloadError::interrupted("{} a\nb  c"),
         "the download was interrupted ({} a\nb  c); try again to continue where it stopped"},
    };
    for (const auto& c : cases) {
        // Both routes must give the same text.
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

// fmt_download_error appends to the given string and keeps its prefix. wrong_size(2, 3) means 2
// bytes were expected and 3 arrived.
TEST(DownloadError, DisplayAppendsToTheSink) {
    std::string sink = "The launcher could not be downloaded: ";
    fmt_download_error(DownloadError::wrong_size(2, 3), sink);
    EXPECT_EQ(sink,
              "The launcher could not be downloaded: the download has the wrong size (3 bytes, "
              "expected 2); try again");
}

// write_error_from_io wraps the platform's text for the OS error code in write_failed, so the
// display reads the same as a hand-built write_failed. A write that makes no progress maps to the
// fixed text "failed to write whole buffer".
TEST(DownloadError, WriteErrorFromIoCarriesTheDisplayText) {
    const DownloadError error = write_error_from_io(platform::io_error(5));
    const std::string text = platform::os_error_text(5);
    EXPECT_EQ(error, DownloadError::write_failed(text));
    EXPECT_EQ(to_string(error), "could not write to the game folder: " + text);
    EXPECT_EQ(write_error_from_io(platform::io_error_write_zero()),
              DownloadError::write_failed("failed to write whole buffer"));
}

}  // namespace
}  // namespace vorbek
