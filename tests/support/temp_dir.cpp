// The private temporary folder of one test.
#include "temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "vorbek/platform.hpp"

namespace vorbek::test {

// Up to 100 random names are tried. A taken name, whether create_directory reports it as false or
// as file_exists, moves on to the next attempt, and any other error throws at once.
TempDir::TempDir() {
    // A new folder of a random name, private to the user; a name that is taken is skipped.
    std::random_device random;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            temp / ("vorbek-test-" + std::to_string(random()) + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            // Replaces the mode with owner_all alone, so group and others get no access.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
            path_ = candidate;
            return;
        }
        if (ec && ec != std::errc::file_exists) {
            throw std::system_error(
                ec, "cannot create a temporary folder in " + platform::path_to_utf8(temp));
        }
    }
    throw std::runtime_error("no free temporary folder name in " + platform::path_to_utf8(temp));
}

// Never throws: every filesystem call takes an error_code, and a failure leaves files behind
// instead of ending the test run.
TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away, so the removal can succeed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links to folders are skipped, so no permissions change outside the temporary folder;
        // perm_options::add keeps the bits a folder already has.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Truncates an existing file; a failed open and a failed write both show as !out and throw.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + platform::path_to_utf8(path));
    }
}

// Binary mode keeps the bytes and line endings exactly as stored.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + platform::path_to_utf8(path));
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vorbek::test
