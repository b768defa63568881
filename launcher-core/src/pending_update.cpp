// pending.json: its exact text, written through a temporary file that replaces the old record.
#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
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

    if (auto written = platform::write_whole_file(temporary, serialize_pending_update(pending));
        !written) {
        return std::unexpected(write_error_from_io(written.error()));
    }
    // The rename replaces an older pending.json whole; on failure the old one stays.
    if (auto renamed = platform::rename_replacing(temporary, target); !renamed) {
        return std::unexpected(write_error_from_io(renamed.error()));
    }
    return {};
}

}  // namespace vorbek
