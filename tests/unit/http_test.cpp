// The HTTP layer against the scriptable test server: answers and their heads, the pulled
// body, connection reuse and transport failures.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http.hpp"
#include "test_http_server.hpp"

namespace vorbek::http {
namespace {

using test::Answer;
using test::TestHttpServer;

// Exercises http::get and the Response it returns against the scriptable TestHttpServer.
// answer_with builds a scripted answer, and pattern makes bodies whose bytes depend on their
// position. read_all pulls a body to its end in reads of a chosen size, as any caller of
// Response::read would. The tests cover status, headers and body for plain, partial, compressed
// and length-less answers, and the request the server received. They also cover connection reuse
// and pooling, redirects, body and request failures, and a time limit that has to reach into the
// body.
Answer answer_with(int status, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// Reads the whole body in reads of `chunk` bytes, checking that none returns more.
std::expected<std::string, Error> read_all(Response& response, std::size_t chunk = 65536) {
    std::string body;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        // A read returns a byte count, 0 at the end of the body, or an error that ends the loop at
        // once.
        auto count = response.read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        EXPECT_LE(*count, chunk);
        if (*count == 0) {
            return body;
        }
        body.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The sequence repeats only every 131072 bytes, because i >> 9 steps once per 512 bytes
        // and i * 131 cycles every 256. A dropped, repeated or misplaced block therefore changes
        // the body.
        text[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    return text;
}

TEST(HttpGet, DeliversStatusHeadersAndBody) {
    TestHttpServer server;
    // 300000 patterned bytes that the server compresses; the reader has to hand back the decoded
    // bytes.
    Answer gzipped = answer_with(200, pattern(300000));
    gzipped.gzip = true;
    Answer unannounced = answer_with(200, pattern(70000));
    // The body is sent without an announced length, so the reader has to find where it ends
    // another way.
    unannounced.no_length = true;
    struct Case {
        std::string path;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"/plain", answer_with(200, "hello", {{"X-Thing", "one"}, {"x-thing", "two"}})},
        {"/partial", answer_with(206, pattern(5000), {{"Content-Range", "bytes 1000-5999/6000"}})},
        {"/missing", answer_with(404, "<html>gone</html>")},
        {"/failing", answer_with(503, "")},
        {"/large", answer_with(200, pattern(3 * 1024 * 1024 + 17))},
        {"/gzipped", gzipped},
        {"/unannounced", unannounced},
    };
    for (const Case& c : cases) {
        server.script(c.path, {c.answer});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = get(Request{server.url(c.path), {}, std::nullopt});
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ((*response)->status(), c.answer.status);
        for (const auto& [name, value] : c.answer.headers) {
            // Names without regard to case; the first of equal names wins.
            std::string upper = name;
            for (char& ch : upper) {
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            // Every spelling maps to the first header's value. For /plain, both X-Thing and
            // x-thing give one because the first of equal names wins, and each other case has a
            // single header.
            EXPECT_EQ((*response)->header(upper), c.answer.headers.front().second);
        }
        EXPECT_EQ((*response)->header("x-absent"), std::nullopt);
        // 4099 is an odd read size, so reads never line up with a power-of-two block of the body.
        const auto body = read_all(**response, 4099);
        ASSERT_TRUE(body.has_value()) << body.error().text;
        // EXPECT_TRUE rather than EXPECT_EQ keeps megabyte bodies out of the failure message,
        // which reports only the size.
        EXPECT_TRUE(*body == c.answer.body) << body->size() << " bytes";
        // The end stays the end.
        std::uint8_t byte;
        // Reading again after the end keeps returning 0 rather than an error.
        EXPECT_EQ((*response)->read(std::span(&byte, 1)), 0u);
    }
}

TEST(HttpGet, SendsTheRequestHeaders) {
    TestHttpServer server;
    server.script("/object", {answer_with(206, "x", {{"content-range", "bytes 1000-1000/1001"}})});
    auto response =
        get(Request{server.url("/object?v=1"), {{"Range", "bytes=1000-"}}, std::nullopt});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ((*response)->status(), 206);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/object?v=1");
    EXPECT_EQ(requests[0].headers.at("range"), "bytes=1000-");
    // accept-encoding: gzip and a user-agent are added although the request names neither.
    EXPECT_EQ(requests[0].headers.at("accept-encoding"), "gzip");
    EXPECT_FALSE(requests[0].headers.at("user-agent").empty());
}

TEST(HttpGet, ReusesConnectionsOnlyAfterACompleteBody) {
    TestHttpServer server;
    server.script("/a", {answer_with(200, pattern(1000))});
    server.script("/big", {answer_with(200, pattern(4 * 1024 * 1024))});
    for (int i = 0; i < 3; ++i) {
        auto response = get(Request{server.url("/a"), {}, std::nullopt});
        ASSERT_TRUE(response.has_value());
        ASSERT_TRUE(read_all(**response).has_value());
    }
    // Three fully read requests to /a share a single connection.
    EXPECT_EQ(server.connections(), 1u);
    {
        // Dropped in the middle of its body: that connection must not serve again.
        auto response = get(Request{server.url("/big"), {}, std::nullopt});
        ASSERT_TRUE(response.has_value());
        std::vector<std::uint8_t> buffer(65536);
        // One 64 KiB read of a 4 MiB body leaves most of it unread when the response is destroyed
        // at the end of this block.
        ASSERT_TRUE((*response)->read(buffer).has_value());
    }
    auto response = get(Request{server.url("/a"), {}, std::nullopt});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(read_all(**response), pattern(1000));
    // A second connection was opened and the last request arrived on it, so the half-read
    // connection was not used again.
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_EQ(server.requests().back().connection, 2u);
}

TEST(HttpGet, PoolKeepsIdleConnectionsToManyServers) {
    // More servers than curl keeps connections to unless told otherwise: after a request to
    // each, the first one's idle connection is still in the pool.
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int i = 0; i < 8; ++i) {
        servers.push_back(std::make_unique<TestHttpServer>());
        servers.back()->script("/a", {answer_with(200, "a")});
    }
    for (const auto& server : servers) {
        auto response = get(Request{server->url("/a"), {}, std::nullopt});
        ASSERT_TRUE(response.has_value()) << response.error().text;
        ASSERT_EQ(read_all(**response), "a");
    }
    auto again = get(Request{servers.front()->url("/a"), {}, std::nullopt});
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_EQ(read_all(**again), "a");
    EXPECT_EQ(servers.front()->requests().size(), 2u);
    // The repeat request to the first of eight servers came over its original connection, so that
    // idle connection stayed in the pool.
    EXPECT_EQ(servers.front()->connections(), 1u);
}

TEST(HttpGet, FollowsRedirectsAndReportsTheFinalAnswer) {
    TestHttpServer server;
    server.script("/first", {answer_with(301, "moved", {{"Location", "/second"}, {"X-Hop", "1"}})});
    server.script("/second", {answer_with(307, "", {{"location", server.url("/third")}})});
    server.script("/third", {answer_with(200, "arrived", {{"X-Final", "yes"}})});
    auto response = get(Request{server.url("/first"), {}, std::nullopt});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ((*response)->status(), 200);
    EXPECT_EQ((*response)->header("x-final"), "yes");
    // Headers of the intermediate 301 are not reported, only those of the final answer.
    EXPECT_EQ((*response)->header("x-hop"), std::nullopt);
    EXPECT_EQ(read_all(**response), "arrived");
    // Three requests were made: the relative Location /second and the absolute one to /third were
    // both followed.
    EXPECT_EQ(server.requests().size(), 3u);
    // A 3xx without a location is an answer like any other.
    server.script("/unmoved", {answer_with(304, "")});
    auto unmoved = get(Request{server.url("/unmoved"), {}, std::nullopt});
    ASSERT_TRUE(unmoved.has_value()) << unmoved.error().text;
    EXPECT_EQ((*unmoved)->status(), 304);
}

TEST(HttpGet, BodyFailuresAreReadErrors) {
    TestHttpServer server;
    Answer cut = answer_with(200, pattern(200000));
    // cut_after = 150000 leaves the body short of its 200000 bytes.
    cut.cut_after = 150000;
    Answer cut_gzip = answer_with(200, pattern(200000));
    cut_gzip.gzip = true;
    cut_gzip.cut_after = 1000;
    // The header claims gzip but the body is the plain pattern, so decoding fails.
    Answer not_gzip = answer_with(200, pattern(1000), {{"Content-Encoding", "gzip"}});
    server.script("/cut", {cut});
    server.script("/cut-gzip", {cut_gzip});
    server.script("/not-gzip", {not_gzip});
    for (const char* path : {"/cut", "/cut-gzip", "/not-gzip"}) {
        SCOPED_TRACE(path);
        auto response = get(Request{server.url(path), {}, std::nullopt});
        // The head still arrives in full, so each failure has to surface from read and not from
        // get.
        ASSERT_TRUE(response.has_value()) << response.error().text;
        const auto body = read_all(**response);
        ASSERT_FALSE(body.has_value());
        EXPECT_FALSE(body.error().text.empty());
    }
}

TEST(HttpGet, RequestFailuresAreErrors) {
    // The port of a server destroyed at the end of this block, so connecting to it fails.
    std::uint16_t closed_port;
    {
        TestHttpServer gone;
        closed_port = gone.port();
    }
    for (const std::string& url :
         {std::string(""), std::string("/manifest.json"), std::string("no scheme/x"),
          std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"),
          fmt::format("http://127.0.0.1:{}/x", closed_port)}) {
        const auto response = get(Request{url, {}, std::nullopt});
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_FALSE(response.error().text.empty()) << url;
    }
    // Every other scheme gets one message, whether or not the library knows the protocol.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "vorbek://host/x"}) {
        const auto response = get(Request{url, {}, std::nullopt});
        ASSERT_FALSE(response.has_value()) << url;
        // A scheme the library knows, such as file or ftp, and one it does not know get the same
        // wording, with the URL quoted.
        EXPECT_EQ(response.error().text,
                  "invalid URL \"" + url + "\": only http and https are supported");
    }
}

TEST(HttpGet, OverallLimitCoversTheBody) {
    TestHttpServer server;
    Answer slow = answer_with(200, std::string(50, 's'));
    slow.trickle = std::chrono::milliseconds(200);
    server.script("/slow", {slow});
    const auto start = std::chrono::steady_clock::now();
    // The request carries a 1500 ms overall limit; the head arrives in time, so get itself
    // succeeds.
    auto response = get(Request{server.url("/slow"), {}, std::chrono::milliseconds(1500)});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    const auto body = read_all(**response);
    // The trickled body outlasts the limit, so reading it fails, and the 8 s bound shows that the
    // limit stopped the read rather than the end of the body.
    EXPECT_FALSE(body.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace vorbek::http
