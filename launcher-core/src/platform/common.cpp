// The parts of the platform layer that both implementations share: error values, whole-file
// writes on top of File, and the Windows path rules as pure text functions.
#include <algorithm>

#include "path_names.hpp"
#include "vorbek/platform.hpp"

namespace vorbek::platform {

IoError io_error(int code) {
    return IoError{code, os_error_text(code)};
}

IoError io_error_write_zero() {
    return IoError{0, "failed to write whole buffer"};
}

std::expected<void, IoError> File::write_all(std::string_view bytes) const {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    auto file = open_file(path, OpenMode::Replace);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto written = file->write_all(bytes); !written) {
        return written;
    }
    return file->close();
}

namespace windows_rules {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_drive(std::string_view text) {
    return text.size() >= 2 &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':';
}

// The length of the component that starts at `pos`.
std::size_t component_end(std::string_view text, std::size_t pos) {
    while (pos < text.size() && !is_separator(text[pos])) {
        ++pos;
    }
    return pos;
}

// Past one separator at `pos`, if there is one.
std::size_t skip_separator(std::string_view text, std::size_t pos) {
    return pos < text.size() && is_separator(text[pos]) ? pos + 1 : pos;
}

// The length of the prefix that a path starts with, 0 when it has none: a drive ("C:"), a
// share ("\\server\share") or a device path ("\\?\..." or "\\.\...", which continues with a
// drive, "UNC\server\share" or one name such as a device or volume).
std::size_t prefix_length(std::string_view path) {
    if (is_drive(path)) {
        return 2;
    }
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) {
        return 0;
    }
    if (path.size() >= 3 && (path[2] == '?' || path[2] == '.') &&
        (path.size() == 3 || is_separator(path[3]))) {
        const std::size_t start = std::min<std::size_t>(4, path.size());
        const std::string_view rest = path.substr(start);
        if (is_drive(rest)) {
            return start + 2;
        }
        const std::size_t name_end = component_end(path, start);
        const std::string_view name = path.substr(start, name_end - start);
        const bool unc = name.size() == 3 && (name[0] == 'U' || name[0] == 'u') &&
                         (name[1] == 'N' || name[1] == 'n') && (name[2] == 'C' || name[2] == 'c');
        if (!unc) {
            return name_end;
        }
        const std::size_t server_end = component_end(path, skip_separator(path, name_end));
        return component_end(path, skip_separator(path, server_end));
    }
    const std::size_t server_end = component_end(path, 2);
    if (server_end == 2) {
        return 0;  // no server name: the leading separators are a root
    }
    return component_end(path, skip_separator(path, server_end));
}

}  // namespace

bool names_a_file(std::string_view path) {
    return last_component_is_a_name(path.substr(prefix_length(path)), is_separator);
}

std::string parent_folder_text(std::string_view path) {
    const std::size_t prefix = prefix_length(path);
    // Trailing separators and "." components are not taken for the folder.
    const std::string_view text =
        path.substr(0, without_trailing_separators_and_dots(path, prefix, is_separator));
    const std::string_view rest = text.substr(prefix);
    std::size_t last = rest.size();
    while (last > 0 && !is_separator(rest[last - 1])) {
        --last;
    }
    if (last == 0) {
        return std::string(text.substr(0, prefix));  // a bare name: the prefix, if any
    }
    std::size_t end = last - 1;
    while (end > 0 && is_separator(rest[end - 1])) {
        --end;
    }
    if (end == 0) {
        return std::string(text.substr(0, prefix + last));  // the root
    }
    return std::string(text.substr(0, prefix + end));
}

}  // namespace windows_rules
}  // namespace vorbek::platform
