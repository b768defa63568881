// vorbek-setup against a real nginx serving a static download tree, over HTTP and over
// HTTPS with a test CA that a second build of the program trusts. The same tests run the
// Windows programs under Wine (setup_program.hpp).
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_fixture.hpp"
#include "nginx_server.hpp"
#include "run_program.hpp"
#include "setup_program.hpp"
#include "signer.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/digest.hpp"

namespace fs = std::filesystem;

namespace vorbek::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const Program PROGRAM = target_program(VORBEK_SETUP_PROGRAM);
// The same program with the test CA as its only trust anchor.
const Program TESTCA_PROGRAM = target_program(VORBEK_SETUP_TESTCA_PROGRAM);
const TlsFiles SERVER_TLS{VORBEK_TEST_SERVER_CERT, VORBEK_TEST_SERVER_KEY, ""};
// Signed by the same test CA, for a host name that no test URL uses.
const TlsFiles OTHER_HOST_TLS{VORBEK_OTHER_HOST_CERT, VORBEK_OTHER_HOST_KEY, ""};

struct AccessLine {
    std::string connection;
    int request_on_connection = 0;
    std::string uri;
    int status = 0;
};

std::vector<AccessLine> parse_access_log(const std::string& text) {
    std::vector<AccessLine> lines;
    std::istringstream in(text);
    AccessLine line;
    while (in >> line.connection >> line.request_on_connection >> line.uri >> line.status) {
        lines.push_back(line);
    }
    return lines;
}

class SetupWithNginx : public ::testing::Test {
  protected:
    // Publishes the launcher under root/dl, raw or as an XZ object.
    void publish(bool xz) {
        const std::string sha = sha256_hex(content_);
        std::string object_name = fmt::format("objects/{}/{}", sha.substr(0, 2), sha);
        std::string xz_key;
        fs::create_directories(root_ / "dl" / "objects" / sha.substr(0, 2));
        if (xz) {
            const std::string packed = xz_compress(dir_, content_, "-6");
            object_name += ".xz";
            xz_key = fmt::format(R"(,"xz":{})", packed.size());
            write_file(root_ / "dl" / object_name, packed);
        } else {
            write_file(root_ / "dl" / object_name, content_);
        }
        const std::string manifest = fmt::format(
            R"({{"format":1,"min_launcher":"1.0.0.0","launcher":{{"version":"2.0.0.1","path":"launcher.exe","size":{},"sha256":"{}"{}}},"channels":[]}})",
            content_.size(), sha, xz_key);
        write_file(root_ / "dl" / "manifest.json", manifest);
        write_file(root_ / "dl" / "manifest.json.sig", build_signer().sign_text(manifest) + "\n");
        object_uri_ = "/dl/" + object_name;
    }

    ProgramResult run(const Program& program, const std::string& base,
                      const std::vector<std::string>& environment = {}) {
        ProgramRun run;
        run.arguments = {"--out", target_path(dir_ / "out" / "launcher.exe"), "--info",
                         target_path(dir_ / "result.txt")};
        run.environment = {"VORBEK_DL_BASE=" + base, "TMPDIR=" + tmp_.string()};
        run.environment.insert(run.environment.end(), environment.begin(), environment.end());
        return run_program(program, run);
    }

    void expect_installed(const ProgramResult& result) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(same_bytes(read_file(dir_ / "out" / "launcher.exe"), content_));
        EXPECT_EQ(read_file(dir_ / "result.txt"),
                  fmt::format("ok\n2.0.0.1\n{}\n{}\n", sha256_hex(content_), content_.size()));
        EXPECT_TRUE(fs::is_empty(tmp_));
    }

    // Manifest, signature and object, in this order, on one kept-alive connection.
    void expect_one_connection(const NginxServer& server) {
        const auto lines = parse_access_log(server.access_log());
        ASSERT_EQ(lines.size(), 3u) << server.access_log();
        const std::vector<std::string> uris = {"/dl/manifest.json", "/dl/manifest.json.sig",
                                               object_uri_};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].uri, uris[i]);
            EXPECT_EQ(lines[i].status, 200);
            EXPECT_EQ(lines[i].connection, lines[0].connection);
            EXPECT_EQ(lines[i].request_on_connection, static_cast<int>(i) + 1);
        }
    }

    TempDir dir_;
    fs::path root_ = dir_ / "www";
    fs::path tmp_ = [this] {
        fs::create_directory(dir_ / "tmp");
        return dir_ / "tmp";
    }();
    std::string content_ = make_content(3 * 1024 * 1024 + 11, 42);
    std::string object_uri_;
};

TEST_F(SetupWithNginx, InstallsOverHttpRawAndXz) {
    for (const bool xz : {false, true}) {
        SCOPED_TRACE(xz ? "xz" : "raw");
        publish(xz);
        NginxServer server(root_, dir_ / (xz ? "nginx-xz" : "nginx-raw"));
        const auto result = run(PROGRAM, server.url("/dl"));
        expect_installed(result);
        EXPECT_THAT(result.out, HasSubstr("Downloading the launcher... 100%\n"));
        expect_one_connection(server);
    }
}

TEST_F(SetupWithNginx, InstallsOverHttpsWithTheTrustedTestCa) {
    publish(true);
    NginxServer server(root_, dir_ / "nginx", SERVER_TLS);
    ASSERT_THAT(server.url(), StartsWith("https://"));
    expect_installed(run(TESTCA_PROGRAM, server.url("/dl")));
    expect_one_connection(server);
}

TEST_F(SetupWithNginx, TheDefaultAnchorsRefuseTheTestCertificate) {
    publish(false);
    NginxServer server(root_, dir_ / "nginx", SERVER_TLS);
    const auto result = run(PROGRAM, server.url("/dl"));
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_THAT(result.err, StartsWith("vorbek-setup: The update information could not be read: "
                                       "could not reach the download server: "));
    EXPECT_THAT(result.err, HasSubstr("certificate"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "launcher.exe"));
    EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + result.err.substr(14));
    EXPECT_TRUE(parse_access_log(server.access_log()).empty());
}

TEST_F(SetupWithNginx, ACertificateForAnotherHostNameIsRefused) {
    publish(false);
    NginxServer server(root_, dir_ / "nginx", OTHER_HOST_TLS);
    // The CA is trusted, so only the name can fail, by address and by name.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const auto result =
            run(TESTCA_PROGRAM, fmt::format("https://{}:{}/dl", host, server.port()));
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_THAT(result.err, StartsWith("vorbek-setup: The update information could not be "
                                           "read: could not reach the download server: "));
        // The client's text names the certificate and the host it was asked for.
        EXPECT_THAT(result.err, HasSubstr("certificate"));
        EXPECT_THAT(result.err, HasSubstr(host));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "launcher.exe"));
        EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + result.err.substr(14));
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
    EXPECT_TRUE(parse_access_log(server.access_log()).empty());
}

// Servers that each offer one protocol version, directly, behind a redirect and as an HTTPS
// proxy. The program runs under an OpenSSL configuration that allows TLS 1.0 and 1.1, so
// only its own floor can refuse them; a refused run requests nothing.
TEST_F(SetupWithNginx, OnlyTls12AndNewerAreAccepted) {
    publish(false);
    write_file(dir_ / "openssl.cnf", permissive_openssl_conf());
    const std::string openssl_conf = "OPENSSL_CONF=" + target_path(dir_ / "openssl.cnf");
    enum class Route { Direct, Redirect, Proxy };
    struct Case {
        std::string protocol;
        Route route;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"TLSv1", Route::Direct, false},   {"TLSv1.1", Route::Direct, false},
        {"TLSv1.2", Route::Direct, true},  {"TLSv1.3", Route::Direct, true},
        {"TLSv1", Route::Redirect, false}, {"TLSv1.1", Route::Proxy, false},
        {"TLSv1", Route::Proxy, false},    {"TLSv1.2", Route::Proxy, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        const char* route = c.route == Route::Direct     ? "direct"
                            : c.route == Route::Redirect ? "redirect"
                                                         : "proxy";
        SCOPED_TRACE(fmt::format("{} {}", c.protocol, route));
        fs::remove(dir_ / "out" / "launcher.exe");
        fs::remove(dir_ / "result.txt");
        TlsFiles tls = SERVER_TLS;
        tls.protocols = c.protocol;
        NginxServer server(root_, dir_ / fmt::format("nginx-{}", ++number), tls);
        TestHttpServer plain;  // the first hop of the redirect
        Answer redirect;
        redirect.status = 302;
        redirect.headers = {{"Location", server.url("/dl/manifest.json")}};
        plain.script("/dl/manifest.json", {redirect});
        std::vector<std::string> environment = {openssl_conf};
        std::string base = server.url("/dl");
        if (c.route == Route::Redirect) {
            base = plain.url("/dl");
        } else if (c.route == Route::Proxy) {
            // A plain http URL through the proxy: the request goes to nginx over TLS, and
            // nginx answers it from its own folder.
            environment.push_back(fmt::format("ALL_PROXY=https://127.0.0.1:{}", server.port()));
            base = fmt::format("http://127.0.0.1:{}/dl", server.port());
        }
        const auto result = run(TESTCA_PROGRAM, base, environment);
        if (c.accepted) {
            expect_installed(result);
            EXPECT_EQ(parse_access_log(server.access_log()).size(), 3u) << server.access_log();
            continue;
        }
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_THAT(result.err, StartsWith("vorbek-setup: The update information could not be "
                                           "read: could not reach the download server: "));
        EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + result.err.substr(14));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "launcher.exe"));
        EXPECT_TRUE(fs::is_empty(tmp_));
        EXPECT_EQ(server.access_log(), "");
    }
}

}  // namespace
}  // namespace vorbek::test
