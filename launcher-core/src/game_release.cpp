// The check of a channel's game release, the one rule whose failure ends the load.
#include "rules.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {

std::expected<void, ManifestError> check_game_release(const GameRelease& release) {
    if (!is_plain_name(release.version)) {
        return rules::invalid("version " + quoted(release.version));
    }
    if (!is_plain_name(release.file)) {
        return rules::invalid("file name " + quoted(release.file));
    }
    if (!is_sha256_hex(release.sha256)) {
        return rules::invalid("sha256 is not 64 lowercase hex digits");
    }
    if (release.size == 0) {
        return rules::invalid("size is zero");
    }
    return {};
}

}  // namespace vorbek
