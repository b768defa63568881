// The pack and pack set checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check_outcome.hpp"
#include "rules.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

using test::check_outcome;

const std::string SHA(64, 'b');

ContentFile file(std::string path, std::uint64_t size = 1) {
    return ContentFile{std::move(path), size, SHA, {}};
}

// The two default files have sizes 2 and 3, so a default pack's files add up to 5: raw_size 5
// passes and raw_size 6 fails with "raw_size is 5, manifest says 6".
Pack pack(std::string id, std::vector<ContentFile> files = {file("a.bin", 2), file("b.bin", 3)}) {
    Pack p;
    p.id = std::move(id);
    // Only a lower-case format is accepted; "KXFM" and the empty string are both refused.
    p.format = std::string("kxfm");
    p.compression = Compression::Xz;
    // A nonzero compressed size, since a size of zero is its own failure.
    p.size = 100;
    p.sha256 = SHA;
    p.files = std::move(files);
    return p;
}

// Gives a pack a well-formed 64-digit container digest and a nonzero container size, the pair the
// container rules need together.
Pack with_container(Pack p) {
    p.container_sha256 = std::string(64, 'c');
    p.container_size = 200;
    return p;
}

// Assigns through a temporary (keeps GCC 12's -Wrestrict false positive on assignments of
// string literals inside lambdas away).
void set(std::string& field, std::string value) {
    field = std::move(value);
}

TEST(PackCheck, Rules) {
    struct Case {
        const char* what;
        std::function<void(Pack&)> change;
        std::string expected;
    };
    // Each case changes one field of a valid pack and names the single message expected; an empty
    // expectation means the check passes.
    const Case cases[] = {
        {"valid pack", [](Pack&) {}, ""},
        {"zstd", [](Pack& p) { p.compression = Compression::Zstd; }, ""},
        {"with a container", [](Pack& p) { p = with_container(p); }, ""},
        {"raw_size matching the files", [](Pack& p) { p.raw_size = 5; }, ""},
        {"id with a leading dot", [](Pack& p) { set(p.id, ".p"); }, R"(pack id ".p")"},
        {"id with a slash", [](Pack& p) { set(p.id, "a/b"); }, R"(pack id "a/b")"},
        {"format in upper case", [](Pack& p) { set(p.format, "KXFM"); },
         R"(pack p: format "KXFM")"},
        {"empty format", [](Pack& p) { set(p.format, ""); }, R"(pack p: format "")"},
        {"unknown compression", [](Pack& p) { p.compression = Compression::Unknown; },
         "pack p: unknown compression"},
        {"bad sha256", [](Pack& p) { p.sha256[0] = 'B'; },
         "pack p: sha256 is not 64 lowercase hex digits"},
        {"size zero", [](Pack& p) { p.size = 0; }, "pack p: compressed size is zero"},
        {"no files", [](Pack& p) { p.files.clear(); }, "pack p: no files"},
        {"container size without digest", [](Pack& p) { p.container_size = 1; },
         "pack p: container_size without container_sha256"},
        {"malformed container digest",
         [](Pack& p) {
             p = with_container(p);
             // Dropping one character leaves 63 digits, which fails the digest rule even though
             // every character is valid hex.
             p.container_sha256.pop_back();
         },
         "pack p: container_sha256 is not 64 lowercase hex digits"},
        {"container size zero",
         [](Pack& p) {
             p = with_container(p);
             // The digest stays valid here, so only the zero size can produce the failure.
             p.container_size = 0;
         },
         "pack p: container_size is zero"},
        {"path listed twice in one pack", [](Pack& p) { p.files.push_back(file("A.BIN")); },
         "a path is listed twice"},
        {"bad file digest", [](Pack& p) { p.files[1].sha256.clear(); },
         "b.bin: sha256 is not 64 lowercase hex digits"},
        {"raw_size not matching", [](Pack& p) { p.raw_size = 6; },
         "pack p: raw_size is 5, manifest says 6"},
        {"earliest rule wins",
         [](Pack& p) {
             // Three faults at once; the expected message shows the compression rule runs before
             // the size and file-list rules.
             p.size = 0;
             p.files.clear();
             p.compression = Compression::Unknown;
         },
         "pack p: unknown compression"},
    };
    for (const auto& c : cases) {
        // A fresh default pack for each case, so changes from earlier cases never carry over.
        Pack p = pack("p");
        c.change(p);
        // Streaming the case name labels a failure with the case that broke.
        EXPECT_EQ(check_outcome(check_pack(p)), c.expected) << c.what;
    }
}

TEST(PackSetCheck, Rules) {
    // The schema format defaults to 1; the cases show 0 and 1 accepted and 2 refused.
    const auto set_of = [](Install install, std::vector<Pack> anims, std::vector<Pack> game,
                           std::uint32_t format = 1) {
        return PackSet{format, install, std::move(anims), std::move(game)};
    };
    const auto bad_container = [] {
        Pack p = with_container(pack("anim"));
        // An upper-case first digit makes the container digest fail the lowercase-hex rule.
        p.container_sha256[0] = 'C';
        return p;
    };
    // This pack's "Data/A.bin" differs only in case from a game pack's "data/a.bin", so path
    // clashes across packs are judged without regard to case.
    const Pack anim = with_container(pack("anim", {file("Data/A.bin"), file("bake.json")}));
    // Has no container digest, so a keep install refuses it while an unpack install accepts it.
    const Pack plain_anim = pack("plain", {file("x.bin")});
    struct Case {
        const char* what;
        PackSet packs;
        std::string expected;
    };
    // The "beside bad anims" case shows the keep rules on the whole set run before any single pack
    // is checked. "Anims are walked before game" expects "Z" rather than "z", so the message names
    // the path as spelled where it is met the second time. The last case expects the in-pack
    // duplicate inside "bad" rather than its clash with plain_anim's "x.bin", so a pack is checked
    // before its paths count against the other packs.
    const Case cases[] = {
        {"empty unpack set", set_of(Install::Unpack, {}, {}), ""},
        {"empty set of format 0", set_of(Install::Unpack, {}, {}, 0), ""},
        {"format 2", set_of(Install::Unpack, {}, {}, 2), "pack schema 2"},
        {"empty keep set", set_of(Install::Keep, {}, {}), "keep install with no anim packs"},
        {"keep with a game pack", set_of(Install::Keep, {anim}, {pack("g", {file("g")})}),
         "keep install applies to the animation folder only"},
        {"keep with a game pack beside bad anims",
         set_of(Install::Keep, {pack(".bad")}, {pack("g")}),
         "keep install applies to the animation folder only"},
        {"keep without a container",
         set_of(Install::Keep, {anim, plain_anim, pack("other", {file("o")})}, {}),
         "pack plain: keep install needs container_sha256"},
        {"keep with a malformed container", set_of(Install::Keep, {bad_container()}, {}),
         "pack anim: container_sha256 is not 64 lowercase hex digits"},
        {"valid keep set", set_of(Install::Keep, {anim}, {}), ""},
        {"valid unpack set",
         set_of(Install::Unpack, {anim, plain_anim}, {pack("g1", {file("g/1")}), pack("g2")}), ""},
        {"path in an anims pack and a game pack",
         set_of(Install::Unpack, {anim}, {pack("g", {file("data/a.bin")})}),
         "data/a.bin is in two packs"},
        {"path in two game packs", set_of(Install::Unpack, {}, {pack("g1"), pack("g2")}),
         "a.bin is in two packs"},
        {"first failing pack in list order",
         set_of(Install::Unpack, {plain_anim, pack("bad", {})}, {pack(".x")}),
         "pack bad: no files"},
        {"anims are walked before game",
         set_of(Install::Unpack, {pack("a", {file("z")})}, {pack("g"), pack("h", {file("Z")})}),
         "Z is in two packs"},
        {"a pack check failure comes before a later duplicate",
         set_of(Install::Unpack, {plain_anim}, {pack("bad", {file("X.bin"), file("x.bin")})}),
         "a path is listed twice"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_outcome(check_pack_set(c.packs)), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace vorbek
