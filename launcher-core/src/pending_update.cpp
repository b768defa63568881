#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "file_io.hpp"
#include "vorbek/download.hpp"

namespace vorbek {
namespace {

// Creates or truncates `path` and writes all of `bytes` to it; a close that fails counts as
// a failed write, since it may be the first report of a write that did not reach the disk.
std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    auto file = file_io::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto written = file_io::write_all(file->get(), bytes); !written) {
        return written;
    }
    return file->close();
}

}  // namespace

std::string serialize_pending_update(const PendingUpdate& pending) {
    std::string out;
    out.reserve(128);
    out += "{\n  \"version\": ";
    append_json_string(out, pending.version);
    out += ",\n  \"sha256\": ";
    append_json_string(out, pending.sha256);
    fmt::format_to(std::back_inserter(out), ",\n  \"size\": {},\n  \"file\": ", pending.size);
    append_json_string(out, pending.file);
    out += "\n}";
    return out;
}

std::expected<void, DownloadError> write_pending_update(const std::filesystem::path& work,
                                                        const PendingUpdate& pending) {
    const std::filesystem::path staging = work / STAGING_FOLDER;
    const std::filesystem::path target = staging / "pending.json";
    const std::filesystem::path temporary = staging / "pending.json.tmp";

    if (auto written = write_whole_file(temporary, serialize_pending_update(pending)); !written) {
        return std::unexpected(write_error_from_io(written.error()));
    }
    // The rename replaces an older pending.json whole; on failure the old one stays.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        return std::unexpected(write_error_from_io(io_error_from_errno(errno)));
    }
    return {};
}

}  // namespace vorbek
