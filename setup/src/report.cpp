// The failure report and the --info result file.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"
#include "vorbek/text.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {

std::string normalize_message(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), MESSAGE_LIMIT * 4));
    std::size_t characters = 0;
    bool gap = false;  // white space seen since the last piece
    std::size_t pos = 0;
    while (pos < text.size() && characters < MESSAGE_LIMIT) {
        const Utf8Char c = decode_utf8(text.substr(pos));
        // A byte that is not valid UTF-8 is kept as it is and counts as one character.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        if (c.length != 0 && is_white_space(c.cp)) {
            gap = true;
        } else {
            if (gap && !out.empty()) {
                out += ' ';
                ++characters;
                if (characters == MESSAGE_LIMIT) {
                    break;
                }
            }
            gap = false;
            out.append(text.substr(pos, length));
            ++characters;
        }
        pos += length;
    }
    return out;
}

std::expected<void, IoError> write_info(const fs::path& path, std::string_view text) {
    if (auto made = platform::create_folders(platform::parent_folder(path)); !made) {
        return made;
    }
    return platform::write_whole_file(path, text);
}

SetupExitCode report_failure(SetupExitCode code, std::string_view message, WorkFolder work_folder,
                             const std::optional<fs::path>& info) {
    // The folder goes before the error line is printed.
    work_folder.remove();
    const std::string msg = normalize_message(message);
    print_error_line(msg);
    if (info) {
        (void)write_info(*info, fmt::format("error\n{}\n", msg));
    }
    return code;
}

}  // namespace vorbek::setup
