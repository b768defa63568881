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
    // nginx's ssl_protocols, e.g. "TLSv1.1": the only versions the server offers. When set,
    // the server runs under permissive_openssl_conf() and with the legacy ciphers that
    // TLS 1.0 and 1.1 need; nginx's defaults when empty.
    std::string protocols;
};

// An OpenSSL configuration that allows every protocol version from TLS 1.0 on, with the
// ciphers and signatures that the old versions need. A process given it as OPENSSL_CONF
// has no floor from the system's configuration: only what its own code sets can refuse
// an old version.
std::string permissive_openssl_conf();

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
