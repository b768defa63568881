// The proxy setting, read from the environment once per process when the agent is built.
// A test program of its own: changing these variables here must not reach other tests.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "environment.hpp"
#include "http.hpp"
#include "test_http_server.hpp"
#include "vorbek/download.hpp"

namespace vorbek::http {
namespace {

// Checks how the HTTP layer picks a proxy from the environment. ProxyEnvironment saves the eight
// variables in PROXY_VARIABLES, clears them and sets only the ones a case gives. It restores the
// saved values when it goes out of scope, so each case starts from the same empty environment. The
// first test calls read_proxy_environment directly for each case. The second sets the variables
// before any request, then sends one request through a proxy server and one to an exempt address.
constexpr const char* PROXY_VARIABLES[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

// Sets the proxy variables to the given values and unsets the others; restores them all.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const char* name : PROXY_VARIABLES) {
            // Each variable is saved before it is unset, so the destructor can put back set and
            // absent variables alike; an absent one is kept as an empty optional.
            saved_.emplace_back(name, test::environment_value(name));
            test::unset_environment(name);
        }
        for (const auto& [name, value] : values) {
            test::set_environment(name, value);
        }
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            // A variable that was absent before the case is unset again rather than set to an
            // empty value.
            if (value) {
                test::set_environment(name, *value);
            } else {
                test::unset_environment(name);
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ProxyEnvironment, FirstUsableVariableInOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        ProxySetting expected;
    };
    // Each case sets a variable from earlier in PROXY_VARIABLES next to a later one, and the
    // earlier usable one is chosen. A value with no scheme, such as p4:3128, still counts as
    // usable. In the last case no proxy is usable, but no_proxy is still reported because the
    // empty NO_PROXY is passed over.
    const Case cases[] = {
        {{}, {"", ""}},
        {{{"http_proxy", "http://p6:8080"}, {"HTTP_PROXY", "http://p5:8080"}},
         {"http://p5:8080", ""}},
        {{{"https_proxy", "p4:3128"}, {"HTTP_PROXY", "http://p5"}}, {"p4:3128", ""}},
        {{{"all_proxy", "socks5h://p2:1080"}, {"HTTPS_PROXY", "http://p3"}},
         {"socks5h://p2:1080", ""}},
        // Unusable values are passed over.
        {{{"ALL_PROXY", ""},
          {"all_proxy", "gopher://p2"},
          {"HTTPS_PROXY", "http://:80"},
          {"https_proxy", "http://p4:99999"},
          {"HTTP_PROXY", "http://p5:80x"},
          {"http_proxy", "http://user:pw@[::1]:8080"}},
         {"http://user:pw@[::1]:8080", ""}},
        {{{"ALL_PROXY", "http://p1 :80"}, {"NO_PROXY", ""}, {"no_proxy", "localhost,.test"}},
         {"", "localhost,.test"}},
    };
    for (const Case& c : cases) {
        // Built inside the loop, so each case's variables are restored before the next case sets
        // its own.
        ProxyEnvironment environment(c.values);
        EXPECT_EQ(read_proxy_environment(), c.expected) << c.expected.proxy;
    }
}

TEST(ProxyEnvironment, RequestsGoThroughTheProxyUnlessExempt) {
    test::TestHttpServer proxy;
    test::TestHttpServer direct;
    test::Answer via_proxy;
    via_proxy.body = "via proxy";
    proxy.script("/dl/manifest.json", {via_proxy});
    test::Answer straight;
    straight.body = "direct";
    direct.script("/dl/manifest.json", {straight});

    // The agent reads the variables on its first use in this process, which is here.
    ProxyEnvironment environment({{"ALL_PROXY", ""},
                                  {"all_proxy", proxy.url()},
                                  {"HTTP_PROXY", "http://127.0.0.1:1"},
                                  {"NO_PROXY", "127.0.0.1"}});
    // download.invalid cannot be resolved, so this answer can only arrive through the proxy named
    // by all_proxy. HTTP_PROXY points at port 1 and would fail if it were chosen.
    EXPECT_EQ(fetch_document("http://download.invalid/dl/manifest.json"), "via proxy");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A request sent through the proxy carries the full URL as its target and the origin host in
    // its host header.
    EXPECT_EQ(requests[0].target, "http://download.invalid/dl/manifest.json");
    EXPECT_EQ(requests[0].headers.at("host"), "download.invalid");

    EXPECT_EQ(fetch_document(direct.url("/dl/manifest.json")), "direct");
    EXPECT_EQ(direct.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace vorbek::http
