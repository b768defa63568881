// A scriptable HTTP/1.1 server for tests, on 127.0.0.1 at a free port, run on a thread of
// the test process. Each path answers with a script of answers, one per request (the last
// answer repeats), and the server records every request it receives and every connection
// it accepts, so tests can check ranges, counts and connection reuse. Connections are kept
// alive between requests. A redirect or an oversized response head is scripted with
// headers like any other answer. A request in absolute form (as sent to a proxy) is
// answered from the script of its path and recorded with its full target.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorbek::test {

struct Answer {
    int status = 200;
    // Extra headers; content-length is added from the body unless `no_length` is set.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body is sent gzip-compressed with "content-encoding: gzip".
    bool gzip = false;
    // No content-length: the body ends when the connection closes.
    bool no_length = false;
    // Close the connection after this many body bytes as sent (after gzip), while
    // content-length still announces all of them.
    std::optional<std::size_t> cut_after;
    // Pause before each body byte (a trickling body).
    std::chrono::milliseconds trickle{0};
    // Pause after the request before the head is sent (a server that is slow to answer).
    std::chrono::milliseconds head_delay{0};
};

struct ReceivedRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::size_t connection = 0;                  // 1-based number of the accepting connection
};

class TestHttpServer {
  public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "") const;

    // Sets the answers for `path` (the request target without query); an unscripted path
    // answers 404.
    void script(const std::string& path, std::vector<Answer> answers);
    std::vector<ReceivedRequest> requests() const;
    std::size_t connections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorbek::test
