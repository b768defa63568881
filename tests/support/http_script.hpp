// Helpers around TestHttpServer for download tests: one scripted answer in a call, and the
// Range values that the server was asked for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_http_server.hpp"

namespace vorbek::test {

Answer reply(int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {});

// Stands for a request without a "range" header in ranges_seen().
inline constexpr std::string_view NO_RANGE = "(no range)";

// The "range" header of every request so far, in order.
std::vector<std::string> ranges_seen(const TestHttpServer& server);

}  // namespace vorbek::test
