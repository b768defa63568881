// README.md is what users copy from: its usage line must be the program's, and its key-pair,
// public-key, signing and XZ-entry commands, run as written on its minimal manifest, must
// give a manifest that the library accepts.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"
#include "signature.hpp"
#include "temp_dir.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// The README's file names: the key in the working folder, the tree below www/dl.
constexpr std::string_view KEY_FILE = "manifest-signing-key.pem";
constexpr std::string_view MANIFEST_FILE = "www/dl/manifest.json";
constexpr std::string_view SIGNATURE_FILE = "www/dl/manifest.json.sig";

std::string readme_text() {
    return read_file(fs::path(VORBEK_TEST_DATA_DIR) / ".." / ".." / "README.md");
}

// The line of the README that begins with `start`; where it stands more than once, every
// copy must be the same.
std::string command_line(const std::string& readme, std::string_view start) {
    std::vector<std::string> found;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(start)) {
            found.push_back(line);
        }
    }
    if (found.empty()) {
        ADD_FAILURE() << "no line of README.md begins with " << start;
        return {};
    }
    for (const std::string& line : found) {
        EXPECT_EQ(line, found.front()) << "lines of README.md that begin with " << start;
    }
    return found.front();
}

// The README's lines from the one that begins with `start` to the next one that is `last`,
// both included.
std::string command_block(const std::string& readme, std::string_view start,
                          std::string_view last) {
    std::string block;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        if (block.empty() && !line.starts_with(start)) {
            continue;
        }
        block += line + "\n";
        if (line == last) {
            return block;
        }
    }
    ADD_FAILURE() << "README.md has no block from " << start << " to " << last;
    return {};
}

// The README's minimal manifest: the first ```json block that is a whole document.
std::string minimal_manifest(const std::string& readme) {
    const std::string fence = "```json\n{\n";
    const auto start = readme.find(fence);
    if (start == std::string::npos) {
        ADD_FAILURE() << "README.md shows no manifest";
        return {};
    }
    const auto body = start + fence.size() - 2;
    const auto end = readme.find("```", body);
    return readme.substr(body, end - body);
}

// Runs README lines with bash, the shell they are written for, in `folder`; they must
// succeed.
std::string run_line(const fs::path& folder, const std::string& line) {
    test::ProgramRun run;
    run.arguments = {"-c", line};
    run.environment = {"PATH=/usr/bin:/bin"};
    run.working_folder = folder;
    const test::ProgramResult result = test::run_program("/bin/bash", run);
    EXPECT_EQ(result.exit_code, 0) << line << "\n" << result.err;
    return result.out;
}

// Writes the README's minimal manifest where its commands expect it.
std::string place_manifest(const test::TempDir& dir, const std::string& readme) {
    const std::string manifest = minimal_manifest(readme);
    fs::create_directories((dir / MANIFEST_FILE).parent_path());
    test::write_file(dir / MANIFEST_FILE, manifest);
    return manifest;
}

Ed25519PublicKey key_from_hex(std::string_view hex) {
    Ed25519PublicKey key{};
    EXPECT_EQ(hex.size(), 64u) << hex;
    for (std::size_t i = 0; i < key.size() && 2 * i + 1 < hex.size(); ++i) {
        key[i] =
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return key;
}

TEST(Readme, ShowsTheUsageLine) {
    EXPECT_NE(readme_text().find(USAGE), std::string::npos);
}

TEST(Readme, NewKeyPairSignsAManifestThatItsPublicKeyVerifies) {
    const std::string readme = readme_text();
    const test::TempDir dir;
    const std::string manifest = place_manifest(dir, readme);

    run_line(dir.path(), command_line(readme, "openssl genpkey "));
    const std::string printed = run_line(dir.path(), command_line(readme, "openssl pkey -in "));
    run_line(dir.path(), command_line(readme, "openssl pkeyutl -sign "));

    ASSERT_TRUE(printed.ends_with('\n'));
    const Ed25519PublicKey key =
        key_from_hex(std::string_view(printed).substr(0, printed.size() - 1));
    EXPECT_TRUE(verify_signature_with_key(manifest, read_file(dir / SIGNATURE_FILE), key));
    // The signature belongs to these bytes only.
    EXPECT_FALSE(verify_signature_with_key(manifest + " ", read_file(dir / SIGNATURE_FILE), key));
}

TEST(Readme, MinimalManifestSignedWithTheBuildKeyLoadsWithItsLauncher) {
    const std::string readme = readme_text();
    const test::TempDir dir;
    const std::string manifest = place_manifest(dir, readme);
    fs::copy_file(VORBEK_MANIFEST_SIGNING_KEY, dir / KEY_FILE);

    EXPECT_EQ(run_line(dir.path(), command_line(readme, "openssl pkey -in ")),
              to_hex(MANIFEST_PUBLIC_KEY) + "\n");
    run_line(dir.path(), command_line(readme, "openssl pkeyutl -sign "));

    const auto loaded = load_manifest(manifest, read_file(dir / SIGNATURE_FILE));
    ASSERT_TRUE(loaded) << to_string(loaded.error());
    ASSERT_TRUE(loaded->launcher);
    EXPECT_EQ(loaded->launcher->version, "1.0.0.0");
    EXPECT_EQ(loaded->launcher->content_file.path, "launcher.exe");
}

// The XZ form: the command that adds "xz" to manifest.json, then the signing line again.
TEST(Readme, XzEntryCommandAddsTheCompressedSizeToTheSignedManifest) {
    const std::string readme = readme_text();
    const test::TempDir dir;
    const std::string manifest = place_manifest(dir, readme);
    fs::copy_file(VORBEK_MANIFEST_SIGNING_KEY, dir / KEY_FILE);
    const auto before = parse_manifest(manifest);
    ASSERT_TRUE(before && before->launcher);
    const std::string sha = before->launcher->content_file.sha256;
    const fs::path object = dir / "www/dl/objects" / sha.substr(0, 2) / (sha + ".xz");
    fs::create_directories(object.parent_path());
    test::write_file(object, std::string(1234, 'x'));

    run_line(dir.path(), "sha=" + sha + "\n" + command_block(readme, "python3 - ", "PY"));
    run_line(dir.path(), command_line(readme, "openssl pkeyutl -sign "));

    const std::string edited = read_file(dir / MANIFEST_FILE);
    const auto loaded = load_manifest(edited, read_file(dir / SIGNATURE_FILE));
    ASSERT_TRUE(loaded) << to_string(loaded.error()) << "\n" << edited;
    ASSERT_TRUE(loaded->launcher);
    LauncherRelease expected = *before->launcher;
    expected.content_file.xz = 1234;
    EXPECT_EQ(*loaded->launcher, expected);
}

}  // namespace
}  // namespace vorbek::setup
