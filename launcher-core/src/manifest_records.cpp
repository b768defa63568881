// The records of manifest.json, described as tables of members for the generic record
// readers, the list and enumeration readers they use, the launcher entry (whose content
// file keys stand in the launcher object itself), and parse_manifest.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest_records.hpp"

#include "json_reader.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek::json {

namespace {

// Short aliases so each table row reads as key, presence and reader. The launcher reader below
// reports a missing Required member as an error and leaves a missing Defaulted member as it was.
constexpr auto Required = Presence::Required;
constexpr auto Defaulted = Presence::Defaulted;

// ---------------------------------------------------------------------------------------
// Enumerations

constexpr std::string_view CHANNEL_KIND_NAMES[] = {"game", "mod"};
// Only these two install spellings are known. Any other text goes to reject_unknown_install.
constexpr std::string_view INSTALL_NAMES[] = {"unpack", "keep"};
constexpr std::string_view COMPRESSION_NAMES[] = {"xz", "zstd"};

// Fallback for channel kinds. Any text outside CHANNEL_KIND_NAMES becomes ChannelKind::Unknown
// instead of an error, so an unfamiliar kind does not fail the read.
std::expected<int, std::string> unknown_channel_kind(std::string_view) {
    return static_cast<int>(ChannelKind::Unknown);
}

// Same fallback for compression: text other than "xz" or "zstd" yields Compression::Unknown, and
// the read goes on.
std::expected<int, std::string> unknown_compression(std::string_view) {
    return static_cast<int>(Compression::Unknown);
}

}  // namespace

// An install text that is neither "unpack" nor "keep" is an error: there is no catch-all.
std::expected<int, std::string> reject_unknown_install(std::string_view text) {
    // The message is built from the text and the full INSTALL_NAMES table.
    return std::unexpected(unknown_variant_message(text, INSTALL_NAMES));
}

// Each enum reader pairs a name table with its fallback. Channel kind and compression accept
// unknown text; install alone turns it into a read error.
Read<> deserialize_channel_kind(Reader& reader, ChannelKind& out) {
    return read_enum_into(reader, out, CHANNEL_KIND_NAMES, unknown_channel_kind);
}

Read<> deserialize_install(Reader& reader, Install& out) {
    return read_enum_into(reader, out, INSTALL_NAMES, reject_unknown_install);
}

Read<> deserialize_compression(Reader& reader, Compression& out) {
    return read_enum_into(reader, out, COMPRESSION_NAMES, unknown_compression);
}

namespace {

// ---------------------------------------------------------------------------------------
// Member readers shared by several records

Read<> read_text_list(Reader& reader, std::vector<std::string>& out) {
    // Each element of the list must be a JSON string.
    return read_list(reader, out, [](Reader& r, std::string& text) { return r.read_text(text); });
}

Read<> read_optional_text(Reader& reader, std::optional<std::string>& out) {
    return read_optional(reader, out,
                         [](Reader& r, std::string& text) { return r.read_text(text); });
}

// Used for ContentFile::xz. When present, the launcher download fetches that many bytes instead of
// `size` and names its partial file with ".xz".
Read<> read_optional_u64(Reader& reader, std::optional<std::uint64_t>& out) {
    return read_optional(reader, out, read_integer<std::uint64_t>);
}

// ---------------------------------------------------------------------------------------
// Content records

constexpr Record<ContentFile, 4> CONTENT_FILE{
    "struct ContentFile",
    "struct ContentFile with 4 elements",
    {{
        {"path", Required, [](Reader& r, ContentFile& f) { return r.read_text(f.path); }},
        {"size", Required, [](Reader& r, ContentFile& f) { return read_integer(r, f.size); }},
        {"sha256", Required, [](Reader& r, ContentFile& f) { return r.read_text(f.sha256); }},
        {"xz", Defaulted, [](Reader& r, ContentFile& f) { return read_optional_u64(r, f.xz); }},
    }}};

// All four members are required. load_manifest rejects the whole manifest when any channel's game
// release fails check_game_release, even if that channel is removed later.
constexpr Record<GameRelease, 4> GAME_RELEASE{
    "struct GameRelease",
    "struct GameRelease with 4 elements",
    {{
        {"version", Required, [](Reader& r, GameRelease& g) { return r.read_text(g.version); }},
        {"file", Required, [](Reader& r, GameRelease& g) { return r.read_text(g.file); }},
        {"size", Required, [](Reader& r, GameRelease& g) { return read_integer(r, g.size); }},
        {"sha256", Required, [](Reader& r, GameRelease& g) { return r.read_text(g.sha256); }},
    }}};

}  // namespace

// Shared by channel content, channel anims and the files of each pack, so one CONTENT_FILE table
// governs all of them.
Read<> deserialize_content_file_list(Reader& reader, std::vector<ContentFile>& out) {
    return read_list(reader, out, [](Reader& r, ContentFile& file) {
        return read_record(r, CONTENT_FILE, file);
    });
}

// The channel's `game` member is Defaulted, so a channel may have no release at all.
Read<> deserialize_game_release(Reader& reader, std::optional<GameRelease>& out) {
    return read_optional(reader, out, [](Reader& r, GameRelease& game) {
        return read_record(r, GAME_RELEASE, game);
    });
}

namespace {

// raw_size, container_size and container_sha256 may be left out. `files` nests a content file list
// through the same CONTENT_FILE table.
constexpr Record<Pack, 9> PACK{
    "struct Pack",
    "struct Pack with 9 elements",
    {{
        {"id", Required, [](Reader& r, Pack& p) { return r.read_text(p.id); }},
        {"format", Required, [](Reader& r, Pack& p) { return r.read_text(p.format); }},
        {"compression", Required,
         [](Reader& r, Pack& p) { return deserialize_compression(r, p.compression); }},
        {"size", Required, [](Reader& r, Pack& p) { return read_integer(r, p.size); }},
        {"sha256", Required, [](Reader& r, Pack& p) { return r.read_text(p.sha256); }},
        {"raw_size", Defaulted, [](Reader& r, Pack& p) { return read_integer(r, p.raw_size); }},
        {"container_size", Defaulted,
         [](Reader& r, Pack& p) { return read_integer(r, p.container_size); }},
        {"container_sha256", Defaulted,
         [](Reader& r, Pack& p) { return r.read_text(p.container_sha256); }},
        {"files", Required,
         [](Reader& r, Pack& p) { return deserialize_content_file_list(r, p.files); }},
    }}};

}  // namespace

// Each element of the list is read as a PACK record.
Read<> deserialize_pack_list(Reader& reader, std::vector<Pack>& out) {
    return read_list(reader, out, [](Reader& r, Pack& pack) { return read_record(r, PACK, pack); });
}

namespace {

// Every member has a default, so the array form never ends too early and has no text.
constexpr Record<PackSet, 4> PACK_SET{
    "struct PackSet",
    "",
    {{
        {"format", Defaulted, [](Reader& r, PackSet& s) { return read_integer(r, s.format); }},
        {"install", Defaulted,
         [](Reader& r, PackSet& s) { return deserialize_install(r, s.install); }},
        {"anims", Defaulted,
         [](Reader& r, PackSet& s) { return deserialize_pack_list(r, s.anims); }},
        {"game", Defaulted, [](Reader& r, PackSet& s) { return deserialize_pack_list(r, s.game); }},
    }}};

}  // namespace

// Every PackSet member is Defaulted, so an empty object gives a set holding only the default
// values.
Read<> deserialize_pack_set(Reader& reader, std::optional<PackSet>& out) {
    return read_optional(reader, out,
                         [](Reader& r, PackSet& packs) { return read_record(r, PACK_SET, packs); });
}

// ---------------------------------------------------------------------------------------
// The launcher entry: an object only. `version` is its own member; every other entry is
// read in full and held until the object closes, and the held entries named like the
// members of a content file are then read into `content_file`. Errors of that second step
// and the missing keys point just after the closing brace.

namespace {

// Reads in two steps. First it walks the object, taking `version` and remembering where each
// content file key's value starts. Then it seeks back to each remembered value and reads it into
// `content_file`. Errors from the second step report the offset just after the closing brace.
Read<> read_launcher_release(Reader& reader, LauncherRelease& release) {
    // A negative value means the document ended before the value began.
    const int c = reader.peek_past_white_space();
    if (c < 0)
        return reader.eof_value();
    // Only the object form is accepted. The table records also take the array form, but this one
    // does not.
    if (c != '{')
        return std::unexpected(reader.invalid_type("struct LauncherRelease"));

    // Held entries with a content file key, in document order, up to and including the
    // first repeated one (which is an error, so nothing after it matters).
    struct Held {
        // Index into CONTENT_FILE.members, as returned by find_member.
        int member;
        std::size_t value;  // offset of the value in the document
    };
    // One slot per member plus one for the first repeat; after a repeat nothing more is held. For
    // example, with keys path, size, path, the third entry sets `repeated` and takes slot 3, and a
    // later sha256 is not stored. At most 4 distinct keys plus 1 repeat gives 5, so `held_count`
    // stays within the array.
    std::array<Held, CONTENT_FILE.members.size() + 1> held{};
    // Number of slots of `held` in use.
    std::size_t held_count = 0;
    // One bit per content file member already seen during the walk.
    std::uint32_t held_members = 0;
    // Set once a content file key appears a second time. The duplicate error itself is raised in
    // the second step.
    bool repeated = false;
    bool has_version = false;

    // The enter() call is balanced by leave() once read_entries has consumed the whole object.
    VORBEK_TRY(reader.enter());
    // Consumes the opening brace that peek_past_white_space found.
    reader.bump();
    VORBEK_TRY(read_entries(reader, [&](std::string_view key, ObjectAccess& entries) -> Read<> {
        if (key == "version") {
            if (has_version) {
                // Moves the error position onto the first non-space byte after the repeated key,
                // before its colon is read.
                reader.skip_white_space();  // the error point lies after it
                return std::unexpected(reader.error_here(duplicate_field_message("version")));
            }
            has_version = true;
            VORBEK_TRY(entries.colon());
            return reader.read_text(release.version);
        }
        // Returns a negative value for keys that are neither `version` nor a content file member.
        // Their values are still held, but never read into the release.
        const int member = find_member(CONTENT_FILE, key);
        VORBEK_TRY(entries.colon());
        if (member >= 0 && !repeated) {
            reader.skip_white_space();  // the held value starts at its first byte
            // Shifting is in range because member indices run from 0 to 3.
            const std::uint32_t bit = std::uint32_t{1} << member;
            repeated = (held_members & bit) != 0;
            held_members |= bit;
            held[held_count++] = {member, reader.offset()};
        }
        // Every value after the colon is taken in full, including remembered ones, so the walk
        // ends after the closing brace.
        return reader.hold_value();
    }));
    reader.leave();

    // The position just after the closing brace. It is used for every later error and restored at
    // the end.
    const std::size_t closed = reader.offset();
    const auto at_close = [&](std::string message) {
        return std::unexpected(ReadError{std::move(message), closed});
    };
    // A missing version is reported before any content file member is read.
    if (!has_version)
        return at_close(missing_field_message("version"));
    // Rebuilt in document order, so the duplicate is reported where the second copy of a key is
    // reached. An earlier value that fails to read is reported first.
    std::uint32_t given = 0;
    for (std::size_t i = 0; i < held_count; ++i) {
        const auto& member = CONTENT_FILE.members[static_cast<std::size_t>(held[i].member)];
        const std::uint32_t bit = std::uint32_t{1} << held[i].member;
        if (given & bit)
            return at_close(duplicate_field_message(member.key));
        given |= bit;
        reader.seek(held[i].value);
        // The member's own error message is kept, but its position is replaced by `closed`.
        if (auto read = member.read(reader, release.content_file); !read)
            return at_close(std::move(read).error().message);
    }
    // Returns the reader to the end of the object, so the caller continues after it and not after
    // the last held value.
    reader.seek(closed);
    for (std::size_t i = 0; i < CONTENT_FILE.members.size(); ++i) {
        const auto& member = CONTENT_FILE.members[i];
        // Of the four content file members, only `xz` is Defaulted, so path, size and sha256 must
        // appear.
        if (member.presence == Required && !(given & (std::uint32_t{1} << i)))
            return at_close(missing_field_message(member.key));
    }
    return {};
}

}  // namespace

// The manifest's `launcher` member is Defaulted, so a manifest may omit it.
Read<> deserialize_launcher_release(Reader& reader, std::optional<LauncherRelease>& out) {
    return read_optional(reader, out, read_launcher_release);
}

// ---------------------------------------------------------------------------------------
// Mod and news records

namespace {

// `optional` is a Defaulted flag; the other four members are required.
constexpr Record<FileEntry, 5> FILE_ENTRY{
    "struct FileEntry",
    "struct FileEntry with 5 elements",
    {{
        {"path", Required, [](Reader& r, FileEntry& f) { return r.read_text(f.path); }},
        {"size", Required, [](Reader& r, FileEntry& f) { return read_integer(r, f.size); }},
        {"sha256", Required, [](Reader& r, FileEntry& f) { return r.read_text(f.sha256); }},
        {"url", Required, [](Reader& r, FileEntry& f) { return r.read_text(f.url); }},
        {"optional", Defaulted, [](Reader& r, FileEntry& f) { return read_flag(r, f.optional); }},
    }}};

}  // namespace

// Shared by ModEntry::files and Channel::files.
Read<> deserialize_file_entry_list(Reader& reader, std::vector<FileEntry>& out) {
    return read_list(reader, out,
                     [](Reader& r, FileEntry& file) { return read_record(r, FILE_ENTRY, file); });
}

namespace {

// `channels` is a list of plain texts, read by read_text_list.
constexpr Record<ModEntry, 6> MOD_ENTRY{
    "struct ModEntry",
    "struct ModEntry with 6 elements",
    {{
        {"id", Required, [](Reader& r, ModEntry& m) { return r.read_text(m.id); }},
        {"name", Required, [](Reader& r, ModEntry& m) { return r.read_text(m.name); }},
        {"description", Defaulted,
         [](Reader& r, ModEntry& m) { return r.read_text(m.description); }},
        {"version", Required, [](Reader& r, ModEntry& m) { return r.read_text(m.version); }},
        {"channels", Required,
         [](Reader& r, ModEntry& m) { return read_text_list(r, m.channels); }},
        {"files", Required,
         [](Reader& r, ModEntry& m) { return deserialize_file_entry_list(r, m.files); }},
    }}};

// All three members are required text, `date` included.
constexpr Record<NewsItem, 3> NEWS_ITEM{
    "struct NewsItem",
    "struct NewsItem with 3 elements",
    {{
        {"title", Required, [](Reader& r, NewsItem& n) { return r.read_text(n.title); }},
        {"date", Required, [](Reader& r, NewsItem& n) { return r.read_text(n.date); }},
        {"body", Required, [](Reader& r, NewsItem& n) { return r.read_text(n.body); }},
    }}};

}  // namespace

Read<> deserialize_mod_entry_list(Reader& reader, std::vector<ModEntry>& out) {
    return read_list(reader, out,
                     [](Reader& r, ModEntry& mod) { return read_record(r, MOD_ENTRY, mod); });
}

Read<> deserialize_news_list(Reader& reader, std::vector<NewsItem>& out) {
    return read_list(reader, out,
                     [](Reader& r, NewsItem& item) { return read_record(r, NEWS_ITEM, item); });
}

// ---------------------------------------------------------------------------------------
// Game servers

namespace {

// All eight members are required. read_integer takes its integer type from the target field here,
// as for every size field.
constexpr Record<ServerEntry, 8> SERVER_ENTRY{
    "struct ServerEntry",
    "struct ServerEntry with 8 elements",
    {{
        {"id", Required, [](Reader& r, ServerEntry& s) { return r.read_text(s.id); }},
        {"name", Required, [](Reader& r, ServerEntry& s) { return r.read_text(s.name); }},
        {"channel", Required, [](Reader& r, ServerEntry& s) { return r.read_text(s.channel); }},
        {"game", Required, [](Reader& r, ServerEntry& s) { return r.read_text(s.game); }},
        {"address", Required, [](Reader& r, ServerEntry& s) { return r.read_text(s.address); }},
        {"port", Required, [](Reader& r, ServerEntry& s) { return read_integer(r, s.port); }},
        {"cert_sha256", Required,
         [](Reader& r, ServerEntry& s) { return r.read_text(s.cert_sha256); }},
        {"version", Required, [](Reader& r, ServerEntry& s) { return r.read_text(s.version); }},
    }}};

// Kept inside the anonymous namespace because only the MANIFEST table calls it.
Read<> read_server_list(Reader& reader, std::vector<ServerEntry>& out) {
    return read_list(reader, out, [](Reader& r, ServerEntry& server) {
        return read_record(r, SERVER_ENTRY, server);
    });
}

// ---------------------------------------------------------------------------------------
// Manifest and channels

constexpr Record<Channel, 13> CHANNEL{
    "struct Channel",
    "struct Channel with 13 elements",
    {{
        {"id", Required, [](Reader& r, Channel& c) { return r.read_text(c.id); }},
        {"name", Required, [](Reader& r, Channel& c) { return r.read_text(c.name); }},
        {"description", Defaulted,
         [](Reader& r, Channel& c) { return r.read_text(c.description); }},
        {"version", Required, [](Reader& r, Channel& c) { return r.read_text(c.version); }},
        {"exe", Required, [](Reader& r, Channel& c) { return r.read_text(c.exe); }},
        {"kind", Defaulted,
         [](Reader& r, Channel& c) { return deserialize_channel_kind(r, c.kind); }},
        {"game", Defaulted,
         [](Reader& r, Channel& c) { return deserialize_game_release(r, c.game); }},
        {"requires_game", Defaulted,
         [](Reader& r, Channel& c) { return read_optional_text(r, c.requires_game); }},
        {"online", Defaulted, [](Reader& r, Channel& c) { return read_flag(r, c.online); }},
        {"content", Defaulted,
         [](Reader& r, Channel& c) { return deserialize_content_file_list(r, c.content); }},
        {"anims", Defaulted,
         [](Reader& r, Channel& c) { return deserialize_content_file_list(r, c.anims); }},
        {"packs", Defaulted,
         [](Reader& r, Channel& c) { return deserialize_pack_set(r, c.packs); }},
        {"files", Defaulted,
         [](Reader& r, Channel& c) { return deserialize_file_entry_list(r, c.files); }},
    }}};

}  // namespace

// Each channel is read through the CHANNEL table; `id`, `name`, `version` and `exe` are the
// required members.
Read<> deserialize_channel_list(Reader& reader, std::vector<Channel>& out) {
    return read_list(reader, out,
                     [](Reader& r, Channel& channel) { return read_record(r, CHANNEL, channel); });
}

namespace {

// The top-level record. `format` and `min_launcher` are read here only; load_manifest compares
// `format` against MAX_MANIFEST_FORMAT after parsing.
constexpr Record<Manifest, 7> MANIFEST{
    "struct Manifest",
    "struct Manifest with 7 elements",
    {{
        {"format", Required, [](Reader& r, Manifest& m) { return read_integer(r, m.format); }},
        {"min_launcher", Required,
         [](Reader& r, Manifest& m) { return r.read_text(m.min_launcher); }},
        {"launcher", Defaulted,
         [](Reader& r, Manifest& m) { return deserialize_launcher_release(r, m.launcher); }},
        {"channels", Required,
         [](Reader& r, Manifest& m) { return deserialize_channel_list(r, m.channels); }},
        {"mods", Defaulted,
         [](Reader& r, Manifest& m) { return deserialize_mod_entry_list(r, m.mods); }},
        {"news", Defaulted,
         [](Reader& r, Manifest& m) { return deserialize_news_list(r, m.news); }},
        {"servers", Defaulted,
         [](Reader& r, Manifest& m) { return read_server_list(r, m.servers); }},
    }}};

}  // namespace

}  // namespace vorbek::json

namespace vorbek {

std::expected<Manifest, ManifestReadError> parse_manifest(std::string_view document) {
    // The reader works over the document without taking ownership, so `document` must outlive it.
    json::Reader reader(document);
    Manifest manifest;
    auto read = json::read_record(reader, json::MANIFEST, manifest);
    // Runs only after the record succeeded, so text after the closing value turns a good record
    // into an error.
    if (read)
        read = reader.end_document();
    if (!read)
        return std::unexpected(json::locate(document, read.error()));
    return manifest;
}

}  // namespace vorbek
