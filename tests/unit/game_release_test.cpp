// The game release check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "check_outcome.hpp"
#include "rules.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

// Runs check_game_release over a table of releases and compares the text from test::check_outcome
// with the expected message, where an empty message means the release is accepted. The cases also
// show the order of the checks. A release with a bad file name, a zero size and a bad sha256
// reports only the file name, and a bad sha256 is reported ahead of a zero size.
TEST(GameReleaseCheck, Rules) {
    // 64 lowercase hex digits of the right length, so in most cases the other fields alone decide
    // the outcome.
    const std::string sha(64, 'd');
    struct Case {
        GameRelease release;
        std::string expected;
    };
    const Case cases[] = {
        {{"1.0 beta", "Game Data.zip", 1, sha}, ""},
        {{"...", " con ", 1, sha}, ""},
        {{"1/2", "game.zip", 1, sha}, R"(version "1/2")"},
        {{"", "game.zip", 1, sha}, R"(version "")"},
        {{"1\n", "game.zip", 1, sha}, R"(version "1\n")"},
        {{"1", "C:", 1, sha}, R"(file name "C:")"},
        {{"1", "..", 1, sha}, R"(file name "..")"},
        {{"1", "a\\b", 0, "bad"}, R"(file name "a\\b")"},
        {{"1", "game.zip", 1, sha.substr(1).append(1, 'D')},
         "sha256 is not 64 lowercase hex digits"},
        {{"1", "game.zip", 0, sha.substr(1)}, "sha256 is not 64 lowercase hex digits"},
        {{"1", "game.zip", 0, sha}, "size is zero"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::check_outcome(check_game_release(c.release)), c.expected)
            << c.release.version;
    }
}

}  // namespace
}  // namespace vorbek
