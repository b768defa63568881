// A real nginx started and stopped by a test.
#include "nginx_server.hpp"

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace vorbek::test {
namespace {

// Port and address are put in network byte order; port 0 leaves the choice of port to the kernel.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that was free a moment ago; nginx may still lose it to another process, which
// start() notices and answers with another port.
std::uint16_t free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    }
    ::close(s);
    return ntohs(address.sin_port);
}

// One connection attempt: success means nginx is listening on the port. The probe socket is closed
// either way.
bool accepts_connections(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

}  // namespace

// The sections chain from openssl_conf to the system default, where MinProtocol sets the lowest
// version and SECLEVEL=0 lets the old ciphers and signatures through.
std::string permissive_openssl_conf() {
    return "openssl_conf = openssl_init\n"
           "[openssl_init]\n"
           "ssl_conf = ssl_section\n"
           "[ssl_section]\n"
           "system_default = system_default_section\n"
           "[system_default_section]\n"
           "MinProtocol = TLSv1\n"
           "CipherString = DEFAULT:@SECLEVEL=0\n";
}

// Root and state are made absolute, as the generated configuration names them without regard to
// nginx's working folder. Each attempt picks a new port; after five failed attempts the error log
// of the last one is thrown.
NginxServer::NginxServer(const fs::path& root, const fs::path& state, std::optional<TlsFiles> tls)
    : root_(fs::absolute(root)), state_(fs::absolute(state)), tls_(std::move(tls)) {
    // The temp paths in the configuration lie inside this folder, which must exist before nginx
    // starts.
    fs::create_directories(state_ / "temp");
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start()) {
            return;
        }
    }
    throw std::runtime_error("nginx did not start: " + read_file(state_ / "error.log"));
}

NginxServer::~NginxServer() {
    stop();
}

// Writes a configuration for a fresh port, spawns nginx and polls until it accepts connections.
// Returns false when nginx ended at once or did not listen within the deadline, so the constructor
// can try another port.
bool NginxServer::start() {
    port_ = free_port();
    std::string tls_lines;
    if (tls_) {
        tls_lines =
            fmt::format("    ssl_certificate {};\n    ssl_certificate_key {};\n",
                        fs::absolute(tls_->certificate).string(), fs::absolute(tls_->key).string());
        // Only with protocols set are ssl_protocols and the legacy ciphers written; otherwise
        // nginx keeps its own defaults.
        if (!tls_->protocols.empty()) {
            tls_lines += fmt::format(
                "    ssl_protocols {};\n    ssl_ciphers DEFAULT:@SECLEVEL=0;\n", tls_->protocols);
        }
    }
    // One process without a master: it keeps the starting user (files in the test's private
    // folders stay readable) and ends with the test.
    const std::string config = fmt::format(
        R"(daemon off;
master_process off;
worker_processes 1;
pid {state}/nginx.pid;
error_log {state}/error.log warn;
events {{ worker_connections 64; }}
http {{
  log_format requests '$connection $connection_requests $request_uri $status';
  access_log {state}/access.log requests;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  client_body_temp_path {state}/temp/body;
  proxy_temp_path {state}/temp/proxy;
  fastcgi_temp_path {state}/temp/fastcgi;
  uwsgi_temp_path {state}/temp/uwsgi;
  scgi_temp_path {state}/temp/scgi;
  server {{
    listen 127.0.0.1:{port}{ssl};
{tls}    root {root};
  }}
}}
)",
        fmt::arg("state", state_.string()), fmt::arg("port", port_),
        fmt::arg("ssl", tls_ ? " ssl" : ""), fmt::arg("tls", tls_lines),
        fmt::arg("root", root_.string()));
    // The configuration is rewritten on each attempt because the port changes.
    write_file(state_ / "nginx.conf", config);
    // The access log is emptied, so access_log() holds only requests to this server.
    write_file(state_ / "access.log", "");

    // argv points into these strings, so `texts` must live until posix_spawn has returned.
    std::vector<std::string> texts = {VORBEK_NGINX_COMMAND,
                                      "-p",
                                      state_.string(),
                                      "-c",
                                      (state_ / "nginx.conf").string(),
                                      "-e",
                                      (state_ / "error.log").string()};
    std::vector<char*> argv;
    for (std::string& t : texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    // nginx gets no environment of the test's, only the OpenSSL configuration it may need.
    std::string openssl_conf;
    std::vector<char*> envp;
    // The environment holds OPENSSL_CONF only when old protocols are asked for; otherwise it is
    // empty.
    if (tls_ && !tls_->protocols.empty()) {
        write_file(state_ / "openssl.cnf", permissive_openssl_conf());
        openssl_conf = "OPENSSL_CONF=" + (state_ / "openssl.cnf").string();
        envp.push_back(openssl_conf.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null; standard output is appended to error.log, and standard
    // error is then duplicated from it, so startup messages land in the log that the constructor's
    // error quotes.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string log = (state_ / "error.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned =
        ::posix_spawn(&pid_, VORBEK_NGINX_COMMAND, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start nginx: ") + std::strerror(spawned));
    }
    // Up to 20 seconds, polled every 20 ms: about a thousand checks at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG reaps only a process that has already ended, which here means nginx gave up, for
        // instance on a port taken in the meantime.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // ended at once, usually because the port was taken meanwhile
            return false;
        }
        if (accepts_connections(port_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Timed out: stop() kills and reaps the process before the next attempt.
    stop();
    return false;
}

// SIGTERM, then a blocking wait reaps the process; pid_ = -1 makes later calls, such as the
// destructor's, do nothing.
void NginxServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string NginxServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

// Reads the whole file on each call, so it reflects every request logged so far.
std::string NginxServer::access_log() const {
    return read_file(state_ / "access.log");
}

}  // namespace vorbek::test
