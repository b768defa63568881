// Channel acceptance: the mod rules, one channel per folded id, and the anims list check.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rules.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {
namespace {

// Compares paths byte for byte, with no case folding, so a listed path that differs from the exe
// only in letter case does not count as listing it.
bool lists_path(const std::vector<ContentFile>& files, std::string_view path) {
    return std::ranges::any_of(files, [&](const ContentFile& f) { return f.path == path; });
}

}  // namespace

namespace rules {

// Returns the message of the first rule broken, checked in this order: the three names, the game's
// own id, a game archive, the content list, then the exe being listed; nullopt when all pass.
std::optional<std::string> mod_rejection(const Channel& channel) {
    // The entries refer to the channel's own strings, so the loop can name which field failed
    // without copying them.
    const struct {
        std::string_view label;
        const std::string& value;
    } names[] = {{"id", channel.id}, {"version", channel.version}, {"exe", channel.exe}};
    for (const auto& [label, value] : names) {
        if (!is_safe_name(value)) {
            return fmt::format("mod {}: {} {}", quoted(channel.id), label, quoted(value));
        }
    }
    // Folded compare: an id that differs from GAME_CHANNEL_ID only in ASCII case is refused too.
    if (equal_folded(channel.id, GAME_CHANNEL_ID)) {
        return fmt::format("mod id {} is the game's", quoted(GAME_CHANNEL_ID));
    }
    if (channel.game.has_value()) {
        return fmt::format("mod {} has a game archive", quoted(channel.id));
    }
    if (auto checked = check_content_list(channel.content); !checked) {
        return std::move(checked.error().text);
    }
    if (!lists_path(channel.content, channel.exe)) {
        return fmt::format("mod {} does not list its exe {}", quoted(channel.id),
                           quoted(channel.exe));
    }
    return std::nullopt;
}

}  // namespace rules

// seen_channel_ids holds the folded ids of accepted channels, and only an accepted channel adds to
// it. Game channels skip the mod rules. For "Foo" then "foo", the first is accepted and the second
// is refused.
bool accept_channel(std::vector<std::string>& seen_channel_ids, const Channel& channel) {
    switch (channel.kind) {
        case ChannelKind::Unknown:
            return false;
        case ChannelKind::Mod:
            // A rejected mod channel takes no id: a later channel may still bear it.
            if (rules::mod_rejection(channel).has_value()) {
                return false;
            }
            break;
        case ChannelKind::Game:
            break;
    }
    // Folding before the search makes ids that differ only in ASCII case collide.
    std::string folded = rules::fold_ascii(channel.id);
    if (std::ranges::find(seen_channel_ids, folded) != seen_channel_ids.end()) {
        return false;
    }
    seen_channel_ids.push_back(std::move(folded));
    return true;
}

// An empty list passes. A list that is not empty must also hold the exact path "bake.json",
// compared without folding.
std::expected<void, ManifestError> check_anims_list(const std::vector<ContentFile>& anims) {
    if (auto checked = check_content_list(anims); !checked) {
        return checked;
    }
    if (!anims.empty() && !lists_path(anims, "bake.json")) {
        return rules::invalid("no bake.json");
    }
    return {};
}

}  // namespace vorbek
