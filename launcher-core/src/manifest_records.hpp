// Readers of the manifest's member values that have names of their own: the lists of
// records, the optional records and the enumerations. parse_manifest reads the whole
// document with them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek::json {

Read<> deserialize_channel_list(Reader& reader, std::vector<Channel>& out);
Read<> deserialize_channel_kind(Reader& reader, ChannelKind& out);
Read<> deserialize_launcher_release(Reader& reader, std::optional<LauncherRelease>& out);
Read<> deserialize_game_release(Reader& reader, std::optional<GameRelease>& out);
Read<> deserialize_pack_set(Reader& reader, std::optional<PackSet>& out);
Read<> deserialize_content_file_list(Reader& reader, std::vector<ContentFile>& out);
Read<> deserialize_pack_list(Reader& reader, std::vector<Pack>& out);
Read<> deserialize_install(Reader& reader, Install& out);
Read<> deserialize_compression(Reader& reader, Compression& out);
Read<> deserialize_mod_entry_list(Reader& reader, std::vector<ModEntry>& out);
Read<> deserialize_news_list(Reader& reader, std::vector<NewsItem>& out);
Read<> deserialize_file_entry_list(Reader& reader, std::vector<FileEntry>& out);

// The error of an install text that names neither value ("unknown variant ...").
std::expected<int, std::string> reject_unknown_install(std::string_view text);

}  // namespace vorbek::json
