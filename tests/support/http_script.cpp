// Scripted answers and the Range values seen by the test server.
#include "http_script.hpp"

namespace vorbek::test {

// Body and headers are moved in, so callers can pass temporaries without copies.
Answer reply(int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// One entry per received request, in order; a request without a "range" header gets NO_RANGE, so
// positions in the result line up with the server's requests.
std::vector<std::string> ranges_seen(const TestHttpServer& server) {
    std::vector<std::string> ranges;
    for (const ReceivedRequest& request : server.requests()) {
        const auto it = request.headers.find("range");
        ranges.emplace_back(it == request.headers.end() ? NO_RANGE : it->second);
    }
    return ranges;
}

}  // namespace vorbek::test
