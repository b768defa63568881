// The load of a signed manifest: fatal problems fail it, tolerated ones only remove or
// empty their part.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "signer.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

// HASH is exactly 64 lowercase hex digits, so it passes the sha256 check that rejects "short". Any
// record that uses it fails only on the value a case changes on purpose.
const std::string HASH = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Signs the exact bytes being loaded with the test signer, so the signature always matches and
// every case reaches the reading and checking steps. As SignatureComesFirst shows, signing other
// bytes would end the load at the signature instead.
std::expected<Manifest, ManifestError> load_signed(std::string_view document) {
    return load_manifest(document, test::build_signer().sign_text(document));
}

// Builds one content entry object with size 1 and HASH. The path is pasted in unescaped, so
// callers pass only text that needs no JSON escaping.
std::string file(std::string_view path) {
    return R"({"path":")" + std::string(path) + R"(","size":1,"sha256":")" + HASH + R"("})";
}
// Builds a game release object. The size defaults to 1 because a size of zero is itself fatal
// ("size is zero"), and a case means to break only the field it names.
std::string game(std::string_view version, std::string_view name, std::string_view sha256,
                 int size = 1) {
    return R"({"version":")" + std::string(version) + R"(","file":")" + std::string(name) +
           R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + std::string(sha256) + R"("})";
}
// Wraps a comma-separated list of channel objects (possibly empty) in a format 1 manifest with an
// empty min_launcher.
std::string with_channels(std::string_view channels) {
    return R"({"format":1,"min_launcher":"","channels":[)" + std::string(channels) + "]}";
}

// The smallest document that loads: format 1, the required keys and no channels. Other cases
// append to it or compare against it.
const std::string MINIMAL = with_channels("");

// Each case fails the load, and the expected error is the first fatal problem in the fixed order:
// signature, reading the JSON, format, then game releases.
TEST(LoadManifest, FatalProblemsInOrder) {
    struct Case {
        std::string what;
        std::string document;
        ManifestError expected;
    };
    // Carries its own "game": key so it can be spliced into a channel object. File name, size and
    // hash are all valid, so the version "1/2" is the only fault.
    const std::string bad_game = R"("game":)" + game("1/2", "g.zip", HASH);
    // Where a case holds two faults, the expected error names the one the load reports first. A
    // missing key wins over format 2, and format 2 wins over a bad release. The first channel wins
    // over later ones, and a release's file name wins over its sha256. The byte-order mark is not
    // skipped, so reading fails at column 1. For the trailing byte, the column is one-based: with
    // MINIMAL of length L, the space sits at offset L and the x at offset L+1, which is column
    // L+2.
    const Case cases[] = {
        {"signed text that is not JSON", "<html>",
         ManifestError::unreadable("expected value at line 1 column 1")},
        {"signed empty document", "",
         ManifestError::unreadable("EOF while parsing a value at line 1 column 0")},
        {"byte-order mark", "\xEF\xBB\xBF" + MINIMAL,
         ManifestError::unreadable("expected value at line 1 column 1")},
        {"another byte after the document", MINIMAL + " x",
         ManifestError::unreadable("trailing characters at line 1 column " +
                                   std::to_string(MINIMAL.size() + 2))},
        {"format 2", R"({"format":2,"min_launcher":"","channels":[]})",
         ManifestError::needs_newer_launcher()},
        {"format 2 without min_launcher: reading comes first", R"({"format":2,"channels":[]})",
         ManifestError::unreadable("missing field `min_launcher` at line 1 column 26")},
        {"format 2 with a bad game release: the format comes first",
         R"({"format":2,"min_launcher":"","channels":[{"id":"c","name":"n","version":"1",)"
         R"("exe":"e",)" +
             bad_game + "}]}",
         ManifestError::needs_newer_launcher()},
        // Game releases are judged before any channel is removed.
        {"bad game release in a channel of unknown kind",
         with_channels(R"({"id":"c","name":"n","version":"1","exe":"e","kind":"Game",)" + bad_game +
                       "}"),
         ManifestError::invalid(R"(version "1/2")")},
        {"bad game release in a channel whose id repeats",
         with_channels(R"({"id":"c","name":"n","version":"1","exe":"e"},)"
                       R"({"id":"C","name":"n","version":"1","exe":"e",)" +
                       bad_game + "}"),
         ManifestError::invalid(R"(version "1/2")")},
        {"bad game release in a mod channel, which may not have one",
         with_channels(R"({"id":"m","name":"n","version":"1","exe":"m.exe","kind":"mod",)"
                       R"("content":[)" +
                       file("m.exe") + R"(],"game":)" + game("1", "g.zip", "short") + "}"),
         ManifestError::invalid("sha256 is not 64 lowercase hex digits")},
        {"the first of two bad game releases",
         with_channels(R"({"id":"a","name":"n","version":"1","exe":"e","game":)" +
                       game("1", "g.zip", HASH, 0) +
                       R"(},{"id":"b","name":"n","version":"1",)"
                       R"("exe":"e",)" +
                       bad_game + "}"),
         ManifestError::invalid("size is zero")},
        {"bad file name and bad sha256",
         with_channels(R"({"id":"a","name":"n","version":"1","exe":"e","game":)" +
                       game("1", "a/b", "x") + "}"),
         ManifestError::invalid(R"(file name "a/b")")},
    };
    // ASSERT_FALSE stops the loop at the first case that loads, because calling error() on a
    // success would be invalid. The case's description is streamed so the failure names it.
    for (const auto& c : cases) {
        auto loaded = load_signed(c.document);
        ASSERT_FALSE(loaded) << c.what;
        // Printing the actual error's display text shows which check fired when the kinds differ.
        EXPECT_EQ(loaded.error(), c.expected) << c.what << ": " << to_string(loaded.error());
    }
}

// The signature is checked before the text is read at all, so any mismatch yields bad_signature
// whatever else is wrong.
TEST(LoadManifest, SignatureComesFirst) {
    const std::string signature = test::build_signer().sign_text(MINIMAL);
    // Control: the signature is good for MINIMAL itself, so the failures below come only from the
    // changed text or signature.
    ASSERT_TRUE(load_manifest(MINIMAL, signature));
    // A wrong signature on text that is not JSON at all is a bad signature, not unreadable.
    EXPECT_EQ(load_manifest("<html>", signature).error(), ManifestError::bad_signature());
    // One appended newline is white space that reading would accept (see AcceptedForms). It still
    // changes the signed bytes, so the signature covers the text byte for byte.
    EXPECT_EQ(load_manifest(MINIMAL + "\n", signature).error(), ManifestError::bad_signature());
    // An empty signature is reported as bad_signature, not as some other kind of error.
    EXPECT_EQ(load_manifest(MINIMAL, "").error(), ManifestError::bad_signature());
}

// Each form loads: trailing white space, format 0, and a channel whose kind is not recognised.
TEST(LoadManifest, AcceptedForms) {
    for (const std::string& document :
         {MINIMAL, MINIMAL + " \t\r\n",
          std::string(R"({"format":0,"min_launcher":"","channels":[]})"),
          with_channels(R"({"id":"x","name":"n","version":"1","exe":"e","kind":"other"})")}) {
        auto loaded = load_signed(document);
        ASSERT_TRUE(loaded) << document << ": " << to_string(loaded.error());
        // All four leave no channels. The first three list none, and the fourth's only channel has
        // the unknown kind "other", so it is removed rather than failing the load.
        EXPECT_TRUE(loaded->channels.empty());
    }
}

// The document also holds values the load does not judge: a mod id with a space, a version "?", a
// mod channel "nowhere", a news date "not a date" and the address "::1". It includes a mod channel
// with no game release that lists its exe in content.
TEST(LoadManifest, ValidManifestIsReturnedAsRead) {
    const std::string document = R"({"format":1,"min_launcher":"1.0.0.0",
      "launcher":{"version":"1.4.0.7","path":"VorbekLauncher.exe","size":5,"sha256":")" +
                                 HASH +
                                 R"("},
      "channels":[{"id":"main","name":"Main","version":"0.9","exe":"game.exe",
        "game":)" + game("0.9", "game.zip", HASH) +
                                 R"(,
        "content":[)" + file("game.exe") +
                                 R"(],"anims":[)" + file("bake.json") + R"(],
        "packs":{"game":[{"id":"base","format":"kxfm","compression":"xz","size":3,
          "sha256":")" + HASH + R"(","files":[)" +
                                 file("p/a.dat") + R"(]}]}},
        {"id":"tool","name":"Tool","version":"1","exe":"tool.exe","kind":"mod",
         "content":[)" + file("tool.exe") +
                                 R"(]}],
      "mods":[{"id":"x y","name":"","version":"?","channels":["nowhere"],"files":[]}],
      "news":[{"title":"t","date":"not a date","body":""}],
      "servers":[{"id":"eu","name":"Europe","channel":"main","game":"g","address":"::1",
        "port":7777,"cert_sha256":")" +
                                 HASH + R"(","version":"1.2"}]})";
    auto loaded = load_signed(document);
    ASSERT_TRUE(loaded) << to_string(loaded.error());
    // Comparing with the plain parse, not a written-out manifest, states that the load changed
    // nothing. Dereferencing assumes the parse succeeds, which the load's success already implies.
    EXPECT_EQ(*loaded, *parse_manifest(document));
    // These two checks confirm the parse really read a launcher and both channels. Otherwise the
    // equality above could hold between two manifests that both lack them.
    EXPECT_TRUE(loaded->launcher);
    EXPECT_EQ(loaded->channels.size(), 2u);
}

TEST(LoadManifest, ToleratedProblemsOnlyRemoveTheirPart) {
    // A pack set of format 2 is tolerated, unlike a manifest of format 2: only channel m1's pack
    // set is dropped and the load still succeeds.
    const std::string bad_packs = R"("packs":{"format":2})";
    const std::string document = R"({"format":1,"min_launcher":"1",
      "launcher":{"version":"1.4","path":"VorbekLauncher.exe","size":5,"sha256":")" +
                                 HASH +
                                 R"("},
      "channels":[
        {"id":"main","name":"Main","version":"1","exe":"game.exe",
         "content":[)" + file("../escape") +
                                 R"(],"anims":[)" + file("bake.json") + R"(],
         "packs":{"anims":[],"game":[]}},
        {"id":"MAIN","name":"Again","version":"1","exe":"game.exe"},
        {"id":"odd","name":"Odd","version":"1","exe":"game.exe","kind":"MOD"},
        {"id":"m1","name":"Mod","version":"1","exe":"m.exe","kind":"mod",
         "content":[)" + file("m.exe") +
                                 R"(],"anims":[)" + file("walk.anim") + R"(],)" + bad_packs + R"(},
        {"id":"m2","name":"Mod","version":"1","exe":"m.exe","kind":"mod",
         "content":[)" + file("M.exe") +
                                 R"(]},
        {"id":"m2","name":"Game","version":"1","exe":"x"},
        {"id":"m1","name":"Game","version":"1","exe":"x"}],
      "news":[["t","d","b"]],
      "servers":[
        {"id":"a","name":"A","channel":"c","game":"g","address":"a.test","port":1,
         "cert_sha256":")" + HASH +
                                 R"(","version":"1"},
        {"id":"b","name":"B","channel":"c","game":"g","address":"b.test","port":0,
         "cert_sha256":")" + HASH +
                                 R"(","version":"1"},
        {"id":"c","name":"C","channel":"c","game":"g","address":"c.test","port":3,
         "cert_sha256":")" + HASH +
                                 R"(","version":"1"}]})";
    // The plain parse must accept the whole document. Every problem planted here is found only by
    // the load's checks, not by reading.
    auto parsed = parse_manifest(document);
    ASSERT_TRUE(parsed) << parsed.error().text();

    // What the load may change, and nothing else.
    Manifest expected = *parsed;
    // The launcher release is removed while the rest of the manifest still loads.
    expected.launcher.reset();
    auto& channels = expected.channels;
    // main stays with its content emptied and its pack set kept; MAIN repeats its id; odd
    // has an unknown kind; m1 stays with its anims emptied and its pack set dropped; m2 does
    // not list its exe and so leaves its id free for the game channel after it; the last
    // channel repeats m1.
    channels[0].content.clear();
    // Index 3 is m1; only the list with "walk.anim" and the pack set with bad_packs change.
    channels[3].anims.clear();
    channels[3].packs.reset();
    // Indices count the seven parsed channels: 0 main, 1 MAIN, 2 odd, 3 m1, 4 the mod m2, 5 the
    // game m2, 6 the game m1. Ids clash regardless of case ("MAIN" against "main"), while m2's
    // "M.exe" does not count as its exe "m.exe". The braced list copies the three elements before
    // the assignment replaces the vector.
    channels = {channels[0], channels[3], channels[5]};
    // Server b, the one with port 0, is removed; servers a and c with ports 1 and 3 stay.
    expected.servers.erase(expected.servers.begin() + 1);

    auto loaded = load_signed(document);
    ASSERT_TRUE(loaded) << to_string(loaded.error());
    // Whole-record equality also proves that the news item in array form survives the load.
    EXPECT_EQ(*loaded, expected);
}

}  // namespace
}  // namespace vorbek
