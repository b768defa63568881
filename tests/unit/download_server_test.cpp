// The download server's base URL and the fetch of small documents, against the scriptable
// test server.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "environment.hpp"
#include "test_http_server.hpp"
#include "vorbek/download.hpp"

namespace vorbek {
namespace {

using test::Answer;
using test::TestHttpServer;

// Sets VORBEK_DL_BASE, or removes it when given nullopt, for as long as the object lives. The
// destructor always removes it, without restoring any earlier value, so later cases and tests see
// it unset.
class BaseUrlEnvironment {
  public:
    explicit BaseUrlEnvironment(const std::optional<std::string>& value) {
        if (value) {
            test::set_environment("VORBEK_DL_BASE", *value);
        } else {
            test::unset_environment("VORBEK_DL_BASE");
        }
    }
    ~BaseUrlEnvironment() { test::unset_environment("VORBEK_DL_BASE"); }
};

TEST(DownloadBaseUrl, ChoosesAndTrimsTheValue) {
    const std::string fallback(DEFAULT_BASE_URL);
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {" \t\n ", fallback},
        {"\u3000\u00a0", fallback},             // white space beyond ASCII is blank too
        {test::NOT_UNICODE + "/dl", fallback},  // not Unicode text
        {"http://mirror.test/dl", "http://mirror.test/dl"},
        {"  https://mirror.test/dl//  ", "https://mirror.test/dl"},
        {"\u2003https://mirror.test/dl/\u2003", "https://mirror.test/dl"},
        {"///", ""},
        {"https://mirror.test/dl/ /", "https://mirror.test/dl/ "},
        {"https://mirror.test/a/b", "https://mirror.test/a/b"},
    };
    for (const Case& c : cases) {
        // Scoped to one iteration, so each case starts from its own value.
        BaseUrlEnvironment environment(c.value);
        EXPECT_EQ(download_base_url(), c.expected) << (c.value ? *c.value : "(unset)");
    }
}

// With the variable unset, the default is returned unchanged.
TEST(DownloadBaseUrl, DefaultIsAnHttpsUrlEndingInDl) {
    EXPECT_TRUE(DEFAULT_BASE_URL.starts_with("https://"));
    EXPECT_TRUE(DEFAULT_BASE_URL.ends_with("/dl"));
    BaseUrlEnvironment environment(std::nullopt);
    EXPECT_EQ(download_base_url(), DEFAULT_BASE_URL);
}

// An answer with the given body and a status defaulting to 200.
Answer body_answer(std::string body, int status = 200) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// A 404 page or an empty 500 body is returned as the document; the status alone is no error. Only
// the first request is inspected for a range header.
TEST(FetchDocument, ReturnsTheBodyWhateverTheStatus) {
    TestHttpServer server;
    const std::string page = "<html><body>Not here</body></html>\r\n";
    server.script("/manifest.json", {body_answer(page, 404)});
    server.script("/broken", {body_answer("", 500)});
    EXPECT_EQ(fetch_document(server.url("/manifest.json")), page);
    EXPECT_EQ(fetch_document(server.url("/broken")), "");
    // The request carries no header of the caller's own.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/manifest.json");
    EXPECT_FALSE(requests[0].headers.contains("range"));
}

// A body of exactly MAX_DOCUMENT_BYTES is accepted. One byte more is refused with
// ManifestError::invalid, not a network error, in three forms: announced by length, reached only
// after gzip decoding of a small compressed body, or sent with no length at all.
TEST(FetchDocument, AcceptsExactlyTheSizeLimit) {
    TestHttpServer server;
    std::string largest(MAX_DOCUMENT_BYTES, '\0');
    for (std::size_t i = 0; i < largest.size(); ++i) {
        // A varied byte pattern rather than one repeated byte, so a dropped or shifted byte
        // changes the comparison.
        largest[i] = static_cast<char>((i * 7919) >> 5);
    }
    std::string too_large = largest + "x";
    server.script("/largest", {body_answer(largest)});
    server.script("/too-large", {body_answer(too_large)});
    Answer bomb = body_answer(std::string(MAX_DOCUMENT_BYTES + 1, '{'));
    bomb.gzip = true;
    server.script("/bomb", {bomb});
    Answer unannounced = body_answer(too_large);
    unannounced.no_length = true;
    server.script("/unannounced", {unannounced});

    const auto whole = fetch_document(server.url("/largest"));
    ASSERT_TRUE(whole.has_value()) << whole.error().text;
    // Compared through EXPECT_TRUE so that a failure does not print two texts of the full size
    // limit.
    EXPECT_TRUE(*whole == largest);
    for (const char* path : {"/too-large", "/bomb", "/unannounced"}) {
        EXPECT_EQ(fetch_document(server.url(path)),
                  std::unexpected(ManifestError::invalid("document is too large")))
            << path;
    }
}

// The request asks for gzip, and the decoded body is the one scripted.
TEST(FetchDocument, DecodesGzip) {
    TestHttpServer server;
    Answer answer = body_answer(std::string(100000, 'a') + "end");
    answer.gzip = true;
    server.script("/manifest.json", {answer});
    EXPECT_EQ(fetch_document(server.url("/manifest.json")), answer.body);
    EXPECT_EQ(server.requests().at(0).headers.at("accept-encoding"), "gzip");
}

// A 302 with a Location header is followed. The second request goes to the new target and its body
// is returned.
TEST(FetchDocument, FollowsRedirects) {
    TestHttpServer server;
    Answer moved = body_answer("moved");
    moved.status = 302;
    moved.headers = {{"Location", "/elsewhere/manifest.json"}};
    server.script("/manifest.json", {moved});
    server.script("/elsewhere/manifest.json", {body_answer("{\"format\":1}")});
    EXPECT_EQ(fetch_document(server.url("/manifest.json")), "{\"format\":1}");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/elsewhere/manifest.json");
}

// Two fetches from one server use a single connection.
TEST(FetchDocument, ReusesTheConnection) {
    TestHttpServer server;
    server.script("/manifest.json", {body_answer("manifest")});
    server.script("/manifest.json.sig", {body_answer("signature")});
    EXPECT_EQ(fetch_document(server.url("/manifest.json")), "manifest");
    EXPECT_EQ(fetch_document(server.url("/manifest.json.sig")), "signature");
    EXPECT_EQ(server.connections(), 1u);
}

// Each failure gives ManifestError::Kind::Network with a non-empty text: a body cut after 4000 of
// 5000 bytes, a gzip header over plain text, a relative URL, a closed port, a missing scheme and a
// non-HTTP scheme.
TEST(FetchDocument, TransportFailuresAreNetworkErrors) {
    TestHttpServer server;
    Answer cut = body_answer(std::string(5000, 'c'));
    cut.cut_after = 4000;
    server.script("/cut", {cut});
    Answer bad_gzip = body_answer("this is not gzip");
    bad_gzip.headers = {{"content-encoding", "gzip"}};
    server.script("/bad-gzip", {bad_gzip});

    // The inner server is destroyed when its block ends, so its port is taken from a listener that
    // no longer exists.
    std::uint16_t closed_port;
    {
        TestHttpServer gone;
        closed_port = gone.port();
    }
    const std::string urls[] = {
        server.url("/cut"),
        server.url("/bad-gzip"),
        "/manifest.json",  // what an empty base URL gives
        fmt::format("http://127.0.0.1:{}/manifest.json", closed_port),
        fmt::format("127.0.0.1:{}/cut", server.port()),  // no scheme
        "ftp://127.0.0.1/manifest.json",
    };
    for (const std::string& url : urls) {
        const auto result = fetch_document(url);
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_EQ(result.error().kind, ManifestError::Kind::Network) << url;
        EXPECT_FALSE(result.error().text.empty()) << url;
    }
    // A failure leaves the agent usable.
    server.script("/fine", {body_answer("fine")});
    // After all those failures, a later fetch still succeeds.
    EXPECT_EQ(fetch_document(server.url("/fine")), "fine");
}

// "///" trims to an empty base, leaving just "/manifest.json". The failure comes at the fetch, as
// a network error.
TEST(FetchDocument, AnEmptyBaseUrlFailsAtTheFetch) {
    BaseUrlEnvironment environment("///");
    const auto result = fetch_document(download_base_url() + "/manifest.json");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ManifestError::Kind::Network);
}

// A body sent slowly ends in a network error. The elapsed-time bounds check that the fetch gives
// up no sooner than 19 s and before 40 s.
TEST(FetchDocument, ATricklingBodyEndsAfterTheOverallLimit) {
    TestHttpServer server;
    Answer slow = body_answer(std::string(100, 's'));
    slow.trickle = std::chrono::milliseconds(1000);
    server.script("/manifest.json", {slow});
    const auto start = std::chrono::steady_clock::now();
    const auto result = fetch_document(server.url("/manifest.json"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ManifestError::Kind::Network);
    EXPECT_GE(elapsed, std::chrono::seconds(19));
    EXPECT_LT(elapsed, std::chrono::seconds(40));
}

}  // namespace
}  // namespace vorbek
