// The display texts of the manifest error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

TEST(ManifestError, DisplayTexts) {
    struct Case {
        ManifestError error;
        std::string_view text;
    };
    const Case cases[] = {
        {ManifestError::network("timed out"), "could not reach the download server: timed out"},
        {ManifestError::bad_signature(), "the update information is not signed correctly"},
        {ManifestError::unreadable("expected value at line 1 column 1"),
         "the update information could not be read: expected value at line 1 column 1"},
        {ManifestError::needs_newer_launcher(), "the update information needs a newer launcher"},
        {ManifestError::invalid("document is too large"),
         "the update information is invalid: document is too large"},
        // A payload that itself holds a quoted value keeps its quotes and escapes.
        {ManifestError::invalid("version \"1/2\\t\""),
         "the update information is invalid: version \"1/2\\t\""},
        // Payloads are inserted whole: no shortening, no normalising of white space.
        {ManifestError::network("a\nb  c"), "could not reach the download server: a\nb  c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(ManifestError, DisplayAppendsToTheSink) {
    std::string sink = "prefix: ";
    fmt_manifest_error(ManifestError::bad_signature(), sink);
    EXPECT_EQ(sink, "prefix: the update information is not signed correctly");
}

}  // namespace
}  // namespace vorbek
