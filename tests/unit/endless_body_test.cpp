// A server whose object body never ends, or unpacks without end: the transfer stops within
// one chunk beyond the expected length, reports the wrong size, and the partial file never
// holds a byte past that length. The endless server is a raw socket that streams until the
// client goes away, so it also shows that the client did go away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "loopback_socket.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/download.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Byte `i` of the endless object.
char object_byte(std::uint64_t i) {
    return static_cast<char>((i * 131 + i / 251) & 0xff);
}

std::string object_bytes(std::uint64_t from, std::uint64_t count) {
    std::string out;
    out.reserve(count);
    for (std::uint64_t i = from; i < from + count; ++i) {
        out += object_byte(i);
    }
    return out;
}

// Answers every request with an endless body: 200 from byte 0, or 206 from the start of a
// "Range: bytes={n}-" request. Stops streaming when a send fails (the client closed) or
// after SAFETY_LIMIT bytes, so a transfer that never stops fails the test instead of
// hanging it.
class EndlessServer {
  public:
    static constexpr std::uint64_t SAFETY_LIMIT = std::uint64_t{512} << 20;

    EndlessServer() {
        listener_ = test::net::listen_on_loopback(8, port_);
        thread_ = std::thread([this] { serve(); });
    }

    ~EndlessServer() {
        stop_ = true;
        test::net::wake_acceptor(listener_, port_);
        thread_.join();
        test::net::close_socket(listener_);
    }

    std::string url() const { return fmt::format("http://127.0.0.1:{}/objects/endless", port_); }

    struct Served {
        std::string range;       // the Range header's value, or empty
        std::uint64_t sent = 0;  // body bytes the kernel accepted before the client left
    };
    // The answers so far, once `count` of them have ended (or after 60 s).
    std::vector<Served> served(std::size_t count) const {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::seconds(60), [&] { return served_.size() >= count; });
        return served_;
    }

  private:
    void serve() {
        for (;;) {
            const test::net::Socket client = test::net::accept_connection(listener_);
            if (client == test::net::NO_SOCKET) {
                return;  // the listener was shut down
            }
            if (!stop_) {
                answer(client);
            }
            test::net::close_socket(client);
            if (stop_) {
                return;
            }
        }
    }

    void answer(test::net::Socket client) {
        // A client that stops reading without closing must not block the server for ever.
        test::net::set_send_limit(client, std::chrono::seconds(30));
        std::string head;
        char c = 0;
        while (head.find("\r\n\r\n") == std::string::npos &&
               test::net::receive_some(client, &c, 1) == 1) {
            head += c;
        }
        for (char& ch : head) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        Served record;
        std::uint64_t from = 0;
        std::string status = "200 OK";
        if (const auto at = head.find("\nrange: bytes="); at != std::string::npos) {
            const std::size_t start = at + 14;
            const std::size_t dash = head.find('-', start);
            record.range = "bytes=" + head.substr(start, dash - start) + "-";
            from = std::stoull(head.substr(start, dash - start));
            status = "206 Partial Content";
        }
        std::string response = fmt::format("HTTP/1.1 {}\r\nconnection: close\r\n", status);
        if (from > 0) {
            response += fmt::format("content-range: bytes {}-/*\r\n", from);
        }
        response += "\r\n";
        bool ok = test::net::send_some(client, response.data(), response.size()) ==
                  static_cast<std::ptrdiff_t>(response.size());
        while (ok && !stop_ && record.sent < SAFETY_LIMIT) {
            const std::string chunk = object_bytes(from + record.sent, 16384);
            const std::ptrdiff_t n = test::net::send_some(client, chunk.data(), chunk.size());
            ok = n > 0;
            if (ok) {
                record.sent += static_cast<std::uint64_t>(n);
            }
        }
        const std::lock_guard lock(mutex_);
        served_.push_back(record);
        ended_.notify_all();
    }

    test::net::Socket listener_ = test::net::NO_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::vector<Served> served_;
    std::thread thread_;
};

TEST(EndlessBody, TransferStopsWithinOneChunkBeyondTheExpectedLength) {
    // Not a multiple of any read size, so the crossing chunk straddles the end.
    constexpr std::uint64_t EXPECTED = 1'000'003;
    struct Case {
        const char* name;
        std::uint64_t partial_before;  // bytes of the object already in the partial file
    };
    const Case cases[] = {{"fresh transfer", 0}, {"resumed transfer", 300'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessServer server;
        TempDir dir;
        const fs::path part = dir / "object.part";
        if (c.partial_before > 0) {
            write_file(part, object_bytes(0, c.partial_before));
        }
        std::uint64_t offset = c.partial_before;
        const CancelFlag cancel{0};
        std::uint64_t most_done = 0;
        const ProgressCallback progress = [&](const DownloadProgress& p) {
            most_done = std::max(most_done, p.done);
        };

        const auto result = transfer_object(server.url(), part, offset, EXPECTED,
                                            "VORBEK-1.0.0.0.exe", cancel, progress);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, DownloadError::Kind::WrongSize);
        EXPECT_EQ(result.error().expected, EXPECTED);
        EXPECT_GT(result.error().actual, EXPECTED);
        EXPECT_LE(result.error().actual, EXPECTED + TRANSFER_CHUNK);

        // Everything before the crossing chunk, and not a byte of it.
        const std::string kept = read_file(part);
        EXPECT_LE(kept.size(), EXPECTED);
        EXPECT_LE(result.error().actual - kept.size(), TRANSFER_CHUNK);
        EXPECT_EQ(offset, kept.size());
        EXPECT_TRUE(kept == object_bytes(0, kept.size())) << "the partial file is not the object";
        EXPECT_LE(most_done, EXPECTED);

        // One request, not retried, and the client left the endless stream.
        // The server ends its answer when the client has gone.
        const auto served = server.served(1);
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].range,
                  c.partial_before > 0 ? fmt::format("bytes={}-", c.partial_before) : "");
        EXPECT_LT(served[0].sent, EndlessServer::SAFETY_LIMIT);
    }
}

// The same through a gzip content encoding: a small compressed body that unpacks to far more
// than the object. The bytes are counted as the client decodes them.
TEST(EndlessBody, AGzipBombedObjectStopsWithinOneChunkBeyondTheExpectedLength) {
    constexpr std::uint64_t EXPECTED = 1'000'003;
    test::TestHttpServer server;
    test::Answer bomb;
    bomb.body = std::string(std::size_t{64} << 20, '\0');
    bomb.gzip = true;
    server.script("/objects/bomb", {bomb});
    TempDir dir;
    const fs::path part = dir / "object.part";
    std::uint64_t offset = 0;
    const CancelFlag cancel{0};

    const auto result =
        transfer_object(server.url("/objects/bomb"), part, offset, EXPECTED, "VORBEK-1.0.0.0.exe",
                        cancel, [](const DownloadProgress&) {});

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadError::Kind::WrongSize);
    EXPECT_GT(result.error().actual, EXPECTED);
    EXPECT_LE(result.error().actual, EXPECTED + TRANSFER_CHUNK);
    EXPECT_EQ(offset, fs::file_size(part));
    EXPECT_LE(offset, EXPECTED);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace vorbek
