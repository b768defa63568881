// A large, realistic manifest.json for the benchmarks, made deterministically from a fixed
// seed: several channels (one with a content list close to MAX_LIST_ENTRIES), anims lists,
// pack sets, mod channels, mods, news, game servers and a launcher entry. Every part is
// valid, so that loading it keeps every part and runs every rule on every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vorbek/manifest.hpp"

namespace vorbek::bench {

inline constexpr std::uint64_t DEFAULT_SEED = 0x76'6f72'6265'6b00;

struct GeneratedManifest {
    // The records that `json` describes, exactly as parsing it must give them.
    Manifest manifest;
    // manifest.json: about 16 MiB, within the size limit of a fetched document.
    std::string json;
};

GeneratedManifest generate_manifest(std::uint64_t seed = DEFAULT_SEED);

// A valid build of `count` files (unique paths in a folder tree, realistic sizes and
// digests, some with a compressed object), as check_content_list sees a channel's content.
std::vector<ContentFile> generate_content_list(std::size_t count,
                                               std::uint64_t seed = DEFAULT_SEED);

}  // namespace vorbek::bench
