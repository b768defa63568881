// The benchmarks' generated manifest is what they claim to measure: a manifest the program
// would fetch (within the document size limit), the same bytes on every run, and valid in
// every part, so that no benchmark measures an error path or a load that drops half of it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_outcome.hpp"
#include "manifest_gen.hpp"
#include "rules.hpp"
#include "signer.hpp"
#include "vorbek/download.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

using test::check_outcome;

// The manifest is generated once, on first use, and kept in a function-local static that C++
// initialises thread-safely. Every test shares it instead of regenerating the large text.
const bench::GeneratedManifest& generated() {
    static const bench::GeneratedManifest manifest = bench::generate_manifest();
    return manifest;
}

TEST(ManifestGen, SameBytesOnEveryRunAndWithinTheFetchLimit) {
    const std::string& json = generated().json;
    // Regenerating with the default seed must give the same bytes, and a different seed must give
    // different bytes, so the text depends on the seed alone.
    EXPECT_EQ(bench::generate_manifest().json, json);
    EXPECT_NE(bench::generate_manifest(bench::DEFAULT_SEED + 1).json, json);
    EXPECT_LE(json.size(), MAX_DOCUMENT_BYTES);
    // The text must fill more than fifteen sixteenths of the limit without passing it. If the
    // limit were 1048576 bytes, the text would need 983041 to 1048576 bytes.
    EXPECT_GT(json.size(), MAX_DOCUMENT_BYTES * 15 / 16);
}

TEST(ManifestGen, TheTextReadsAsTheGeneratedRecords) {
    const auto parsed = parse_manifest(generated().json);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    // The text and the records are generated side by side, so reading the text must give back
    // exactly the records.
    EXPECT_TRUE(*parsed == generated().manifest);
}

TEST(ManifestGen, SignedItLoadsWithNothingDropped) {
    const std::string signature = test::build_signer().sign_text(generated().json);
    const auto loaded = load_manifest(generated().json, signature);
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    // Equality with the generated records proves the load removed or emptied nothing.
    EXPECT_TRUE(*loaded == generated().manifest);
}

// Runs each rule on its own, so a failure names the part at fault. An empty outcome text counts as
// a pass.
TEST(ManifestGen, EveryPartPassesItsRules) {
    const Manifest& manifest = generated().manifest;
    ASSERT_TRUE(manifest.launcher.has_value());
    EXPECT_EQ(check_outcome(check_launcher_release(*manifest.launcher)), "");

    std::vector<std::string> seen_channel_ids;
    bool has_mod_channel = false;
    bool has_keep_install = false;
    for (const Channel& channel : manifest.channels) {
        SCOPED_TRACE(channel.id);
        has_mod_channel |= channel.kind == ChannelKind::Mod;
        if (channel.game) {
            EXPECT_EQ(check_outcome(check_game_release(*channel.game)), "");
        }
        // accept_channel is given the ids accepted so far, so each generated channel id must be
        // distinct from the earlier ones.
        EXPECT_TRUE(accept_channel(seen_channel_ids, channel));
        EXPECT_EQ(check_outcome(check_content_list(channel.content)), "");
        EXPECT_EQ(check_outcome(check_anims_list(channel.anims)), "");
        if (channel.packs) {
            has_keep_install |= channel.packs->install == Install::Keep;
            EXPECT_EQ(check_outcome(check_pack_set(*channel.packs)), "");
        }
    }
    // Both flags make sure the generated manifest exercises the mod channel path and the keep
    // install path, not only the common ones.
    EXPECT_TRUE(has_mod_channel);
    EXPECT_TRUE(has_keep_install);

    ASSERT_FALSE(manifest.servers.empty());
    for (const ServerEntry& server : manifest.servers) {
        EXPECT_TRUE(accept_server(server)) << server.id;
    }
}

TEST(ManifestGen, ContentListsOfTheMeasuredLengthsPassTheListCheck) {
    // Checks both a length of 10000 and the list-length limit itself, so the longest list a
    // benchmark builds still passes the check.
    for (const std::size_t count : {std::size_t{10000}, MAX_LIST_ENTRIES}) {
        const std::vector<ContentFile> entries = bench::generate_content_list(count);
        EXPECT_EQ(entries.size(), count);
        EXPECT_EQ(check_outcome(check_content_list(entries)), "") << count;
    }
}

}  // namespace
}  // namespace vorbek
