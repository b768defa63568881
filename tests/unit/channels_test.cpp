// Channel acceptance and the anims list check.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check_outcome.hpp"
#include "rules.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

// Builds a one-byte ContentFile whose digest is 64 'e' characters, so it passes the
// 64-lowercase-hex rule. The fourth field is left empty, so no compressed size is set.
ContentFile file(std::string path) {
    return ContentFile{std::move(path), 1, std::string(64, 'e'), {}};
}

// Only the id and kind are set. The uniqueness test relies on game channels having no rules on
// their own fields, so ids such as "a/b" or "" are still accepted.
Channel game_channel(std::string id) {
    Channel channel;
    channel.id = std::move(id);
    channel.kind = ChannelKind::Game;
    return channel;
}

// A mod that passes every rule: the "valid mod" case changes nothing and expects no reason. Its
// exe "mod.exe" is listed in its content, which the "empty content" and "Mod.exe" cases break.
Channel mod_channel(std::string id) {
    Channel channel;
    channel.id = std::move(id);
    channel.kind = ChannelKind::Mod;
    channel.version = std::string("1.0");
    channel.exe = std::string("mod.exe");
    channel.content = {file("mod.exe"), file("data/mod.pak")};
    return channel;
}

// Assigns through a temporary (keeps GCC 12's -Wrestrict false positive on assignments of
// string literals inside lambdas away).
void set(std::string& field, std::string value) {
    field = std::move(value);
}

// Each case starts from the valid mod "m" and applies one change. It then checks that
// rules::mod_rejection gives exactly the expected text, or nullopt. It also checks that
// accept_channel accepts only when there is no reason.
TEST(ChannelAcceptance, ModRules) {
    struct Case {
        const char* what;
        std::function<void(Channel&)> change;
        std::optional<std::string> reason;
    };
    // The game's-id rule ignores ASCII case, so "VanillA" is refused as "vanilla". The duplicate
    // check also folds case, so "MOD.exe" repeats "mod.exe". The exe-listed-in-content rule
    // compares bytes exactly, so "Mod.exe" is not found among "mod.exe" and "data/mod.pak".
    const Case cases[] = {
        {"valid mod", [](Channel&) {}, std::nullopt},
        {"id with a leading dot", [](Channel& c) { set(c.id, ".m"); }, R"(mod ".m": id ".m")"},
        {"id with a tab", [](Channel& c) { set(c.id, "a\tb"); }, R"(mod "a\tb": id "a\tb")"},
        {"version with a slash", [](Channel& c) { set(c.version, "1/2"); },
         R"(mod "m": version "1/2")"},
        {"empty exe", [](Channel& c) { set(c.exe, ""); }, R"(mod "m": exe "")"},
        {"exe in a folder", [](Channel& c) { set(c.exe, "bin/mod.exe"); },
         R"(mod "m": exe "bin/mod.exe")"},
        {"the game's id in any case", [](Channel& c) { set(c.id, "VanillA"); },
         R"(mod id "vanilla" is the game's)"},
        {"game archive",
         [](Channel& c) {
             // Fields that look well formed do not matter; any game archive on a mod is refused.
             c.game = GameRelease{"1", "g.zip", 1, std::string(64, 'a')};
         },
         R"(mod "m" has a game archive)"},
        {"content listed twice", [](Channel& c) { c.content.push_back(file("MOD.exe")); },
         "a path is listed twice"},
        {"empty content", [](Channel& c) { c.content.clear(); },
         R"(mod "m" does not list its exe "mod.exe")"},
        {"exe matched byte for byte", [](Channel& c) { set(c.exe, "Mod.exe"); },
         R"(mod "m" does not list its exe "Mod.exe")"},
        {"earliest rule wins",
         [](Channel& c) {
             set(c.version, "");
             set(c.exe, "");
             // Version, exe and content are all broken at once, yet only the version is reported.
             // So the version rule is judged before the exe rule and the exe-listed rule.
             c.content.clear();
         },
         R"(mod "m": version "")"},
    };
    for (const auto& c : cases) {
        Channel channel = mod_channel("m");
        c.change(channel);
        EXPECT_EQ(rules::mod_rejection(channel), c.reason) << c.what;
        // A fresh list for each case, so an id taken by an earlier case cannot cause a refusal
        // here.
        std::vector<std::string> seen;
        EXPECT_EQ(accept_channel(seen, channel), !c.reason.has_value()) << c.what;
    }
}

// All steps share one seen list. An accepted channel adds its id folded to ASCII lower case. Any
// later channel whose folded id is already there is refused, whatever its kind. A refused channel
// adds nothing, so "SHARED" is still accepted after the unknown channel and the bad mod.
TEST(ChannelAcceptance, UniquenessAcrossALoad) {
    Channel unknown = game_channel("Shared");
    unknown.kind = ChannelKind::Unknown;
    Channel bad_mod = mod_channel("shared");
    bad_mod.content.clear();

    struct Step {
        Channel channel;
        bool accepted;
    };
    // "Extra" as a mod and then "extra" as a game shows the list spans both kinds. Game ids are
    // accepted without any field rules.
    const Step steps[] = {
        {game_channel("Main"), true},
        {game_channel("main"), false},
        {unknown, false},  // never takes its id
        {bad_mod, false},  // a rejected mod takes no id either
        {game_channel("SHARED"), true},
        {mod_channel("shared"), false},
        {game_channel("vanilla"), true},
        {mod_channel("vanilla"), false},
        {game_channel("a/b"), true},  // no rules on a game channel's own fields
        {game_channel(""), true},
        {game_channel("\xC3\x89"), true},
        {game_channel("\xC3\xA9"), true},  // only ASCII letters are folded
        {mod_channel("Extra"), true},
        {game_channel("extra"), false},
    };
    std::vector<std::string> seen;
    for (const auto& step : steps) {
        EXPECT_EQ(accept_channel(seen, step.channel), step.accepted) << step.channel.id;
    }
    // The folded ids in acceptance order. Non-ASCII bytes are kept as given, and the empty id
    // counts as an id like any other.
    const std::vector<std::string> expected = {"main", "shared",   "vanilla",  "a/b",
                                               "",     "\xC3\x89", "\xC3\xA9", "extra"};
    EXPECT_EQ(seen, expected);
}

// An empty list passes. Otherwise "bake.json" must appear at the root, spelled exactly in lower
// case; "Bake.json" and "sub/bake.json" do not count. A case-folded duplicate, or a path breaking
// the path rule, gives its own text.
TEST(AnimsList, Rules) {
    struct Case {
        std::vector<ContentFile> anims;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{file("idle.anim"), file("bake.json")}, ""},
        {{file("Bake.json")}, "no bake.json"},
        {{file("sub/bake.json")}, "no bake.json"},
        {{file("idle.anim")}, "no bake.json"},
        {{file("bake.json"), file("BAKE.JSON")}, "a path is listed twice"},
        {{file("bake.json"), file("x\\y")}, R"(path "x\\y")"},
    };
    for (const auto& c : cases) {
        // The empty text stands for a passing check. The list size is printed to tell the cases
        // apart on failure.
        EXPECT_EQ(test::check_outcome(check_anims_list(c.anims)), c.expected) << c.anims.size();
    }
}

}  // namespace
}  // namespace vorbek
