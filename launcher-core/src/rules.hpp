// Helpers shared by the manifest's validation rules: ASCII case folding, the control
// character test, a set of folded paths, and the rejection reasons behind the tolerant
// accept_* answers (built so that the order of the rules can be checked).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vorbek/manifest.hpp"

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

// A set of ASCII-folded paths. The folded texts live in one buffer that is sized once, so
// adding a path costs no allocation of its own; the keys are views into that buffer.
class FoldedPathSet {
  public:
    // Room for paths of `total_bytes` bytes in all, `count` of them.
    FoldedPathSet(std::size_t total_bytes, std::size_t count);
    FoldedPathSet(const FoldedPathSet&) = delete;
    FoldedPathSet& operator=(const FoldedPathSet&) = delete;

    // Adds the folded form of `path`. Returns that folded text (valid as long as the set)
    // and whether it was not in the set before.
    std::pair<std::string_view, bool> insert(std::string_view path);
    bool contains(std::string_view folded) const { return set_.contains(folded); }
    std::size_t size() const { return set_.size(); }

  private:
    std::string buffer_;
    std::unordered_set<std::string_view> set_;
};

// The reason why accept_server drops the entry ("server {label}"), or nothing when it is
// kept.
std::optional<std::string> server_rejection(const ServerEntry& entry);

// The reason why a mod channel breaks the mod rules, or nothing when it obeys them.
std::optional<std::string> mod_rejection(const Channel& channel);

}  // namespace vorbek::rules
