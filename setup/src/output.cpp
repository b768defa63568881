// The run's local files: the private work folder, the copy at --out and its read-back.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorbek/digest.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {

std::string work_dir_name() {
    return fmt::format("vorbek-setup-{}", platform::process_id());
}

std::expected<fs::path, IoError> make_work_dir() {
    const auto temp = platform::temp_folder();
    if (!temp) {
        return std::unexpected(temp.error());
    }
    const fs::path work = *temp / work_dir_name();
    if (auto made = platform::make_private_folder(work); !made) {
        return std::unexpected(made.error());
    }
    return work;
}

std::expected<void, IoError> copy_to_out(const fs::path& staged, const fs::path& out) {
    if (auto made = platform::create_folders(platform::parent_folder(out)); !made) {
        return made;
    }
    // A file in the way is deleted (a read-only one too); a folder is left alone and the
    // copy below reports it.
    platform::remove_file_in_the_way(out);
    return platform::copy_file(staged, out);
}

std::expected<std::string, IoError> sha256_file(const fs::path& path) {
    const auto file = platform::open_file(path, platform::OpenMode::Read);
    if (!file) {
        return std::unexpected(file.error());
    }
    Sha256 digest;
    std::vector<std::uint8_t> buffer(READ_BACK_CHUNK);
    // Unlike the copies, the read-back does not repeat an interrupted read. It is the last
    // check of the file the user will run, and this program installs no signal handler, so
    // an EINTR here is no routine signal delivery but a read that did not complete: the
    // check fails with it like with any other read error.
    auto read = platform::read_to_end(*file, buffer, platform::OnInterrupt::Fail,
                                      [&digest](std::span<const std::uint8_t> chunk) {
                                          digest.update(chunk);
                                          return std::expected<void, IoError>{};
                                      });
    if (!read) {
        return std::unexpected(read.error());
    }
    return digest.finish_hex();
}

}  // namespace vorbek::setup
