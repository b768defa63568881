// Servers that try to exhaust the client: oversized heads, endless redirects, compressed
// bombs, answers that never come. Each must end in an error within bounded bytes and time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "download_server.hpp"
#include "http.hpp"
#include "test_http_server.hpp"
#include "vorbek/download.hpp"

namespace vorbek {
namespace {

using test::Answer;
using test::TestHttpServer;

// A response that counts the body bytes its reader hands out.
class CountingResponse final : public http::Response {
  public:
    // Drives the HTTP layer and the document fetch against a scripted test server that misbehaves,
    // and checks that each failure ends as an error within set bounds of bytes or time.
    // CountingResponse wraps a real response and forwards every call to it. It also tallies the
    // bytes its successful reads return and the largest single read, so a test can see how much a
    // reader pulled. The bomb test reads through that wrapper. The other tests time fetch_document
    // and http::get from outside with a steady clock, or count the requests the server saw.
    explicit CountingResponse(http::Response& inner) : inner_(inner) {}
    int status() const override { return inner_.status(); }
    std::optional<std::string> header(std::string_view name) const override {
        return inner_.header(name);
    }
    std::expected<std::size_t, http::Error> read(std::span<std::uint8_t> buffer) override {
        auto count = inner_.read(buffer);
        if (count) {
            // Only successful reads are counted, and an error is passed through untouched.
            delivered += *count;
            largest_read = std::max(largest_read, *count);
        }
        return count;
    }

    std::uint64_t delivered = 0;
    std::size_t largest_read = 0;

  private:
    http::Response& inner_;
};

TEST(HostileServer, CompressedBombStopsAtTheDocumentLimit) {
    TestHttpServer server;
    Answer bomb;
    // 256 MiB of zero bytes, which gzip shrinks to a small body, so the limit has to hold on the
    // decoded bytes the reader hands out.
    bomb.body = std::string(std::size_t{256} << 20, '\0');
    bomb.gzip = true;
    server.script("/manifest.json", {bomb});

    auto response = http::get(http::Request{server.url("/manifest.json"), {}, std::nullopt});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    CountingResponse counting(**response);
    EXPECT_EQ(read_document(counting),
              std::unexpected(ManifestError::invalid("document is too large")));
    // Exactly one byte past MAX_DOCUMENT_BYTES is pulled: that byte is what shows the document is
    // too large, and nothing beyond it is read.
    EXPECT_EQ(counting.delivered, MAX_DOCUMENT_BYTES + 1);
    // Reads stay within 64 KiB each even though the decoded body is 256 MiB.
    EXPECT_LE(counting.largest_read, 65536u);

    // The same limit holds when fetch_document performs the request itself.
    EXPECT_EQ(fetch_document(server.url("/manifest.json")),
              std::unexpected(ManifestError::invalid("document is too large")));
}

TEST(HostileServer, OversizedResponseHeadFails) {
    TestHttpServer server;
    Answer one_huge;
    // 66 KiB in a single header line is enough on its own to pass the 65536-byte head limit.
    one_huge.headers = {{"x-filler", std::string(66 * 1024, 'h')}};
    Answer many;
    // 700 headers with 12-byte names and 90-byte values carry at least 71,400 bytes, which is past
    // the limit even though each line is small.
    for (int i = 0; i < 700; ++i) {
        many.headers.emplace_back(fmt::format("x-filler-{:03}", i), std::string(90, 'm'));
    }
    Answer redirect_huge;  // the limit holds on every hop of a redirect chain
    redirect_huge.status = 302;
    redirect_huge.headers = {{"location", "/fine"}, {"x-filler", std::string(70 * 1024, 'r')}};
    Answer large_but_fine;
    // 60 KiB still fits under 65536, so a large head that stays under the limit is not refused.
    large_but_fine.headers = {{"x-filler", std::string(60 * 1024, 'f')}};
    large_but_fine.body = "fine";
    server.script("/one-huge", {one_huge});
    server.script("/many", {many});
    server.script("/redirect-huge", {redirect_huge});
    server.script("/fine", {large_but_fine});

    for (const char* path : {"/one-huge", "/many", "/redirect-huge"}) {
        const auto response = http::get(http::Request{server.url(path), {}, std::nullopt});
        ASSERT_FALSE(response.has_value()) << path;
        // http::get reports the head limit by its size, while fetch_document below turns the same
        // failure into a Network error.
        EXPECT_EQ(response.error().text, "the response head is larger than 65536 bytes") << path;
        const auto document = fetch_document(server.url(path));
        ASSERT_FALSE(document.has_value()) << path;
        EXPECT_EQ(document.error().kind, ManifestError::Kind::Network) << path;
    }
    EXPECT_EQ(fetch_document(server.url("/fine")), "fine");
}

TEST(HostileServer, RedirectsEndAfterTen) {
    TestHttpServer server;
    // /hop/N redirects to /hop/N+1 until /hop/10, which answers.
    for (int i = 0; i < 10; ++i) {
        Answer hop;
        hop.status = i % 2 == 0 ? 302 : 301;
        hop.headers = {{"location", fmt::format("/hop/{}", i + 1)}};
        server.script(fmt::format("/hop/{}", i), {hop});
    }
    Answer last;
    last.body = "arrived";
    server.script("/hop/10", {last});
    Answer loop;
    loop.status = 307;
    loop.headers = {{"location", "/loop"}};
    server.script("/loop", {loop});

    // The ten redirects from /hop/0 through /hop/9 are all followed, and their statuses alternate
    // between 302 and 301.
    EXPECT_EQ(fetch_document(server.url("/hop/0")), "arrived");  // ten redirects
    const auto eleven = fetch_document(server.url("/loop"));
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().kind, ManifestError::Kind::Network);
    const auto requests = server.requests();
    // The self-redirecting /loop is requested 11 times: the first request plus ten followed
    // redirects, after which the next Location is refused.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.target == "/loop"; }),
              11);
    // One more hop in front of the chain is one too many.
    Answer extra;
    extra.status = 302;
    extra.headers = {{"location", "/hop/0"}};
    server.script("/extra", {extra});
    // /extra puts an eleventh redirect in front of /hop/0, so this fetch fails where /hop/0 alone
    // succeeded.
    EXPECT_FALSE(fetch_document(server.url("/extra")).has_value());
}

Answer silent_answer() {
    Answer silent;
    // The head is held back for 120 s, far past every limit tested here, so only the client's own
    // limits can end the wait.
    silent.head_delay = std::chrono::seconds(120);
    return silent;
}

TEST(HostileServer, ASilentServerEndsADocumentFetchAfterItsLimit) {
    TestHttpServer server;
    server.script("/silent", {silent_answer()});
    const auto start = std::chrono::steady_clock::now();
    const auto document = fetch_document(server.url("/silent"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().kind, ManifestError::Kind::Network);
    // fetch_document gives up between 19 and 29 s, sooner than the 30 s head limit that http::get
    // shows below.
    EXPECT_GE(elapsed, std::chrono::seconds(19));
    EXPECT_LT(elapsed, std::chrono::seconds(29));
}

TEST(HostileServer, ASilentServerEndsAnyRequestAfterTheHeadLimit) {
    TestHttpServer server;
    server.script("/silent", {silent_answer()});
    const auto start = std::chrono::steady_clock::now();
    const auto response = http::get(http::Request{server.url("/silent"), {}, std::nullopt});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value());
    // The error text names the 30 s limit, and the elapsed time is bracketed between 29 and 60 s.
    EXPECT_NE(response.error().text.find("30 s"), std::string::npos) << response.error().text;
    EXPECT_GE(elapsed, std::chrono::seconds(29));
    EXPECT_LT(elapsed, std::chrono::seconds(60));
}

// An https URL to a plain HTTP server that never answers the TLS handshake: the handshake
// belongs to connecting, so the 15 s connect limit ends it.
TEST(HostileServer, AStalledTlsHandshakeEndsAfterTheConnectLimit) {
    TestHttpServer server;
    const auto start = std::chrono::steady_clock::now();
    const auto response = http::get(http::Request{
        fmt::format("https://127.0.0.1:{}/manifest.json", server.port()), {}, std::nullopt});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().text.empty());
    // The window from 14 to 29 s brackets the 15 s connect limit and stays under the 30 s head
    // limit.
    EXPECT_GE(elapsed, std::chrono::seconds(14));
    EXPECT_LT(elapsed, std::chrono::seconds(29));
}

}  // namespace
}  // namespace vorbek
