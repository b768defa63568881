// The scriptable HTTP/1.1 test server.
#include "test_http_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <zlib.h>

#include "loopback_socket.hpp"

namespace vorbek::test {

namespace {

// Compresses in one deflate call: the output is sized by deflateBound, so Z_FINISH can complete at
// once; 16 + MAX_WBITS asks for a gzip wrapper instead of zlib's, and 9 is the largest memLevel.
std::string gzip(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream, and the buffer shrinks to the bytes
    // written.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// Codes that are not listed get the word Status.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The path of a request target: without query, and without scheme and authority when the
// target is in absolute form.
std::string target_path(std::string_view target) {
    if (const auto scheme = target.find("://");
        scheme != std::string_view::npos && target.find('/') > scheme) {
        const auto slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return std::string(target.substr(0, target.find('?')));
}

// One answer ready for the wire.
struct Prepared {
    std::string head;
    std::string body;  // as sent (compressed when gzip was asked for)
    // Set when the client can only find the end of the answer by the connection closing: no
    // content-length, or a cut body.
    bool close_after = false;
    // When set, only this many body bytes are sent before the connection closes.
    std::optional<std::size_t> cut_after;
    // When positive, each body byte is sent after its own pause of this length.
    std::chrono::milliseconds trickle{0};
    std::chrono::milliseconds head_delay{0};
};

// Builds the head once, when the script is set: caller headers first, then content-encoding, then
// either connection: close or the content-length of the body as sent. The length counts the whole
// body even when cut_after shortens what is sent.
Prepared prepare(const Answer& answer) {
    Prepared p;
    p.body = answer.gzip ? gzip(answer.body) : answer.body;
    p.head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
    for (const auto& [name, value] : answer.headers) {
        p.head += fmt::format("{}: {}\r\n", name, value);
    }
    if (answer.gzip) {
        p.head += "content-encoding: gzip\r\n";
    }
    if (answer.no_length) {
        p.head += "connection: close\r\n";
        p.close_after = true;
    } else {
        p.head += fmt::format("content-length: {}\r\n", p.body.size());
    }
    p.head += "\r\n";
    p.cut_after = answer.cut_after;
    if (p.cut_after) {
        p.close_after = true;
    }
    p.trickle = answer.trickle;
    p.head_delay = answer.head_delay;
    return p;
}

}  // namespace

using net::Socket;

// Shared by the acceptor thread, one thread per connection and the test's own calls; stopping,
// scripts, served, received, accepted and connections are guarded by mutex.
struct TestHttpServer::Impl {
    Socket listener = net::NO_SOCKET;
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::map<std::string, std::vector<Prepared>> scripts;
    std::map<std::string, std::size_t> served;  // answers given per path
    std::vector<ReceivedRequest> received;
    std::size_t accepted = 0;

    struct Connection {
        Socket socket = net::NO_SOCKET;
        std::thread thread;
    };
    std::list<Connection> connections;  // stable addresses for the threads

    void accept_loop();
    void serve(Connection& connection, std::size_t number);
    bool send_all(Socket socket, std::string_view data);
    // Waits `pause` unless the server stops first; false when it stops.
    bool wait(std::chrono::milliseconds pause);
    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

// Runs until the server stops or accepting fails. The lock is held while a connection is added and
// its thread started, so the destructor never sees a half-built entry, and a socket accepted after
// stopping is closed instead of served.
void TestHttpServer::Impl::accept_loop() {
    for (;;) {
        const Socket socket = net::accept_connection(listener);
        std::lock_guard lock(mutex);
        if (stopping) {
            if (socket != net::NO_SOCKET) {
                net::close_socket(socket);
            }
            return;
        }
        if (socket == net::NO_SOCKET) {
            return;
        }
        const std::size_t number = ++accepted;
        Connection& connection = connections.emplace_back();
        connection.socket = socket;
        // The thread keeps a reference into the list, which std::list keeps valid as more entries
        // are added.
        connection.thread = std::thread([this, &connection, number] { serve(connection, number); });
    }
}

// Returns false only when stopping becomes true before the pause ends; the destructor's notify_all
// cuts a pause short.
bool TestHttpServer::Impl::wait(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !stop_signal.wait_for(lock, pause, [this] { return stopping; });
}

// send_some may send only part of the data, so this loops until all of it is sent; a result of 0
// or less gives false.
bool TestHttpServer::Impl::send_all(Socket socket, std::string_view data) {
    while (!data.empty()) {
        const std::ptrdiff_t n = net::send_some(socket, data.data(), data.size());
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Serves the requests of one connection in order, keeping bytes past one head in pending for the
// next request. Every exit goes to done, which closes the socket under the lock and marks it
// NO_SOCKET, so the destructor does not shut it down.
void TestHttpServer::Impl::serve(Connection& connection, std::size_t number) {
    const Socket socket = connection.socket;
    std::string pending;  // bytes received and not yet parsed
    for (;;) {
        // Read one request head.
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            char buffer[16384];
            const std::ptrdiff_t n = net::receive_some(socket, buffer, sizeof buffer);
            // A closed or failed receive ends the connection, and so does a head that grows past 1
            // MiB without a blank line.
            if (n <= 0 || pending.size() > (1u << 20)) {
                goto done;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);

        ReceivedRequest request;
        request.connection = number;
        std::string_view rest = head;
        const auto line_end = rest.find("\r\n");
        const std::string_view request_line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
        const auto sp1 = request_line.find(' ');
        // The method runs up to the first space and the target up to the last, so a target holding
        // spaces is kept whole; a line with one space or none drops the connection.
        const auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) {
            goto done;
        }
        request.method = std::string(request_line.substr(0, sp1));
        request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        while (!rest.empty()) {
            const auto e = rest.find("\r\n");
            const std::string_view line = rest.substr(0, e);
            rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                // Names are lowercased so that lookups such as content-length match any case;
                // lines without a colon are skipped.
                request.headers.emplace(lower(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
            }
        }
        // A request body (none is expected) is read and dropped.
        if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
            const std::size_t length = std::stoul(it->second);
            while (pending.size() < length) {
                char buffer[16384];
                const std::ptrdiff_t n = net::receive_some(socket, buffer, sizeof buffer);
                if (n <= 0) {
                    goto done;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            pending.erase(0, length);
        }
        // Any case of close counts.
        const bool client_closes = lower(request.headers["connection"]) == "close";

        Prepared answer;
        {
            std::lock_guard lock(mutex);
            const std::string path = target_path(request.target);
            received.push_back(std::move(request));
            // Answers go out in script order, and once the list is used up the last one repeats:
            // with two answers, the third and later requests get the second. A path with no script
            // or an empty list gets a 404 built here.
            if (const auto it = scripts.find(path); it != scripts.end() && !it->second.empty()) {
                const std::size_t index = std::min(served[path]++, it->second.size() - 1);
                answer = it->second[index];
            } else {
                Answer missing;
                missing.status = 404;
                missing.body = "not found";
                answer = prepare(missing);
            }
        }

        // Delays run outside the lock, so other connections and the test's calls go on meanwhile,
        // and stopping ends them early.
        if (answer.head_delay.count() > 0 && !wait(answer.head_delay)) {
            goto done;
        }
        if (!send_all(socket, answer.head)) {
            goto done;
        }
        std::string_view body = answer.body;
        // A cut_after beyond the body's length sends the whole body.
        if (answer.cut_after) {
            body = body.substr(0, *answer.cut_after);
        }
        if (answer.trickle.count() > 0) {
            for (const char byte : body) {
                if (!wait(answer.trickle) || !send_all(socket, std::string_view(&byte, 1))) {
                    goto done;
                }
            }
        } else if (!send_all(socket, body)) {
            goto done;
        }
        // Otherwise the connection stays open and the loop reads the next request from pending.
        if (answer.close_after || client_closes) {
            goto done;
        }
    }
done:
    std::lock_guard lock(mutex);
    net::close_socket(connection.socket);
    connection.socket = net::NO_SOCKET;
}

// The acceptor thread starts only after the listener exists.
TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->listener = net::listen_on_loopback(64, impl_->port);
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Stops in order: under the lock it sets stopping and wakes threads blocked in the acceptor or in
// connections, then it notifies pauses and joins the acceptor before the connection threads, since
// only the acceptor adds connections.
TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Wakes the acceptor and every connection blocked in recv or send.
        net::wake_acceptor(impl_->listener, impl_->port);
        for (auto& connection : impl_->connections) {
            if (connection.socket != net::NO_SOCKET) {
                net::shut_down(connection.socket);
            }
        }
    }
    impl_->stop_signal.notify_all();
    impl_->acceptor.join();
    for (auto& connection : impl_->connections) {
        connection.thread.join();
    }
    // The listener is closed last, when no thread can still use it.
    net::close_socket(impl_->listener);
}

std::uint16_t TestHttpServer::port() const {
    return impl_->port;
}

std::string TestHttpServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

// Answers are prepared, gzip included, before the lock is taken. Any earlier script for the path
// is replaced and its count restarts, so the next request gets the first answer.
void TestHttpServer::script(const std::string& path, std::vector<Answer> answers) {
    std::vector<Prepared> prepared;
    prepared.reserve(answers.size());
    for (const Answer& answer : answers) {
        prepared.push_back(prepare(answer));
    }
    std::lock_guard lock(impl_->mutex);
    impl_->scripts[path] = std::move(prepared);
    impl_->served[path] = 0;
}

// Returns a copy, so the test can look at it while connections keep adding.
std::vector<ReceivedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Counts every accepted connection, including ones already closed.
std::size_t TestHttpServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

}  // namespace vorbek::test
