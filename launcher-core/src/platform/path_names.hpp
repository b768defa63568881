// The part of the path rules that POSIX and Windows share: which component of a path names
// what the path names.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorbek::platform {

// Whether the last component of `path` that counts is an ordinary name. Empty components
// (repeated or trailing separators) and "." components after the first do not count; a
// separator at the start is the root, which names no file, and so do ".", ".." and nothing.
template <class IsSeparator>
bool last_component_is_a_name(std::string_view path, IsSeparator is_separator) {
    std::string_view last;
    bool root = false;
    bool first = true;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
        const std::string_view part = path.substr(pos, end - pos);
        const bool at_start = first;
        first = false;
        pos = end + 1;
        if (part.empty()) {
            root = root || (at_start && end < path.size());
            continue;
        }
        if (part == "." && !at_start) {
            continue;
        }
        last = part;
        root = false;
    }
    return !root && !last.empty() && last != "." && last != "..";
}

// The length of `path` without what names no further folder at its end: separators and "."
// components after the first `keep` bytes (a root or a prefix, which stay), repeatedly.
template <class IsSeparator>
std::size_t without_trailing_separators_and_dots(std::string_view path, std::size_t keep,
                                                 IsSeparator is_separator) {
    std::size_t size = path.size();
    for (;;) {
        while (size > keep + 1 && is_separator(path[size - 1])) {
            --size;
        }
        if (size > keep + 2 && path[size - 1] == '.' && is_separator(path[size - 2])) {
            --size;
            continue;
        }
        return size;
    }
}

}  // namespace vorbek::platform
