// The pack set checks: one pack, and a channel's whole set with its install mode and paths
// unique across its packs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "rules.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {

using rules::invalid;

// Returns at the first rule broken, so the error names one fault only: id, format, compression and
// hashes first, then the file list, then the size sum.
std::expected<void, ManifestError> check_pack(const Pack& pack) {
    if (!is_safe_name(pack.id)) {
        return invalid("pack id " + quoted(pack.id));
    }
    const std::string& id = pack.id;
    if (pack.format != "kxfm") {
        return invalid(fmt::format("pack {}: format {}", id, quoted(pack.format)));
    }
    if (pack.compression != Compression::Xz && pack.compression != Compression::Zstd) {
        return invalid(fmt::format("pack {}: unknown compression", id));
    }
    if (!is_sha256_hex(pack.sha256)) {
        return invalid(fmt::format("pack {}: sha256 is not 64 lowercase hex digits", id));
    }
    if (pack.size == 0) {
        return invalid(fmt::format("pack {}: compressed size is zero", id));
    }
    if (pack.files.empty()) {
        return invalid(fmt::format("pack {}: no files", id));
    }
    // The container fields come as a pair: an empty container_sha256 must have a zero
    // container_size, and a present one must be valid hex with a nonzero size.
    if (pack.container_sha256.empty()) {
        if (pack.container_size != 0) {
            return invalid(fmt::format("pack {}: container_size without container_sha256", id));
        }
    } else {
        if (!is_sha256_hex(pack.container_sha256)) {
            return invalid(
                fmt::format("pack {}: container_sha256 is not 64 lowercase hex digits", id));
        }
        if (pack.container_size == 0) {
            return invalid(fmt::format("pack {}: container_size is zero", id));
        }
    }
    if (auto checked = check_content_list(pack.files); !checked) {
        return checked;
    }
    // The list check bounds the total by MAX_BUILD_BYTES, so this sum cannot overflow.
    std::uint64_t sum = 0;
    for (const ContentFile& file : pack.files) {
        sum += file.size;
    }
    // A raw_size of zero counts as not given; otherwise it must equal the sum, so files of 10 and
    // 5 bytes pass with raw_size 0 or 15 and fail with 16.
    if (pack.raw_size != 0 && pack.raw_size != sum) {
        return invalid(
            fmt::format("pack {}: raw_size is {}, manifest says {}", id, sum, pack.raw_size));
    }
    return {};
}

std::expected<void, ManifestError> check_pack_set(const PackSet& packs) {
    if (packs.format > MAX_PACK_SCHEMA) {
        return invalid(fmt::format("pack schema {}", packs.format));
    }
    // Keep mode allows anim packs only, at least one of them, and each must carry
    // container_sha256.
    if (packs.install == Install::Keep) {
        if (!packs.game.empty()) {
            return invalid("keep install applies to the animation folder only");
        }
        if (packs.anims.empty()) {
            return invalid("keep install with no anim packs");
        }
        for (const Pack& pack : packs.anims) {
            if (pack.container_sha256.empty()) {
                return invalid(
                    fmt::format("pack {}: keep install needs container_sha256", pack.id));
            }
        }
    }

    // A path may belong to one pack of the whole set only, whatever its ASCII case.
    std::size_t total_bytes = 0;
    std::size_t total_files = 0;
    for (const auto* list : {&packs.anims, &packs.game}) {
        for (const Pack& pack : *list) {
            total_files += pack.files.size();
            for (const ContentFile& file : pack.files) {
                total_bytes += file.path.size();
            }
        }
    }
    rules::FoldedPathSet seen_pack_paths(total_bytes, total_files);
    for (const auto* list : {&packs.anims, &packs.game}) {
        for (const Pack& pack : *list) {
            // Each pack passes its own checks before its paths are inserted, so a broken pack is
            // reported ahead of a clash it would cause.
            if (auto checked = check_pack(pack); !checked) {
                return checked;
            }
            for (const ContentFile& file : pack.files) {
                // The set holds ASCII-folded copies, so "Anims/A.bin" and "anims/a.bin" in
                // different packs count as one path and fail here.
                if (!seen_pack_paths.insert(file.path).second) {
                    return invalid(fmt::format("{} is in two packs", file.path));
                }
            }
        }
    }
    return {};
}

}  // namespace vorbek
