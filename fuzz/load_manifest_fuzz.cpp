// Loading a signed manifest. Input: one mode byte, then the rest. Mode bit 0 set: the rest is
// the manifest and the harness signs it with the build's key, so the reading and every rule
// behind the signature are reached; clear: the first 88 bytes of the rest are the signature
// text and the remainder the manifest, which must then always be BadSignature.
//
// A signed load must agree with the reading and the rules it applies: the reading's error as
// Unreadable, a too new format, the first bad game release, and otherwise the parsed
// manifest with exactly what the rules refuse removed or emptied, nothing else changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "rules.hpp"
#include "signer.hpp"
#include "vorbek/manifest.hpp"

namespace {

using vorbek::ManifestError;

std::optional<ManifestError> first_bad_game_release(const vorbek::Manifest& parsed) {
    for (const vorbek::Channel& channel : parsed.channels) {
        if (channel.game) {
            if (auto checked = vorbek::check_game_release(*channel.game); !checked) {
                return checked.error();
            }
        }
    }
    return std::nullopt;
}

// The parsed channel as the load must leave it: each list or pack set that its rule refuses
// is emptied or dropped, on its own.
vorbek::Channel validated(const vorbek::Channel& parsed) {
    vorbek::Channel channel = parsed;
    if (!vorbek::check_content_list(channel.content)) {
        channel.content.clear();
    }
    if (!vorbek::check_anims_list(channel.anims)) {
        channel.anims.clear();
    }
    if (channel.packs && !vorbek::check_pack_set(*channel.packs)) {
        channel.packs.reset();
    }
    return channel;
}

void check_loaded(const vorbek::Manifest& loaded, const vorbek::Manifest& parsed) {
    FUZZ_CHECK(loaded.format == parsed.format && loaded.min_launcher == parsed.min_launcher);
    FUZZ_CHECK(loaded.mods == parsed.mods && loaded.news == parsed.news);
    FUZZ_CHECK(!loaded.launcher || loaded.launcher == parsed.launcher);
    if (parsed.launcher) {
        FUZZ_CHECK(loaded.launcher.has_value() ==
                   vorbek::check_launcher_release(*parsed.launcher).has_value());
    }
    // Channels are accepted in order, each against the ids of those accepted before it.
    std::vector<std::string> seen_channel_ids;
    std::vector<vorbek::Channel> channels;
    for (const vorbek::Channel& channel : parsed.channels) {
        if (vorbek::accept_channel(seen_channel_ids, channel)) {
            channels.push_back(validated(channel));
        }
    }
    FUZZ_CHECK(loaded.channels == channels);
    // Every server is judged on its own: exactly the accepted ones stay.
    std::vector<vorbek::ServerEntry> accepted;
    for (const vorbek::ServerEntry& server : parsed.servers) {
        if (vorbek::accept_server(server)) {
            accepted.push_back(server);
        }
    }
    FUZZ_CHECK(loaded.servers == accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest = vorbek::fuzz::as_text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::string_view signature = rest.substr(0, 88);
        const std::string_view manifest = rest.substr(signature.size());
        const auto loaded = vorbek::load_manifest(manifest, signature);
        FUZZ_CHECK(!loaded && loaded.error() == ManifestError::bad_signature());
        return 0;
    }

    const std::string_view manifest = rest;
    const std::string signature = vorbek::test::build_signer().sign_text(manifest);
    const auto loaded = vorbek::load_manifest(manifest, signature);
    const auto parsed = vorbek::parse_manifest(manifest);
    if (!parsed) {
        FUZZ_CHECK(!loaded && loaded.error() == ManifestError::unreadable(parsed.error().text()));
        return 0;
    }
    if (parsed->format > vorbek::MAX_MANIFEST_FORMAT) {
        FUZZ_CHECK(!loaded && loaded.error() == ManifestError::needs_newer_launcher());
        return 0;
    }
    if (const auto bad = first_bad_game_release(*parsed)) {
        FUZZ_CHECK(!loaded && loaded.error() == *bad);
        return 0;
    }
    FUZZ_CHECK(loaded.has_value());
    check_loaded(*loaded, *parsed);
    return 0;
}
