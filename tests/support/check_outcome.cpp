// The outcome text of a manifest check.
#include "check_outcome.hpp"

#include <gtest/gtest.h>

namespace vorbek::test {

std::string check_outcome(const std::expected<void, ManifestError>& result) {
    if (result) {
        return "";
    }
    EXPECT_EQ(result.error().kind, ManifestError::Kind::Invalid) << to_string(result.error());
    return result.error().text;
}

}  // namespace vorbek::test
