#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vorbek/download.hpp"

namespace vorbek {
namespace {

const std::string DIGEST = "ab" + std::string(62, '3');

TEST(ObjectUrl, FolderIsFirstTwoDigitsAndCompressedObjectsEndInXz) {
    const ContentFile plain{"launcher.exe", 5000, DIGEST, std::nullopt};
    const ContentFile packed{"launcher.exe", 5000, DIGEST, 1200};
    EXPECT_EQ(object_url("https://h.example/dl", plain),
              "https://h.example/dl/objects/ab/" + DIGEST);
    EXPECT_EQ(object_url("https://h.example/dl", packed),
              "https://h.example/dl/objects/ab/" + DIGEST + ".xz");
    // An empty base URL (all slashes removed) still gives the server-relative path.
    EXPECT_EQ(object_url("", plain), "/objects/ab/" + DIGEST);
}

TEST(ContentRangeStart, Table) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> start;
    };
    const Case cases[] = {
        {"bytes 1000-1999/5000", 1000},
        {"bytes 1000", 1000},
        {"bytes +1000-1999/5000", 1000},
        {"bytes 0-4999/5000", 0},
        {"bytes 1000/5000", 1000},
        {"bytes 007-9/10", 7},
        {"bytes 18446744073709551615-", UINT64_MAX},
        {"bytes 18446744073709551616-", std::nullopt},
        {"bytes 99999999999999999999999-", std::nullopt},
        {"bytes */5000", std::nullopt},
        {"Bytes 1000-1999/5000", std::nullopt},
        {"bytes  1000-1999/5000", std::nullopt},
        {"bytes\t1000-1999/5000", std::nullopt},
        {"bytes=1000-1999/5000", std::nullopt},
        {"bytes ", std::nullopt},
        {"bytes -1999/5000", std::nullopt},
        {"bytes ++1000-1999", std::nullopt},
        {"bytes -1000-1999", std::nullopt},
        {"bytes 1000 -1999/5000", std::nullopt},
        {"bytes 1a00-1999/5000", std::nullopt},
        {"bytes", std::nullopt},
        {"", std::nullopt},
        // A tab is allowed in the value; it still cannot stand in the number.
        {"bytes 1000-1999/5000\t", 1000},
        {"bytes 10\t00-1999/5000", std::nullopt},
        // Control bytes and non-ASCII anywhere make the whole value unusable.
        {"bytes 1000-1999/5000\r", std::nullopt},
        {std::string("bytes 1000-1999/5000\0", 21), std::nullopt},
        {"bytes 1000-1999/5000\x7f", std::nullopt},
        {"bytes 1000-1999/5000\xc3\xa9", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(content_range_start(c.value), c.start) << '"' << c.value << '"';
    }
}

}  // namespace
}  // namespace vorbek
