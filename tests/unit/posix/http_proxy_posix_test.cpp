// The proxy variables where names differ by case: an upper-case name comes before the
// lower-case one. (Windows has one variable for both.) A test program of its own: changing
// these variables here must not reach other tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.hpp"
#include "http.hpp"

namespace vorbek::http {
namespace {

TEST(ProxyEnvironment, UpperCaseNamesComeFirst) {
    struct Case {
        std::string upper;
        std::string lower;
        std::string upper_value;
        std::string lower_value;
        ProxySetting expected;
    };
    const Case cases[] = {
        {"ALL_PROXY", "all_proxy", "http://p1:1", "http://p2:2", {"http://p1:1", ""}},
        {"NO_PROXY", "no_proxy", "example.org", "other.org", {"", "example.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upper);
        std::vector<std::unique_ptr<test::ScopedVariable>> variables;
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                 "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
            const std::optional<std::string> value = name == c.upper ? std::optional(c.upper_value)
                                                     : name == c.lower
                                                         ? std::optional(c.lower_value)
                                                         : std::nullopt;
            variables.push_back(std::make_unique<test::ScopedVariable>(name, value));
        }
        EXPECT_EQ(read_proxy_environment(), c.expected);
    }
}

}  // namespace
}  // namespace vorbek::http
