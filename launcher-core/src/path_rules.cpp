#include <algorithm>
#include <cstdlib>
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

FoldedPathSet::FoldedPathSet(std::size_t total_bytes, std::size_t count) {
    buffer_.reserve(total_bytes);
    set_.reserve(count);
}

std::pair<std::string_view, bool> FoldedPathSet::insert(std::string_view path) {
    // The views in the set point into the buffer: it must never move.
    if (buffer_.size() + path.size() > buffer_.capacity()) {
        std::abort();
    }
    const std::size_t start = buffer_.size();
    for (char c : path) {
        buffer_ += fold_ascii(c);
    }
    const std::string_view folded = std::string_view(buffer_).substr(start);
    return {folded, set_.insert(folded).second};
}

}  // namespace rules

namespace {

constexpr std::string_view FORBIDDEN_PATH_CHARS = "\\:*?\"<>|";

bool is_reserved_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    return std::ranges::any_of(RESERVED_DEVICE_NAMES, [&](std::string_view name) {
        return rules::equal_folded(stem, name);
    });
}

bool is_safe_component(std::string_view c) {
    if (c.empty() || c == "." || c == "..") {
        return false;
    }
    if (c.front() == ' ' || c.back() == ' ' || c.back() == '.') {
        return false;
    }
    for (char ch : c) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b > 0x7E || FORBIDDEN_PATH_CHARS.find(ch) != std::string_view::npos) {
            return false;
        }
    }
    return !is_reserved_device_name(c);
}

}  // namespace

bool is_safe_path(std::string_view text) {
    if (text.empty() || text.size() > MAX_PATH_BYTES) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        if (!is_safe_component(text.substr(start, slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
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
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace vorbek
