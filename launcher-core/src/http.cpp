// The HTTP layer on libcurl.
//
// The shared agent is a curl share handle (connection pool, DNS cache and TLS sessions,
// each behind its own mutex) plus the settings every request applies; it is built once per
// process and never released. Each request gets its own easy handle in its own multi
// handle, so the body can be pulled: the transfer only runs while `get` waits for the head
// or `read` waits for body bytes, and it is paused while more than RAW_BUFFER_LIMIT bytes
// wait to be read. Memory per response therefore stays bounded whatever the body size.
//
// Gzip is decoded here rather than inside curl: curl would inflate a whole received chunk
// at once (a small chunk of a compressed bomb can hold megabytes), while here each `read`
// inflates only as many bytes as its buffer takes.
//
// Time limits: connecting (name lookup, TCP, TLS) is curl's connect timeout of 15 s. The
// response head must arrive within 30 s of sending the request; the moment of sending is
// taken from curl's pre-request callback, which runs on every hop of a redirect chain just
// before the (small) request is written. The body must end within 1800 s of the head's
// arrival. Both are checked by the loop that drives the transfer, which wakes at least once
// a second. An overall limit is curl's own timeout and covers everything from the start of
// `get` until the end of the body, the time the transfer is paused included.

#include "http.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <zlib.h>

#include "owned.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/text.hpp"

namespace vorbek::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long CONNECT_TIMEOUT_MS = 15'000;
constexpr std::chrono::seconds HEAD_TIMEOUT{30};
constexpr std::chrono::seconds BODY_TIMEOUT{1800};
// Idle connections the pool keeps (set on each request's multi handle, see `start`).
constexpr long MAX_IDLE_CONNECTIONS = 64;
constexpr long MAX_IDLE_SECONDS = 60;
constexpr long MAX_REDIRECTS = 10;
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
// Received body bytes held before the transfer is paused.
constexpr std::size_t RAW_BUFFER_LIMIT = 64 * 1024;
// curl's receive buffer: one socket read, and the most that one body callback delivers.
// curl's own default (16 KiB) costs four socket reads, four callbacks and a pause and
// resume of the transfer for every chunk that the caller asks for.
constexpr long RECEIVE_BUFFER = 64 * 1024;
// Longest sleep of the driving loop, so the phase limits are checked at least this often.
constexpr std::chrono::milliseconds MAX_WAIT{1000};

constexpr const char* USER_AGENT = "vorbek-setup";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto fold = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return fold(x) == fold(y);
           });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// What curl hands out, each released by curl's function for it. A handle that curl cannot
// make ends the process (`require`).
using EasyHandle = Owned<CURL, curl_easy_cleanup>;
using MultiHandle = Owned<CURLM, curl_multi_cleanup>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;
using ParsedUrl = Owned<CURLU, curl_url_cleanup>;
using CurlText = Owned<char, curl_free>;

// Appends one "name: value" line to a header list.
void append_header(HeaderList& list, const std::string& line) {
    curl_slist* const head = require(curl_slist_append(list.get(), line.c_str()));
    // On success the list is extended in place, or starts at `head` if it was empty.
    static_cast<void>(list.release());
    list.reset(head);
}

// The request's own headers, and gzip offered unless the request says otherwise.
HeaderList request_header_list(const Request& request) {
    HeaderList list;
    bool has_accept_encoding = false;
    for (const auto& [name, value] : request.headers) {
        has_accept_encoding = has_accept_encoding || iequals(name, "accept-encoding");
        append_header(list, fmt::format("{}: {}", name, value));
    }
    if (!has_accept_encoding) {
        append_header(list, "Accept-Encoding: gzip");
    }
    return list;
}

// The request's overall limit as curl's timeout, which reads 0 as "no limit".
long overall_timeout_ms(const Request& request) {
    if (!request.overall_timeout) {
        return 0;
    }
    return std::max<long>(1, static_cast<long>(request.overall_timeout->count()));
}

// The process-wide agent: the share handle with its locks, and the proxy setting.
struct Agent {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    ProxySetting proxy;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* agent) {
    static_cast<Agent*>(agent)->locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* agent) {
    static_cast<Agent*>(agent)->locks.at(static_cast<std::size_t>(data)).unlock();
}

// Builds the agent. A failure here means a broken installation or exhausted memory, which
// end the process.
Agent* build_http_agent() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::abort();
    }
    auto* agent = new Agent;
    agent->share = curl_share_init();
    if (agent->share == nullptr ||
        curl_share_setopt(agent->share, CURLSHOPT_LOCKFUNC, lock_share) != CURLSHE_OK ||
        curl_share_setopt(agent->share, CURLSHOPT_UNLOCKFUNC, unlock_share) != CURLSHE_OK ||
        curl_share_setopt(agent->share, CURLSHOPT_USERDATA, agent) != CURLSHE_OK ||
        curl_share_setopt(agent->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(agent->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(agent->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK) {
        std::abort();
    }
    agent->proxy = read_proxy_environment();
    return agent;
}

// SHARED_HTTP_AGENT: built on first use (a function-local static is initialised once, and
// other threads wait for it), then lives until the process ends.
const Agent& shared_http_agent() {
    static Agent* const agent = build_http_agent();
    return *agent;
}

// Refuses what curl would otherwise guess at (a URL without a scheme becomes http) or
// report less clearly. A scheme that this curl was built without is parsed all the same, so
// that every scheme but http and https gets the one message below, whichever protocols the
// library has.
std::optional<Error> check_url(const std::string& url) {
    const ParsedUrl parsed(require(curl_url()));
    if (const CURLUcode rc =
            curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        return Error{
            fmt::format("invalid URL {}: {}", quoted(display_url(url)), curl_url_strerror(rc))};
    }
    char* scheme_text = nullptr;
    const CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0);
    const CurlText scheme(scheme_text);
    if (rc != CURLUE_OK ||
        (std::strcmp(scheme.get(), "http") != 0 && std::strcmp(scheme.get(), "https") != 0)) {
        return Error{fmt::format("invalid URL {}: only http and https are supported",
                                 quoted(display_url(url)))};
    }
    return std::nullopt;
}

class CurlResponse final : public Response {
  public:
    CurlResponse() = default;
    CurlResponse(const CurlResponse&) = delete;
    CurlResponse& operator=(const CurlResponse&) = delete;
    ~CurlResponse() override;

    // Starts the transfer and runs it until the head of the final answer has arrived.
    std::expected<void, Error> start(const Request& request, const Agent& agent);

    int status() const override { return status_; }
    std::optional<std::string> header(std::string_view name) const override;
    std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer) override;

  private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_request(void* self, char*, char*, int, int);

    std::expected<void, Error> set_options(const Request& request, const Agent& agent);
    std::expected<void, Error> attach();
    std::expected<void, Error> await_head();
    std::size_t header_line(std::string_view line);
    std::size_t body_bytes(const char* data, std::size_t length);
    void head_arrived();
    void head_arrived_from_curl();
    std::size_t buffered() const { return raw_.size() - raw_pos_; }
    template <typename Ready>
    void run_until(Ready ready);
    void collect_result();
    bool phase_expired();
    // Ends the transfer (closing its connection) with `error`.
    void abandon(Error error);
    std::expected<std::size_t, Error> inflate_into(std::span<std::uint8_t> buffer);

    // Declared in the order that releases the easy handle first, then its multi handle, then
    // the header list that the easy handle points to.
    HeaderList request_headers_;
    MultiHandle multi_;
    EasyHandle easy_;
    bool attached_ = false;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    // A failure found in a callback, reported instead of curl's text for the abort.
    std::string callback_failure_;

    // The head of the answer being received; the final one once `head_done_` is set.
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::size_t head_bytes_ = 0;
    bool has_location_ = false;
    bool head_done_ = false;
    std::optional<Clock::time_point> head_deadline_;
    Clock::time_point body_deadline_{};

    // Body bytes received and not yet read (still encoded when gzip_ is set).
    std::string raw_;
    std::size_t raw_pos_ = 0;
    bool paused_ = false;
    bool finished_ = false;
    std::optional<Error> failure_;

    bool gzip_ = false;
    bool gzip_ended_ = false;
    bool inflater_ready_ = false;
    z_stream inflater_{};
};

CurlResponse::~CurlResponse() {
    if (attached_) {
        // Mid-transfer this closes the connection instead of returning it to the pool.
        curl_multi_remove_handle(multi_.get(), easy_.get());
    }
    if (inflater_ready_) {
        inflateEnd(&inflater_);
    }
}

std::expected<void, Error> CurlResponse::start(const Request& request, const Agent& agent) {
    easy_.reset(require(curl_easy_init()));
    multi_.reset(require(curl_multi_init()));
    request_headers_ = request_header_list(request);
    if (auto configured = set_options(request, agent); !configured) {
        return configured;
    }
    if (auto attached = attach(); !attached) {
        return attached;
    }
    return await_head();
}

// The agent's settings and the request's own, on the easy handle.
std::expected<void, Error> CurlResponse::set_options(const Request& request, const Agent& agent) {
    curl_blob anchors{const_cast<std::uint8_t*>(TRUST_ANCHORS.data()), TRUST_ANCHORS.size(),
                      CURL_BLOB_NOCOPY};
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy_.get(), option, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_SHARE, agent.share);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set(CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    set(CURLOPT_TIMEOUT_MS, overall_timeout_ms(request));
    set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    set(CURLOPT_MAXAGE_CONN, MAX_IDLE_SECONDS);
    set(CURLOPT_PROXY, agent.proxy.proxy.c_str());
    set(CURLOPT_NOPROXY, agent.proxy.no_proxy.c_str());
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &anchors);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &anchors);
    // TLS 1.2 or newer on every connection, to the server and to an https proxy: left to
    // the system's OpenSSL configuration, the floor may allow TLS 1.0 and 1.1, and a man in
    // the middle could force them.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_USERAGENT, USER_AGENT);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_HTTPHEADER, request_headers_.get());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &CurlResponse::on_request);
    set(CURLOPT_PREREQDATA, this);
    if (rc != CURLE_OK) {
        return std::unexpected(
            Error{fmt::format("the HTTP client cannot be set up: {}", curl_easy_strerror(rc))});
    }
    return {};
}

// Hands the easy handle to its multi handle, which runs the transfer from then on.
std::expected<void, Error> CurlResponse::attach() {
    // The pool lives in the agent's share handle, but its size is bounded by
    // CURLMOPT_MAXCONNECTS of the multi handle that ran the request: when a finished transfer
    // hands its connection back and the pool is then larger than that multi handle's limit,
    // the oldest idle connection is closed. Left unset, the limit is four per easy handle in
    // the multi handle; CURLOPT_MAXCONNECTS is ignored for an easy handle in a multi handle.
    if (curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, MAX_IDLE_CONNECTIONS) != CURLM_OK ||
        curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
        return std::unexpected(Error{"the HTTP client cannot be set up"});
    }
    attached_ = true;
    return {};
}

// Runs the transfer until the head of the final answer has arrived.
std::expected<void, Error> CurlResponse::await_head() {
    run_until([this] { return head_done_; });
    if (!head_done_) {
        if (failure_) {
            return std::unexpected(*failure_);
        }
        // A transfer that ended without a final head: take what curl knows.
        head_arrived_from_curl();
    }
    return {};
}

std::size_t CurlResponse::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<CurlResponse*>(self)->header_line(std::string_view(data, size * count));
}

std::size_t CurlResponse::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<CurlResponse*>(self)->body_bytes(data, size * count);
}

int CurlResponse::on_request(void* self, char*, char*, int, int) {
    auto& response = *static_cast<CurlResponse*>(self);
    response.head_deadline_ = Clock::now() + HEAD_TIMEOUT;
    return CURL_PREREQFUNC_OK;
}

std::size_t CurlResponse::header_line(std::string_view line) {
    if (head_done_) {
        return line.size();  // trailers are not part of the head
    }
    if (line.starts_with("HTTP/")) {
        // A new answer: an interim one, one of a redirect chain, or the final one.
        headers_.clear();
        head_bytes_ = 0;
        has_location_ = false;
        status_ = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos) {
            const std::string_view code = line.substr(space + 1, 3);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })) {
                status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
            }
        }
    }
    head_bytes_ += line.size();
    if (head_bytes_ > MAX_HEAD_BYTES) {
        callback_failure_ =
            fmt::format("the response head is larger than {} bytes", MAX_HEAD_BYTES);
        return 0;
    }
    const std::string_view text = trim_blanks(line);
    if (text.empty() && (line == "\r\n" || line == "\n")) {
        // The end of a head. curl continues past interim answers and follows a 3xx answer
        // that names a location; any other head is the final one.
        const bool interim = status_ >= 100 && status_ < 200;
        const bool redirect = status_ >= 300 && status_ < 400 && has_location_;
        if (!interim && !redirect) {
            head_arrived();
        }
        return line.size();
    }
    if (line.starts_with("HTTP/")) {
        return line.size();
    }
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
        // A folded continuation of the previous header's value.
        std::string& value = headers_.back().second;
        value += ' ';
        value += text;
        return line.size();
    }
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view name = trim_blanks(text.substr(0, colon));
        const std::string_view value = trim_blanks(text.substr(colon + 1));
        if (iequals(name, "location") && !value.empty()) {
            has_location_ = true;
        }
        headers_.emplace_back(std::string(name), std::string(value));
    }
    return line.size();
}

// The head's end that the header lines did not show: the status is the one curl read.
void CurlResponse::head_arrived_from_curl() {
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    head_arrived();
}

void CurlResponse::head_arrived() {
    head_done_ = true;
    body_deadline_ = Clock::now() + BODY_TIMEOUT;
    if (const auto encoding = header("content-encoding")) {
        const std::string_view value = trim_blanks(*encoding);
        gzip_ = iequals(value, "gzip") || iequals(value, "x-gzip");
    }
}

std::size_t CurlResponse::body_bytes(const char* data, std::size_t length) {
    if (!head_done_) {
        // curl delivers no body of answers it skips, so this is the final answer's.
        head_arrived_from_curl();
    }
    if (gzip_ && gzip_ended_) {
        return length;  // bytes after the end of the gzip stream are dropped
    }
    if (buffered() >= RAW_BUFFER_LIMIT) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (raw_pos_ > 0) {
        raw_.erase(0, raw_pos_);
        raw_pos_ = 0;
    }
    raw_.append(data, length);
    return length;
}

std::optional<std::string> CurlResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

template <typename Ready>
void CurlResponse::run_until(Ready ready) {
    while (!finished_ && !ready()) {
        int running = 0;
        if (const CURLMcode mc = curl_multi_perform(multi_.get(), &running); mc != CURLM_OK) {
            abandon(Error{curl_multi_strerror(mc)});
            return;
        }
        collect_result();
        if (finished_ || ready() || phase_expired()) {
            return;
        }
        auto wait = MAX_WAIT;
        const auto now = Clock::now();
        const auto until = [&](Clock::time_point deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            wait = std::clamp(left, std::chrono::milliseconds(1), wait);
        };
        if (head_done_) {
            until(body_deadline_);
        } else if (head_deadline_) {
            until(*head_deadline_);
        }
        if (const CURLMcode mc =
                curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
            mc != CURLM_OK) {
            abandon(Error{curl_multi_strerror(mc)});
            return;
        }
    }
}

void CurlResponse::collect_result() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != easy_.get()) {
            continue;
        }
        finished_ = true;
        const CURLcode rc = message->data.result;
        if (rc != CURLE_OK) {
            std::string text = !callback_failure_.empty() ? callback_failure_
                               : error_buffer_[0] != '\0' ? std::string(error_buffer_)
                                                          : std::string(curl_easy_strerror(rc));
            failure_ = Error{std::move(text)};
        }
    }
}

bool CurlResponse::phase_expired() {
    const auto now = Clock::now();
    if (!head_done_ && head_deadline_ && now >= *head_deadline_) {
        abandon(Error{fmt::format("no response head arrived within {} s of sending the request",
                                  HEAD_TIMEOUT.count())});
        return true;
    }
    if (head_done_ && now >= body_deadline_) {
        abandon(Error{fmt::format("the response body did not end within {} s of its head",
                                  BODY_TIMEOUT.count())});
        return true;
    }
    return false;
}

void CurlResponse::abandon(Error error) {
    if (attached_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
    finished_ = true;
    failure_ = std::move(error);
    raw_.clear();
    raw_pos_ = 0;
}

std::expected<std::size_t, Error> CurlResponse::inflate_into(std::span<std::uint8_t> buffer) {
    if (gzip_ended_) {
        raw_pos_ = raw_.size();
        return 0;
    }
    if (!inflater_ready_) {
        if (inflateInit2(&inflater_, 16 + MAX_WBITS) != Z_OK) {
            std::abort();
        }
        inflater_ready_ = true;
    }
    const std::size_t in = std::min<std::size_t>(buffered(), std::numeric_limits<uInt>::max());
    const std::size_t out = std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max());
    inflater_.next_in = reinterpret_cast<Bytef*>(raw_.data() + raw_pos_);
    inflater_.avail_in = static_cast<uInt>(in);
    inflater_.next_out = buffer.data();
    inflater_.avail_out = static_cast<uInt>(out);
    const int rc = inflate(&inflater_, Z_NO_FLUSH);
    raw_pos_ += in - inflater_.avail_in;
    const std::size_t produced = out - inflater_.avail_out;
    if (rc == Z_STREAM_END) {
        gzip_ended_ = true;
        raw_pos_ = raw_.size();
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        Error error{fmt::format("the gzip-encoded body cannot be decoded: {}",
                                inflater_.msg != nullptr ? inflater_.msg : "bad data")};
        abandon(error);
        return std::unexpected(std::move(error));
    }
    return produced;
}

std::expected<std::size_t, Error> CurlResponse::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    for (;;) {
        if (buffered() > 0) {
            if (!gzip_) {
                const std::size_t n = std::min(buffer.size(), buffered());
                std::memcpy(buffer.data(), raw_.data() + raw_pos_, n);
                raw_pos_ += n;
                return n;
            }
            auto produced = inflate_into(buffer);
            if (!produced || *produced > 0) {
                return produced;
            }
            continue;
        }
        if (finished_) {
            if (failure_) {
                return std::unexpected(*failure_);
            }
            if (gzip_ && !gzip_ended_) {
                return std::unexpected(Error{"the gzip-encoded body ends early"});
            }
            return 0;
        }
        if (phase_expired()) {
            continue;
        }
        if (paused_) {
            paused_ = false;
            // May deliver the held bytes at once, through body_bytes.
            if (const CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); rc != CURLE_OK) {
                abandon(Error{curl_easy_strerror(rc)});
                continue;
            }
        }
        run_until([this] { return buffered() > 0; });
    }
}

}  // namespace

bool is_usable_proxy(std::string_view text) {
    if (text.empty() || std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte >= 0x7f;
        })) {
        return false;
    }
    if (const auto separator = text.find("://"); separator != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, separator);
        static constexpr std::array<std::string_view, 6> schemes = {"http",    "https",  "socks4",
                                                                    "socks4a", "socks5", "socks5h"};
        if (std::none_of(schemes.begin(), schemes.end(),
                         [&](std::string_view s) { return iequals(s, scheme); })) {
            return false;
        }
        text.remove_prefix(separator + 3);
    }
    std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            port = after.substr(1);
            if (port.empty()) {
                return false;
            }
        }
    } else {
        const auto colon = authority.find(':');
        if (colon == 0 || authority.empty()) {
            return false;
        }
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                return false;
            }
        }
    }
    if (!port.empty()) {
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535) {
            return false;
        }
    }
    return true;
}

ProxySetting read_proxy_environment() {
    ProxySetting setting;
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        if (auto value = platform::environment_variable(name); value && is_usable_proxy(*value)) {
            setting.proxy = std::move(*value);
            break;
        }
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (auto value = platform::environment_variable(name); value && !value->empty()) {
            setting.no_proxy = std::move(*value);
            break;
        }
    }
    return setting;
}

std::expected<std::unique_ptr<Response>, Error> get(const Request& request) {
    const Agent& agent = shared_http_agent();
    if (auto invalid = check_url(request.url)) {
        return std::unexpected(std::move(*invalid));
    }
    auto response = std::make_unique<CurlResponse>();
    if (auto started = response->start(request, agent); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return response;
}

}  // namespace vorbek::http
