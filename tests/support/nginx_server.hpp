// A real nginx for end-to-end tests: serves a static folder on 127.0.0.1 at a free port,
// over HTTP or HTTPS, as one process started by the test and stopped with the object. Its
// access log holds one line per request: "{connection} {request number on it} {uri} {status}".
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorbek::test {

struct TlsFiles {
    std::filesystem::path certificate;  // PEM chain of the server
    std::filesystem::path key;
};

class NginxServer {
  public:
    // `state` is a folder for the configuration, logs and temporary files.
    NginxServer(const std::filesystem::path& root, const std::filesystem::path& state,
                std::optional<TlsFiles> tls = std::nullopt);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http[s]://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "") const;
    std::string access_log() const;

  private:
    bool start();
    void stop();

    std::filesystem::path root_;
    std::filesystem::path state_;
    std::optional<TlsFiles> tls_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vorbek::test
