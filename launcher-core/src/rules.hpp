// The manifest's validation rules that only load_manifest applies (game releases, channels,
// anims lists, pack sets and servers, with their limits), and the helpers that every rule
// shares: ASCII case folding, the control character test, a set of folded paths, and the
// rejection reasons behind the tolerant accept_* answers (built so that the order of the
// rules can be checked).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorbek/manifest.hpp"

namespace vorbek {

// ---------------------------------------------------------------------------------------
// Reserved names of path components

// Compared with the upper-cased stem of a path component.
inline constexpr std::array<std::string_view, 26> RESERVED_DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2",
    "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",    "COM9", "LPT0", "LPT1",
    "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",    "LPT8", "LPT9",
};

// ---------------------------------------------------------------------------------------
// Game servers

inline constexpr std::size_t MAX_SERVER_ID_BYTES = 32;
inline constexpr std::size_t MAX_SERVER_NAME_BYTES = 64;
inline constexpr std::size_t MAX_SERVER_ADDRESS_BYTES = 253;

bool has_invalid_address_char(std::string_view address);
bool accept_server(const ServerEntry& entry);

// ---------------------------------------------------------------------------------------
// Channel acceptance and pack set checks

inline constexpr std::string_view GAME_CHANNEL_ID = "vanilla";
inline constexpr std::uint32_t MAX_PACK_SCHEMA = 1;

bool accept_channel(std::vector<std::string>& seen_channel_ids, const Channel& channel);
std::expected<void, ManifestError> check_anims_list(const std::vector<ContentFile>& anims);
std::expected<void, ManifestError> check_pack(const Pack& pack);
std::expected<void, ManifestError> check_pack_set(const PackSet& packs);

// ---------------------------------------------------------------------------------------
// Game releases: the fatal rule of the load

std::expected<void, ManifestError> check_game_release(const GameRelease& release);

}  // namespace vorbek

namespace vorbek::rules {

// A failed check with its message.
inline std::unexpected<ManifestError> invalid(std::string text) {
    return std::unexpected(ManifestError::invalid(std::move(text)));
}

// 'A' to 'Z' become 'a' to 'z'; every other byte stays.
constexpr char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
std::string fold_ascii(std::string_view text);
// True when the texts are equal after ASCII case folding.
bool equal_folded(std::string_view a, std::string_view b);

// True when the UTF-8 text holds a control character: U+0000 to U+001F or U+007F to U+009F.
bool has_control_char(std::string_view text);

// A set of ASCII-folded paths, sized once for the paths it will hold. The folded texts live
// in one buffer and the table is a flat array of open-addressed slots that refer to them, so
// adding a path allocates nothing and a lookup costs one hash of the text and, almost always,
// one probe and at most one comparison of texts.
class FoldedPathSet {
  public:
    // Room for at most `count` paths of `total_bytes` bytes in all.
    FoldedPathSet(std::size_t total_bytes, std::size_t count);
    FoldedPathSet(const FoldedPathSet&) = delete;
    FoldedPathSet& operator=(const FoldedPathSet&) = delete;

    // Adds the folded form of `path`. Returns that folded text (valid as long as the set)
    // and whether it was not in the set before.
    std::pair<std::string_view, bool> insert(std::string_view path);
    // True when the folded text is in the set.
    bool contains(std::string_view folded) const;
    // True when the part of the folded text before one of its '/' is in the set: the path
    // lies inside a listed file. Looks up each such part once and reads the text once.
    bool contains_folder_of(std::string_view folded) const;
    std::size_t size() const { return texts_.size(); }
    // The members in the order they were added.
    std::span<const std::string_view> members() const { return texts_; }

  private:
    // Eight bytes, so that the table of a long list stays small in the caches. Only a slot
    // whose tag matches leads to the text itself.
    struct Slot {
        std::uint32_t tag = 0;     // the high half of the text's hash
        std::uint32_t number = 0;  // the text's place in texts_ plus 1; 0 for a free slot
    };
    static std::uint64_t hash_of(std::string_view folded);
    std::size_t probe(std::string_view folded, std::uint64_t hash) const;

    std::string buffer_;
    std::vector<std::string_view> texts_;  // the members, views into buffer_
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t room_ = 0;
};

// The reason why accept_server drops the entry ("server {label}"), or nothing when it is
// kept.
std::optional<std::string> server_rejection(const ServerEntry& entry);

// The reason why a mod channel breaks the mod rules, or nothing when it obeys them.
std::optional<std::string> mod_rejection(const Channel& channel);

}  // namespace vorbek::rules
