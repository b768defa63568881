// Console lines: progress and results on standard output, failures on standard error. Each
// line goes out in one write call at once, so nothing waits in a buffer and a line reaches a
// console, pipe or file even when the process is killed afterwards.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {

void say(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    platform::write_standard(platform::StandardStream::Output, line);
}

void print_error_line(std::string_view text) {
    std::string line = "vorbek-setup: ";
    line.append(text);
    line += '\n';
    platform::write_standard(platform::StandardStream::Error, line);
}

void print_download_progress(std::uint64_t& last_percent, const DownloadProgress& progress) {
    if (progress.total == 0) {
        return;
    }
    constexpr std::uint64_t MAX = UINT64_MAX;
    const std::uint64_t scaled = progress.done > MAX / 100 ? MAX : progress.done * 100;
    const std::uint64_t percent = scaled / progress.total;
    const std::uint64_t next =
        last_percent > MAX - PROGRESS_STEP ? MAX : last_percent + PROGRESS_STEP;
    if (percent != 100 && percent < next) {
        return;
    }
    last_percent = std::min<std::uint64_t>(percent, 100);
    say(fmt::format("Downloading the launcher... {}%", last_percent));
}

}  // namespace vorbek::setup
