// The update manifest's interface: its records, the error of everything that concerns the
// update information, the reading of manifest.json, the signature check, the path, name and
// content checks that the download engine shares, and the load that validates a manifest.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vorbek {

// ---------------------------------------------------------------------------------------
// The manifest error

struct ManifestError {
    enum class Kind : std::uint8_t {
        Network,
        BadSignature,
        Unreadable,
        NeedsNewerLauncher,
        Invalid
    };

    Kind kind = Kind::Invalid;
    std::string text;  // payload of Network, Unreadable and Invalid; empty for the others

    static ManifestError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static ManifestError bad_signature() { return {Kind::BadSignature, {}}; }
    static ManifestError unreadable(std::string text) {
        return {Kind::Unreadable, std::move(text)};
    }
    static ManifestError needs_newer_launcher() { return {Kind::NeedsNewerLauncher, {}}; }
    static ManifestError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }

    bool operator==(const ManifestError&) const = default;
};

// Appends the display text of the error to `sink`. The one place where its wording is made.
void fmt_manifest_error(const ManifestError& error, std::string& sink);
std::string to_string(const ManifestError& error);

// ---------------------------------------------------------------------------------------
// Records of manifest.json, members in declaration order (which is the array-form order).

enum class ChannelKind : std::uint8_t { Game, Mod, Unknown };
enum class Install : std::uint8_t { Unpack, Keep };
enum class Compression : std::uint8_t { Xz, Zstd, Unknown };

struct ContentFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::uint64_t> xz;

    bool operator==(const ContentFile&) const = default;
};

struct LauncherRelease {
    std::string version;
    ContentFile content_file;

    bool operator==(const LauncherRelease&) const = default;
};

struct GameRelease {
    std::string version;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const GameRelease&) const = default;
};

struct Pack {
    std::string id;
    std::string format;
    Compression compression = Compression::Unknown;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t raw_size = 0;
    std::uint64_t container_size = 0;
    std::string container_sha256;
    std::vector<ContentFile> files;

    bool operator==(const Pack&) const = default;
};

struct PackSet {
    std::uint32_t format = 0;
    Install install = Install::Unpack;
    std::vector<Pack> anims;
    std::vector<Pack> game;

    bool operator==(const PackSet&) const = default;
};

struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string url;
    bool optional = false;

    bool operator==(const FileEntry&) const = default;
};

struct ModEntry {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    std::vector<std::string> channels;
    std::vector<FileEntry> files;

    bool operator==(const ModEntry&) const = default;
};

struct NewsItem {
    std::string title;
    std::string date;
    std::string body;

    bool operator==(const NewsItem&) const = default;
};

struct ServerEntry {
    std::string id;
    std::string name;
    std::string channel;
    std::string game;
    std::string address;
    std::uint16_t port = 0;
    std::string cert_sha256;
    std::string version;

    bool operator==(const ServerEntry&) const = default;
};

struct Channel {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    std::string exe;
    ChannelKind kind = ChannelKind::Game;
    std::optional<GameRelease> game;
    std::optional<std::string> requires_game;
    bool online = false;
    std::vector<ContentFile> content;
    std::vector<ContentFile> anims;
    std::optional<PackSet> packs;
    std::vector<FileEntry> files;

    bool operator==(const Channel&) const = default;
};

struct Manifest {
    std::uint32_t format = 0;
    std::string min_launcher;
    std::optional<LauncherRelease> launcher;
    std::vector<Channel> channels;
    std::vector<ModEntry> mods;
    std::vector<NewsItem> news;
    std::vector<ServerEntry> servers;

    bool operator==(const Manifest&) const = default;
};

// ---------------------------------------------------------------------------------------
// Reading manifest.json

inline constexpr int NESTING_LIMIT = 128;

struct ManifestReadError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    // "{message} at line {line} column {column}"
    std::string text() const;
    bool operator==(const ManifestReadError&) const = default;
};

std::expected<Manifest, ManifestReadError> parse_manifest(std::string_view document);

// ---------------------------------------------------------------------------------------
// Path and name rules

inline constexpr std::size_t MAX_PATH_BYTES = 200;

bool is_safe_path(std::string_view text);
bool is_safe_name(std::string_view text);
bool is_plain_name(std::string_view text);
bool is_sha256_hex(std::string_view text);

// ---------------------------------------------------------------------------------------
// Content checks

inline constexpr std::size_t MAX_LIST_ENTRIES = 100000;
inline constexpr std::uint64_t MAX_BUILD_BYTES = 8ULL * 1024 * 1024 * 1024;

std::expected<void, ManifestError> check_content_file(const ContentFile& entry);
std::expected<void, ManifestError> check_content_list(const std::vector<ContentFile>& entries);
std::expected<void, ManifestError> check_launcher_release(const LauncherRelease& release);

// ---------------------------------------------------------------------------------------
// Signature

enum class SignatureFailure : std::uint8_t { BadEncoding, WrongLength, BadKey, Rejected };

// The Ed25519 public key compiled into the program (build setting).
extern const std::array<std::uint8_t, 32> MANIFEST_PUBLIC_KEY;

std::expected<void, SignatureFailure> verify_manifest_signature(std::string_view manifest,
                                                                std::string_view signature_text);

// ---------------------------------------------------------------------------------------
// Loading

// The highest manifest format that load_manifest accepts; a higher one is
// NeedsNewerLauncher.
inline constexpr std::uint32_t MAX_MANIFEST_FORMAT = 1;

// Verifies the signature, reads the manifest and applies every validation rule: a bad
// signature, unreadable text, a too new format or a bad game release fails the load; every
// other invalid part (channel, content or anims list, pack set, launcher entry, server) is
// removed or emptied.
std::expected<Manifest, ManifestError> load_manifest(std::string_view manifest,
                                                     std::string_view signature);

}  // namespace vorbek

template <>
struct fmt::formatter<vorbek::ManifestError> : fmt::formatter<std::string_view> {
    auto format(const vorbek::ManifestError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(vorbek::to_string(error), ctx);
    }
};
