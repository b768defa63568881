// The load of the update manifest: signature, reading and format are fatal, and so is a bad
// game release in any channel; every other invalid part is removed or emptied and the load
// goes on.
#include <string>
#include <utility>
#include <vector>

#include "rules.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {

namespace {

// Removes the elements that `accept` refuses, keeping the order of the others. `accept` is
// asked exactly once per element, front to back: a channel's answer depends on the
// channels accepted before it.
template <class T, class Accept>
void keep_accepted(std::vector<T>& list, Accept&& accept) {
    auto kept = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (accept(std::as_const(*it))) {
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
    }
    list.erase(kept, list.end());
}

}  // namespace

std::expected<Manifest, ManifestError> load_manifest(std::string_view manifest,
                                                     std::string_view signature) {
    // Nothing of the manifest is read before its signature holds.
    if (!verify_manifest_signature(manifest, signature))
        return std::unexpected(ManifestError::bad_signature());

    auto parsed = parse_manifest(manifest);
    if (!parsed)
        return std::unexpected(ManifestError::unreadable(parsed.error().text()));
    Manifest& loaded = *parsed;

    if (loaded.format > MAX_MANIFEST_FORMAT)
        return std::unexpected(ManifestError::needs_newer_launcher());

    // Every channel's game release, also of channels that acceptance removes below.
    for (const Channel& channel : loaded.channels) {
        if (channel.game) {
            if (auto checked = check_game_release(*channel.game); !checked)
                return std::unexpected(std::move(checked).error());
        }
    }

    // From here on problems are tolerated: the failing part goes, its message is dropped.
    std::vector<std::string> seen_channel_ids;
    keep_accepted(loaded.channels, [&](const Channel& channel) {
        return accept_channel(seen_channel_ids, channel);
    });

    for (Channel& channel : loaded.channels) {
        if (!check_content_list(channel.content))
            channel.content.clear();
        if (!check_anims_list(channel.anims))
            channel.anims.clear();
        if (channel.packs && !check_pack_set(*channel.packs))
            channel.packs.reset();
    }

    if (loaded.launcher && !check_launcher_release(*loaded.launcher))
        loaded.launcher.reset();

    keep_accepted(loaded.servers, accept_server);

    return std::move(*parsed);
}

}  // namespace vorbek
