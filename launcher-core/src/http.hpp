// The HTTP layer: the one process-wide agent on libcurl and a GET whose body is pulled in
// chunks. Everything the system asks of a server goes through here; what an answer means
// (statuses, ranges, limits) is decided by the callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorbek::http {

struct Request {
    std::string url;
    // Extra request headers, e.g. {"Range", "bytes=1000-"}.
    std::vector<std::pair<std::string, std::string>> headers;
    // Overall time limit of the whole call (connect to end of body); none when empty.
    std::optional<std::chrono::milliseconds> overall_timeout;
};

// The client's error display text (a failed request or a failed body read).
struct Error {
    std::string text;
};

// One answer of the server. Owns the transfer until destroyed; destroying it releases the
// connection to the shared pool when it can be reused.
class Response {
  public:
    virtual ~Response() = default;
    // Status of the final answer (after redirects).
    virtual int status() const = 0;
    // Value of the first header of that name in the final answer (names compared without
    // regard to ASCII case), or empty.
    virtual std::optional<std::string> header(std::string_view name) const = 0;
    // Reads up to buffer.size() bytes of the body (gzip already undone); 0 at its end.
    virtual std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer) = 0;
};

// The proxy of every request, as read from the environment when the agent is built: the
// first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy that
// holds a usable proxy URL ("" when none), and the first non-empty NO_PROXY or no_proxy
// list of hosts that bypass it ("" when none).
struct ProxySetting {
    std::string proxy;
    std::string no_proxy;

    bool operator==(const ProxySetting&) const = default;
};

// Reads the proxy variables now (the agent calls it once, when it is built).
ProxySetting read_proxy_environment();

// A proxy URL that the client can use: an optional scheme among http, https, socks4,
// socks4a, socks5 and socks5h, then an optional user part, a host and an optional port.
bool is_usable_proxy(std::string_view text);

// The PEM bundle of trust anchors embedded at build time (VORBEK_TRUST_ANCHORS).
extern const std::span<const std::uint8_t> TRUST_ANCHORS;

// Sends a GET through the shared agent (built on first use) and returns once the head of
// the final answer has arrived. HTTP error statuses are answers, not errors.
std::expected<std::unique_ptr<Response>, Error> get(const Request& request);

}  // namespace vorbek::http
