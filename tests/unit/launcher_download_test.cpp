// The launcher download against the scriptable test server: transfer, verification, reuse,
// resume and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "http_script.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::make_content;
using test::NO_RANGE;
using test::ranges_seen;
using test::read_file;
using test::reply;
using test::same_bytes;
using test::TempDir;
using test::TestHttpServer;
using test::write_file;

constexpr std::string_view VERSION = "1.2.3.4";
constexpr std::string_view STAGED = "VORBEK-1.2.3.4.exe";

// A work folder, a server and the launcher entry of some content, raw or XZ-compressed.
class LauncherDownload : public ::testing::Test {
  protected:
    TempDir dir;
    TestHttpServer server;
    const fs::path work = dir / "work";
    const fs::path staging = work / STAGING_FOLDER;
    // Barely compressible, so that the XZ object also takes several chunks.
    const std::string content = make_content(200000, 21, false);
    const std::string digest = sha256_hex(content);
    CancelFlag cancel{0};
    std::vector<DownloadProgress> reports;

    LauncherRelease entry(std::optional<std::uint64_t> xz = std::nullopt) const {
        return LauncherRelease{std::string(VERSION),
                               ContentFile{"vorbek-launcher.exe", content.size(), digest, xz}};
    }
    std::string object_path(bool xz) const {
        return fmt::format("/objects/{}/{}{}", digest.substr(0, 2), digest, xz ? ".xz" : "");
    }
    fs::path part(bool xz = false) const {
        return staging / fmt::format("{}{}.part", digest, xz ? ".xz" : "");
    }
    // The object as the server stores it, and the entry that names it.
    std::pair<std::string, LauncherRelease> object(bool xz) const {
        if (!xz) {
            return {content, entry()};
        }
        const TempDir packer;
        std::string packed = test::xz_compress(packer, content, "-0");
        return {packed, entry(packed.size())};
    }
    fs::path staged() const { return staging / STAGED; }
    fs::path copy() const { return staging / fmt::format("{}.tmp", STAGED); }

    std::expected<PendingUpdate, DownloadError> download(const LauncherRelease& release) {
        return download_launcher(server.url(), work, release, cancel,
                                 [this](const DownloadProgress& p) { reports.push_back(p); });
    }

    PendingUpdate record() const {
        return PendingUpdate{std::string(VERSION), digest, content.size(), std::string(STAGED)};
    }

    // A successful download: the record, the staged launcher, pending.json, and no partial
    // file or copy in progress left.
    void expect_staged(const std::expected<PendingUpdate, DownloadError>& result) const {
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_EQ(*result, record());
        EXPECT_TRUE(same_bytes(read_file(staged()), content));
        EXPECT_EQ(read_file(staging / "pending.json"), serialize_pending_update(record()));
        EXPECT_FALSE(fs::exists(part(false)));
        EXPECT_FALSE(fs::exists(part(true)));
        EXPECT_FALSE(fs::exists(copy()));
    }
};

TEST_F(LauncherDownload, RawAndCompressedObjects) {
    for (const bool xz : {false, true}) {
        SCOPED_TRACE(xz ? "compressed" : "raw");
        const auto [object, release] = this->object(xz);
        fs::remove_all(work);
        reports.clear();
        server.script(object_path(xz), {reply(200, object)});
        const std::size_t before = server.requests().size();

        expect_staged(download(release));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().target, object_path(xz));
        EXPECT_FALSE(requests.back().headers.contains("range"));
        // The total is the length of the object as it travels.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front().done, 0u);
        EXPECT_EQ(reports.back().done, object.size());
        for (const DownloadProgress& p : reports) {
            EXPECT_EQ(p.total, object.size());
            EXPECT_FALSE(p.restarted);
        }
    }
}

// A call stopped during the transfer leaves the partial file under the content's digest; the
// next call resumes it with a range request.
TEST_F(LauncherDownload, NextCallResumesAStoppedTransfer) {
    for (const bool xz : {false, true}) {
        SCOPED_TRACE(xz ? "compressed" : "raw");
        const auto [object, release] = this->object(xz);
        fs::remove_all(work);
        server.script(object_path(xz), {reply(200, object)});
        std::size_t requests = server.requests().size();

        // Stopped after the first chunk.
        CancelFlag stop{0};
        const auto stopped = download_launcher(server.url(), work, release, stop,
                                               [&stop, &object](const DownloadProgress& p) {
                                                   EXPECT_EQ(p.total, object.size());
                                                   if (p.done > 0) {
                                                       stop.store(1);
                                                   }
                                               });
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error(), DownloadError::cancelled());
        const std::uint64_t kept = fs::file_size(part(xz));
        ASSERT_GT(kept, 0u);
        ASSERT_LT(kept, object.size());
        EXPECT_TRUE(same_bytes(read_file(part(xz)), std::string_view(object).substr(0, kept)));

        server.script(object_path(xz),
                      {reply(206, object.substr(kept),
                             {{"content-range", fmt::format("bytes {}-{}/{}", kept,
                                                            object.size() - 1, object.size())}})});
        requests = server.requests().size();
        expect_staged(download(release));
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), requests + 1);
        EXPECT_EQ(seen[requests].headers.at("range"), fmt::format("bytes={}-", kept));
    }
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// A staged launcher that verifies is used without a request; anything else is downloaded
// again and replaced.
TEST_F(LauncherDownload, ReusesAStagedLauncherThatVerifies) {
    struct Case {
        std::string name;
        std::string staged;
        std::size_t requests;
    };
    const Case cases[] = {
        {"verifies", content, 0},
        {"one byte changed", flipped(content, 77777), 1},
        {"one byte short", content.substr(1), 1},
    };
    server.script(object_path(false), {reply(200, content)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(staging);
        write_file(staged(), c.staged);
        write_file(staging / "pending.json", "older record");
        reports.clear();
        const std::size_t before = server.requests().size();
        expect_staged(download(entry()));
        EXPECT_EQ(server.requests().size() - before, c.requests);
        EXPECT_EQ(reports.empty(), c.requests == 0);
    }

    // Reused, but the record cannot be written: that error is the result.
    fs::remove_all(work);
    fs::create_directories(staging / "pending.json" / "inside");
    write_file(staged(), content);
    const auto result = download(entry());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              DownloadError::write_failed(platform::os_error_text(test::os_error::IS_A_FOLDER)));
}

// A partial file of the object's length is verified at once; when it fails, it is deleted
// and the object is fetched from the beginning on the second pass.
TEST_F(LauncherDownload, CompletePartialFileFromAnEarlierRun) {
    struct Case {
        std::string name;
        std::string partial;
        std::optional<std::string> served;  // nothing: the server is never asked
        std::optional<DownloadError> error;
        std::size_t requests;
    };
    const std::string wrong = flipped(content, 123);
    const Case cases[] = {
        {"right content", content, std::nullopt, std::nullopt, 0},
        {"wrong content", wrong, content, std::nullopt, 1},
        {"wrong content twice", wrong, wrong, DownloadError::damaged(), 1},
        {"one byte longer than the object", content + "x", content, std::nullopt, 1},
        // Deleted when the pass starts, so both passes have a download to verify.
        {"one byte longer, then wrong content", content + "x", wrong, DownloadError::damaged(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(staging);
        write_file(part(), c.partial);
        server.script(object_path(false), {reply(200, c.served.value_or("never served"))});
        const std::size_t before = server.requests().size();
        reports.clear();
        const auto result = download(entry());
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            for (const fs::path& gone : {part(), copy(), staged(), staging / "pending.json"}) {
                EXPECT_FALSE(fs::exists(gone)) << gone;
            }
        } else {
            expect_staged(result);
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, c.requests);
        if (c.served) {
            // Never resumed: the whole object from byte 0.
            EXPECT_FALSE(requests.back().headers.contains("range"));
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.front().done, 0u);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
}

// When both passes fetch an object that fails the verified copy, the second failure is the
// result; each pass asks for the whole object.
TEST_F(LauncherDownload, SecondVerificationFailureIsTheResult) {
    const TempDir packer;
    const std::string longer = test::xz_compress(packer, content + "!", "-0");
    struct Case {
        std::string name;
        std::string served;
        DownloadError error;
    };
    const Case cases[] = {
        {"not an XZ stream", std::string(longer.size(), 'g'),
         DownloadError::unpack_failed("vorbek-launcher.exe: invalid XZ magic bytes")},
        {"unpacks to one byte more", longer,
         DownloadError::wrong_size(content.size(), content.size() + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        server.script(object_path(true), {reply(200, c.served)});
        const std::size_t before = server.requests().size();
        const auto result = download(entry(longer.size()));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(server.requests().size() - before, 2u);
        EXPECT_EQ(ranges_seen(server),
                  std::vector<std::string>(server.requests().size(), std::string(NO_RANGE)));
        for (const fs::path& gone : {part(true), copy(), staged()}) {
            EXPECT_FALSE(fs::exists(gone)) << gone;
        }
    }
}

// A transfer that completes but leaves another length (here a second writer appends while
// the last chunk is reported) is deleted and fetched again; twice is WrongSize.
TEST_F(LauncherDownload, CompletedTransferOfAnotherLengthTwice) {
    server.script(object_path(false), {reply(200, content)});
    const auto result =
        download_launcher(server.url(), work, entry(), cancel, [this](const DownloadProgress& p) {
            if (p.done == p.total) {
                std::ofstream(part(), std::ios::app) << "!";
            }
        });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError::wrong_size(content.size(), content.size() + 1));
    EXPECT_EQ(ranges_seen(server), std::vector<std::string>(2, std::string(NO_RANGE)));
    EXPECT_FALSE(fs::exists(part()));
}

// Cancelled while the complete partial file is being verified: the copy in progress goes,
// the partial file stays, and the next call verifies it without a request.
TEST_F(LauncherDownload, CancelDuringTheVerification) {
    fs::create_directories(staging);
    write_file(part(), content);
    cancel.store(1);
    const auto stopped = download(entry());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), DownloadError::cancelled());
    EXPECT_TRUE(same_bytes(read_file(part()), content));
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_FALSE(fs::exists(staged()));

    cancel.store(0);
    expect_staged(download(entry()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(LauncherDownload, FailuresBeforeAndAfterTheTransfer) {
    // The staging folder's name is taken by a file.
    fs::create_directories(work);
    write_file(staging, "not a folder");
    auto result = download(entry());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              DownloadError::write_failed(platform::os_error_text(test::os_error::NOT_A_FOLDER)));

    // The entry fails its check: nothing is touched or asked.
    fs::remove_all(work);
    LauncherRelease bad = entry();
    bad.version = "1.2.3";
    result = download(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DownloadError::Kind::InvalidUpdateInfo);
    EXPECT_TRUE(to_string(result.error())
                    .starts_with("the update information is invalid: the update information is "
                                 "invalid: "))
        << to_string(result.error());
    EXPECT_FALSE(fs::exists(work));

    // A failed transfer is not repeated by a second pass.
    server.script(object_path(false), {reply(404, "")});
    result = download(entry());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError::newer_version_published());
    EXPECT_EQ(server.requests().size(), 1u);

    // The verified copy cannot take the staged launcher's name: the copy stays, the partial
    // file goes.
    fs::remove_all(work);
    fs::create_directories(staged() / "inside");
    server.script(object_path(false), {reply(200, content)});
    result = download(entry());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              DownloadError::write_failed(platform::os_error_text(test::os_error::IS_A_FOLDER)));
    EXPECT_TRUE(same_bytes(read_file(copy()), content));
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(staging / "pending.json"));
    EXPECT_EQ(server.requests().size(), 2u);
}

// An empty launcher needs no request: its partial file is an empty file, verified like any
// other.
TEST_F(LauncherDownload, EmptyObject) {
    LauncherRelease empty = entry();
    empty.content_file.size = 0;
    empty.content_file.sha256 = sha256_hex("");
    const auto result = download(empty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result->size, 0u);
    EXPECT_EQ(read_file(staged()), "");
    EXPECT_FALSE(fs::exists(part()));

    // The digest of other content: the empty file fails the check on both passes.
    fs::remove_all(work);
    empty.content_file.sha256 = digest;
    const auto damaged = download(empty);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error(), DownloadError::damaged());
    EXPECT_FALSE(fs::exists(staged()));

    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace vorbek
