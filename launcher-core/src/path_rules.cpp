// The path and name predicates on manifest texts, and the folding helpers and folded path set
// that the rules share.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "rules.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace rules {

std::string fold_ascii(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        c = fold_ascii(c);
    }
    return folded;
}

bool equal_folded(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            return true;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// A word-at-a-time hash of a text whose value for every prefix can be had on the way: the
// whole 8-byte words before the prefix's end are mixed in once, and only the last, partial
// word is read again for each prefix. Equal texts hash equal; the length is mixed in, so a
// text and the same text with zero bytes after it differ.
class PrefixHash {
  public:
    explicit PrefixHash(std::string_view text) : text_(text) {}

    // The hash of the first `length` bytes; `length` may not fall between calls.
    std::uint64_t of_prefix(std::size_t length) {
        while (mixed_ + 8 <= length) {
            state_ = mix(state_ ^ load(mixed_, 8));
            mixed_ += 8;
        }
        // The last word holds at most 7 bytes, so its top byte is free for the length.
        const std::uint64_t tail = load(mixed_, length - mixed_);
        return mix(state_ ^ tail ^ (static_cast<std::uint64_t>(length) << 56));
    }

  private:
    static std::uint64_t mix(std::uint64_t x) {
        // The high and low halves of a 128-bit product: every input bit reaches the output.
        __extension__ using u128 = unsigned __int128;
        const u128 product = static_cast<u128>(x) * 0x9E3779B97F4A7C15u;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }

    // `count` (at most 8) bytes from `start` as a little-endian word, the rest zero.
    std::uint64_t load(std::size_t start, std::size_t count) const {
        std::uint64_t word = 0;
        if (start + 8 <= text_.size()) {
            std::memcpy(&word, text_.data() + start, 8);
            if constexpr (std::endian::native == std::endian::big) {
                word = std::byteswap(word);
            }
            return count == 8 ? word : word & ((std::uint64_t{1} << (8 * count)) - 1);
        }
        for (std::size_t i = 0; i < count; ++i) {
            word |= std::uint64_t{static_cast<unsigned char>(text_[start + i])} << (8 * i);
        }
        return word;
    }

    std::string_view text_;
    std::uint64_t state_ = 0x243F6A8885A308D3u;
    std::size_t mixed_ = 0;
};

}  // namespace

FoldedPathSet::FoldedPathSet(std::size_t total_bytes, std::size_t count) : room_(count) {
    // A slot numbers the texts in 32 bits; no manifest comes near that many paths.
    if (count >= std::numeric_limits<std::uint32_t>::max()) {
        std::abort();
    }
    buffer_.reserve(total_bytes);
    texts_.reserve(count);
    // At most half the slots are ever taken, which keeps the probe sequences short.
    slots_.resize(std::bit_ceil(std::max<std::size_t>(2 * count, 8)));
    mask_ = slots_.size() - 1;
}

std::pair<std::string_view, bool> FoldedPathSet::insert(std::string_view path) {
    // The views point into the buffer: it must never move, and the table must keep free
    // slots.
    if (buffer_.size() + path.size() > buffer_.capacity() || texts_.size() == room_) {
        std::abort();
    }
    const std::size_t start = buffer_.size();
    buffer_.append(path);
    for (std::size_t i = start; i < buffer_.size(); ++i) {
        buffer_[i] = fold_ascii(buffer_[i]);
    }
    const std::string_view folded = std::string_view(buffer_).substr(start);

    const std::uint64_t hash = hash_of(folded);
    Slot& slot = slots_[probe(folded, hash)];
    if (slot.number != 0) {
        return {folded, false};
    }
    texts_.push_back(folded);
    slot = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(texts_.size())};
    return {folded, true};
}

std::uint64_t FoldedPathSet::hash_of(std::string_view folded) {
    return PrefixHash(folded).of_prefix(folded.size());
}

// The slot that holds the text, or else the free slot where it belongs.
std::size_t FoldedPathSet::probe(std::string_view folded, std::uint64_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t index = hash & mask_;
    for (; slots_[index].number != 0; index = (index + 1) & mask_) {
        if (slots_[index].tag == tag && texts_[slots_[index].number - 1] == folded) {
            break;
        }
    }
    return index;
}

bool FoldedPathSet::contains(std::string_view folded) const {
    return slots_[probe(folded, hash_of(folded))].number != 0;
}

bool FoldedPathSet::contains_folder_of(std::string_view folded) const {
    PrefixHash hash(folded);
    for (std::size_t slash = 0; slash < folded.size(); ++slash) {
        if (folded[slash] == '/' &&
            slots_[probe(folded.substr(0, slash), hash.of_prefix(slash))].number != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace rules

namespace {

constexpr std::string_view FORBIDDEN_PATH_CHARS = "\\:*?\"<>|";

// The bytes that may stand in a path component: printable ASCII without the forbidden ones.
constexpr std::array<bool, 256> COMPONENT_BYTES = [] {
    std::array<bool, 256> allowed{};
    for (int b = 0x20; b <= 0x7E; ++b) {
        allowed[b] = FORBIDDEN_PATH_CHARS.find(static_cast<char>(b)) == std::string_view::npos;
    }
    return allowed;
}();

// A name of up to 7 bytes, ASCII-folded, as one number: its bytes from the lowest, its
// length in the top byte. Two such names are equal apart from ASCII case exactly when their
// numbers are equal.
constexpr std::size_t MAX_PACKED_NAME = 7;
constexpr std::uint64_t packed_folded_name(std::string_view name) {
    std::uint64_t packed = static_cast<std::uint64_t>(name.size()) << 56;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto folded = static_cast<unsigned char>(rules::fold_ascii(name[i]));
        packed |= static_cast<std::uint64_t>(folded) << (8 * i);
    }
    return packed;
}

static_assert(std::ranges::all_of(RESERVED_DEVICE_NAMES, [](std::string_view name) {
    return name.size() <= MAX_PACKED_NAME;
}));
constexpr auto PACKED_RESERVED_NAMES = [] {
    std::array<std::uint64_t, RESERVED_DEVICE_NAMES.size()> packed{};
    std::ranges::transform(RESERVED_DEVICE_NAMES, packed.begin(), packed_folded_name);
    return packed;
}();

bool is_reserved_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    return stem.size() <= MAX_PACKED_NAME &&
           std::ranges::find(PACKED_RESERVED_NAMES, packed_folded_name(stem)) !=
               PACKED_RESERVED_NAMES.end();
}

// The rules on a component whose bytes are all in COMPONENT_BYTES.
bool is_safe_component(std::string_view c) {
    // A last dot also rules out "." and "..".
    if (c.empty() || c.front() == ' ' || c.back() == ' ' || c.back() == '.') {
        return false;
    }
    return !is_reserved_device_name(c);
}

}  // namespace

// One pass over the text: each byte is judged once, and each component when its end is found.
bool is_safe_path(std::string_view text) {
    if (text.empty() || text.size() > MAX_PATH_BYTES) {
        return false;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/') {
            if (!is_safe_component(text.substr(start, i - start))) {
                return false;
            }
            start = i + 1;
        } else if (!COMPONENT_BYTES[static_cast<unsigned char>(text[i])]) {
            return false;
        }
    }
    return is_safe_component(text.substr(start));
}

bool is_safe_name(std::string_view text) {
    return is_safe_path(text) && text.find('/') == std::string_view::npos && text.front() != '.';
}

bool is_plain_name(std::string_view text) {
    if (text.empty() || text == "." || text == "..") {
        return false;
    }
    if (text.find_first_of("/\\:") != std::string_view::npos) {
        return false;
    }
    return !rules::has_control_char(text);
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    // No early exit and no branch: the compiler judges the 64 bytes side by side.
    unsigned hex = 1;
    for (char c : text) {
        const unsigned b = static_cast<unsigned char>(c);
        hex &= static_cast<unsigned>(b - '0' < 10) | static_cast<unsigned>(b - 'a' < 6);
    }
    return hex != 0;
}

}  // namespace vorbek
