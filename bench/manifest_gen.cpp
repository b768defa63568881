// The benchmarks' manifest generator: deterministic channels, content lists, packs and servers
// from a seed.
#include "manifest_gen.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vorbek/text.hpp"

namespace vorbek::bench {
namespace {

// splitmix64: the same numbers on every platform and standard library, unlike the
// distributions of <random>.
class Random {
  public:
    // The seed is the whole state, so two generators built from one seed give the same numbers in
    // the same order.
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // Each call adds a fixed step to the state and mixes a copy of it through shifts and
    // multiplies, so a value depends only on the seed and on how many calls came before.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Reduces one draw modulo `bound`, giving 0 to bound - 1. A bound of zero would divide by
    // zero; every caller here passes a constant or a table size of at least 2.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    // True for about one draw in `n`, for example one_in(3) for the files that get an xz size.
    bool one_in(std::size_t n) { return below(n) == 0; }

    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        // The array size is part of the type, so every entry of a table can be drawn and none
        // outside it.
        return items[below(N)];
    }

    // Builds 64 lowercase hex digits from four draws, 16 digits per draw, taken from the lowest
    // four bits upward. A draw whose low nibble is 0xa puts 'a' first in its group.
    std::string sha256() {
        static constexpr std::string_view digits = "0123456789abcdef";
        std::string text(64, '0');
        for (std::size_t i = 0; i < text.size(); i += 16) {
            std::uint64_t bits = next();
            for (std::size_t j = 0; j < 16; ++j, bits >>= 4) {
                text[i + j] = digits[bits & 15];
            }
        }
        return text;
    }

    // Mostly small files, some of several hundred KiB: 16 B to 1 MiB, about 52 KiB on
    // average, so that even a list of MAX_LIST_ENTRIES stays far below MAX_BUILD_BYTES.
    std::uint64_t file_size() {
        // `base` is 2^(4+k) for k from 0 to 14, and the size lies in [base, 2*base). So k = 0
        // gives 16 to 31 bytes and k = 14 gives 262144 to 524287. Small sizes are as likely as
        // large ones, which keeps the mean low.
        const std::uint64_t base = std::uint64_t{1} << (4 + below(15));
        return base + next() % base;
    }

  private:
    std::uint64_t state_;
};

// A top folder and the two extensions its files may take; one is picked per file.
struct Folder {
    std::string_view name;
    std::array<std::string_view, 2> extensions;
};

// Some names in these tables start with a capital, so the generated paths mix upper and lower
// case.
constexpr std::array<Folder, 12> TOP_FOLDERS = {{
    {"textures", {"dds", "png"}},
    {"sounds", {"ogg", "wav"}},
    {"music", {"ogg", "opus"}},
    {"models", {"mdl", "skel"}},
    {"maps", {"bsp", "nav"}},
    {"shaders", {"glsl", "spv"}},
    {"scripts", {"lua", "luac"}},
    {"locale", {"po", "mo"}},
    {"fonts", {"ttf", "otf"}},
    {"ui", {"png", "xml"}},
    {"Video", {"webm", "srt"}},
    {"data", {"bin", "json"}},
}};

constexpr std::array<std::string_view, 16> SUB_FOLDERS = {
    "characters", "environment", "props",      "vehicles",  "weapons",   "effects",
    "terrain",    "interface",   "Common",     "creatures", "buildings", "foliage",
    "water",      "sky",         "cinematics", "tutorial",
};

constexpr std::array<std::string_view, 16> AREAS = {
    "harbor", "forest",  "desert", "tundra", "citadel", "caves",  "marsh",  "highlands",
    "ruins",  "village", "Docks",  "mines",  "glacier", "canyon", "temple", "outpost",
};

constexpr std::array<std::string_view, 16> STEMS = {
    "diffuse",  "normal",     "specular",   "mask",      "ambient", "footstep_grass",
    "impact",   "idle",       "walk_cycle", "LOD0",      "lod1",    "collision",
    "lightmap", "decal_worn", "banner",     "cloth_sim",
};

// Paths of one build, unique by a running number; folders carry no dot and files always
// do, so no listed file is also a folder of another.
class PathMaker {
  public:
    // The folder, extension and stem are drawn before the depth, so every path costs the same
    // first draws. Depth 0 and depth 1 each come up one time in four, and the deepest form comes
    // up in the remaining half. The running number, padded to five digits, keeps the paths of one
    // PathMaker distinct, for example "sounds/footstep_grass_00042.ogg". A new PathMaker starts
    // again at 0.
    std::string next(Random& random) {
        const Folder& top = random.pick(TOP_FOLDERS);
        const std::string_view extension = top.extensions[random.below(2)];
        const std::string_view stem = random.pick(STEMS);
        const std::size_t number = counter_++;
        switch (random.below(4)) {
            case 0:
                return fmt::format("{}/{}_{:05}.{}", top.name, stem, number, extension);
            case 1:
                return fmt::format("{}/{}/{}_{:05}.{}", top.name, random.pick(SUB_FOLDERS), stem,
                                   number, extension);
            default:
                return fmt::format("{}/{}/{}_{:02}/{}_{:05}.{}", top.name, random.pick(SUB_FOLDERS),
                                   random.pick(AREAS), random.below(40), stem, number, extension);
        }
    }

  private:
    // Counts every path made, so it also numbers the order of the calls.
    std::size_t counter_ = 0;
};

// A braced initializer runs its parts left to right, so the size is drawn before the digest. About
// one file in three gets an xz size of size/3 + 1 plus up to size/4. For size 120 that is 41 +
// next() % 31, which gives 41 to 71.
ContentFile make_file(Random& random, std::string path) {
    ContentFile file{std::move(path), random.file_size(), random.sha256(), std::nullopt};
    if (random.one_in(3)) {
        file.xz = file.size / 3 + 1 + random.next() % (file.size / 4 + 1);
    }
    return file;
}

// `count` files: the root files first, then files in folders.
std::vector<ContentFile> make_build(Random& random, PathMaker& paths, std::size_t count,
                                    std::vector<std::string> root_files = {}) {
    // Root files come first, in the order given, and are moved into the list. If `count` is
    // smaller than their number, the extra root names are dropped. The rest are folder paths from
    // `paths`.
    std::vector<ContentFile> files;
    files.reserve(count);
    for (std::string& name : root_files) {
        if (files.size() < count) {
            files.push_back(make_file(random, std::move(name)));
        }
    }
    while (files.size() < count) {
        files.push_back(make_file(random, paths.next(random)));
    }
    return files;
}

// Sums in 64 bits, which is wide enough for the sizes above and for MAX_LIST_ENTRIES files.
std::uint64_t total_size(const std::vector<ContentFile>& files) {
    std::uint64_t total = 0;
    for (const ContentFile& file : files) {
        total += file.size;
    }
    return total;
}

// raw_size is 0 for about one pack in four, and put_pack then leaves the key out. The size is half
// the file total plus one, so it is never zero. A container gets a size 4096 bytes above the pack
// size and its own digest. put_pack writes both only when the digest is non-empty, so they are set
// together.
Pack make_pack(Random& random, PathMaker& paths, std::string id, std::size_t files,
               bool container) {
    Pack pack;
    pack.id = std::move(id);
    pack.format = "kxfm";
    pack.compression = random.one_in(2) ? Compression::Xz : Compression::Zstd;
    pack.files = make_build(random, paths, files);
    pack.raw_size = random.one_in(4) ? 0 : total_size(pack.files);
    pack.size = total_size(pack.files) / 2 + 1;
    pack.sha256 = random.sha256();
    if (container) {
        pack.container_size = pack.size + 4096;
        pack.container_sha256 = random.sha256();
    }
    return pack;
}

// Each call has its own PathMaker, so the numbering of every list starts again at 0. The URL is
// the prefix, a slash and the path. About one entry in five is marked optional.
std::vector<FileEntry> make_file_entries(Random& random, std::string_view url_prefix,
                                         std::size_t count) {
    PathMaker paths;
    std::vector<FileEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        FileEntry entry;
        entry.path = paths.next(random);
        entry.size = random.file_size();
        entry.sha256 = random.sha256();
        entry.url = fmt::format("{}/{}", url_prefix, entry.path);
        entry.optional = random.one_in(5);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// One row of CHANNELS: the fixed texts and flags of a channel and the length of each of its lists.
struct ChannelPlan {
    std::string_view id;
    std::string_view name;
    std::string_view version;
    ChannelKind kind;
    bool online;
    std::size_t content;
    std::size_t anims;       // 0: no anims list; else bake.json and anims - 1 files
    std::size_t anim_packs;  // packs of 150 files
    std::size_t game_packs;  // packs of 900 files
    bool keep_install;
    std::size_t listed_files;  // entries of `files`
};

// One large game channel near MAX_LIST_ENTRIES, two smaller ones and three mod channels;
// together with the rest of the manifest about 16 MiB.
constexpr std::array<ChannelPlan, 6> CHANNELS = {{
    {"vanilla", "Vorbek", "1.42.0", ChannelKind::Game, true, 86000, 1500, 2, 4, false, 40},
    {"beta", "Vorbek (public beta)", "1.43.0-rc2", ChannelKind::Game, true, 7000, 400, 2, 0, true,
     0},
    {"classic", "Vorbek Classic", "0.98.7", ChannelKind::Game, false, 2500, 0, 0, 1, false, 10},
    {"moonlit-isles", "Moonlit Isles", "2.0.1", ChannelKind::Mod, true, 900, 120, 0, 0, false, 0},
    {"ironclad-redux", "Ironclad Redux", "5.3", ChannelKind::Mod, false, 700, 0, 0, 0, false, 5},
    {"Tavern_Tales", "Tavern Tales: Director's Cut", "0.9.12", ChannelKind::Mod, false, 400, 0, 0,
     0, false, 0},
}};

// Drops '-' and '_' and makes the next lowercase ASCII letter, and the first one, upper case. For
// example "moonlit-isles" gives "MoonlitIsles.exe" and "Tavern_Tales" gives "TavernTales.exe".
std::string exe_name(std::string_view id) {
    std::string name;
    bool upper = true;
    for (char c : id) {
        if (c == '-' || c == '_') {
            upper = true;
            continue;
        }
        name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return name + ".exe";
}

// The draws happen in a fixed order: game release, content, anims, packs, files. Moving one
// changes every later value. The description holds a quote, a newline and a non-ASCII dash, so
// writing and reading it goes through escapes.
Channel make_channel(Random& random, const ChannelPlan& plan) {
    Channel channel;
    channel.id = plan.id;
    channel.name = plan.name;
    channel.description =
        fmt::format("{}: the \"{}\" build.\nPatch notes are on the news page \u2014 have fun!",
                    plan.name, plan.version);
    channel.version = plan.version;
    channel.exe = exe_name(plan.id);
    channel.kind = plan.kind;
    channel.online = plan.online;
    if (plan.kind == ChannelKind::Game) {
        // The release size lies from 3'000'000'000 up to just below 6'000'000'000 bytes, above the
        // 32-bit range.
        channel.game = GameRelease{
            std::string(plan.version), fmt::format("vorbek-{}-{}.pak", plan.id, plan.version),
            3'000'000'000ULL + random.next() % 3'000'000'000ULL, random.sha256()};
    } else {
        // Mod channels name "vanilla" as their game, which is the id of the first game channel in
        // CHANNELS.
        channel.requires_game = "vanilla";
    }

    PathMaker content_paths;
    // The channel's own exe is the first root file, so each channel's list starts with a different
    // name.
    channel.content = make_build(random, content_paths, plan.content,
                                 {channel.exe, "engine.dll", "steam_api64.dll", "LICENSE.txt"});
    if (plan.anims > 0) {
        PathMaker anim_paths;
        channel.anims = make_build(random, anim_paths, plan.anims, {"bake.json"});
    }
    if (plan.anim_packs + plan.game_packs > 0) {
        // Anim packs and game packs share this PathMaker, so no path repeats across the packs of
        // one channel.
        PathMaker pack_paths;  // one path space across the whole set
        PackSet packs;
        packs.format = 1;
        packs.install = plan.keep_install ? Install::Keep : Install::Unpack;
        for (std::size_t i = 0; i < plan.anim_packs; ++i) {
            packs.anims.push_back(make_pack(random, pack_paths,
                                            fmt::format("{}-anims-{:02}", plan.id, i), 150,
                                            plan.keep_install || random.one_in(2)));
        }
        for (std::size_t i = 0; i < plan.game_packs; ++i) {
            packs.game.push_back(make_pack(random, pack_paths,
                                           fmt::format("{}-game-{:02}", plan.id, i), 900,
                                           random.one_in(2)));
        }
        channel.packs = std::move(packs);
    }
    // When listed_files is 0 the list stays empty, and put_channel then omits "files".
    channel.files = make_file_entries(
        random, fmt::format("https://cdn.vorbek.example/extras/{}", plan.id), plan.listed_files);
    return channel;
}

// The sentences carry quotes, a tab, backslashes and non-ASCII text, including one character
// outside the Basic Multilingual Plane, so news bodies need every kind of string escape.
constexpr std::array<std::string_view, 12> NEWS_SENTENCES = {
    "The servers will be down for about two hours on Tuesday.",
    "We fixed a crash when loading saved games from the \"Docks\" area.",
    "Thanks to everyone who joined the caf\u00e9 meet-up in M\u00fcnchen!",
    "Gr\u00f6\u00dfere Karten und neue Qu\u00e9tes sind jetzt verf\u00fcgbar.",
    "Le mode coop\u00e9ratif arrive bient\u00f4t \u2014 restez \u00e0 l'\u00e9coute.",
    "\u65b0\u3057\u3044\u30de\u30c3\u30d7\u304c\u8ffd\u52a0\u3055\u308c\u307e\u3057\u305f\u3002",
    "Shaders are compiled in the background now, so the first start is faster.",
    "Known issue: controller vibration\tmay stop after alt-tab.",
    "Patch size: about 350 MB; the launcher resumes interrupted downloads.",
    "\U0001F389 Happy anniversary, and thank you for five years of Vorbek!",
    "Path of the log file: C:\\Users\\<name>\\AppData\\Local\\Vorbek\\log.txt",
    "\u041d\u043e\u0432\u044b\u0435 \u0441\u0435\u0440\u0432\u0435\u0440\u044b \u0432 "
    "\u0415\u0432\u0440\u043e\u043f\u0435.",
};

// The title number falls from 100 as the index grows. In the date, the year digits drop by one
// every 12 items, the month counts down from 12 to 1, and the day is 1 to 28, so every field stays
// in range. A body has 2 to 5 paragraphs with a blank line between them, and each paragraph has 2
// to 6 sentences joined by spaces.
NewsItem make_news(Random& random, std::size_t index) {
    NewsItem item;
    item.title = fmt::format("Update {} \u2014 {}", 100 - index, random.pick(AREAS));
    item.date =
        fmt::format("20{:02}-{:02}-{:02}", 25 - index / 12, 12 - index % 12, 1 + random.below(28));
    const std::size_t paragraphs = 2 + random.below(4);
    for (std::size_t p = 0; p < paragraphs; ++p) {
        if (p > 0) {
            item.body += "\n\n";
        }
        const std::size_t sentences = 2 + random.below(5);
        for (std::size_t s = 0; s < sentences; ++s) {
            item.body += s > 0 ? " " : "";
            item.body += random.pick(NEWS_SENTENCES);
        }
    }
    return item;
}

// Every third mod (index 0, 3, 6, ...) has an empty description, which put_mod leaves out. The
// major version is 1 to 4. Every mod lists "vanilla" and about half also list "beta". Each mod has
// 10 to 39 files.
ModEntry make_mod(Random& random, std::size_t index) {
    ModEntry mod;
    mod.id = fmt::format("community-mod-{:03}", index);
    mod.name = fmt::format("{} {} pack", random.pick(AREAS), random.pick(STEMS));
    mod.description = index % 3 == 0 ? "" : "Adds new " + mod.name + " content.\nNeeds 1.40+.";
    mod.version = fmt::format("{}.{}.{}", 1 + index % 4, random.below(20), random.below(100));
    mod.channels = {"vanilla"};
    if (random.one_in(2)) {
        mod.channels.push_back("beta");
    }
    mod.files = make_file_entries(
        random, fmt::format("https://mods.vorbek.example/{}/{}", mod.id, mod.version),
        10 + random.below(30));
    return mod;
}

constexpr std::array<std::string_view, 8> REGIONS = {"eu-west",  "eu-north", "us-east", "us-west",
                                                     "ap-south", "ap-east",  "sa-east", "oce"};

// The index fixes most fields. Every fifth server is PvP, every seventh is on "beta" with version
// "1.43.0", and every fourth gets a numeric dotted address whose last part is 1 to 254 instead of
// a host name. The port is 27015 to 27114. The region draw comes first, so the id and name share
// it.
ServerEntry make_server(Random& random, std::size_t index) {
    ServerEntry server;
    const std::string_view region = random.pick(REGIONS);
    server.id = fmt::format("{}-{:03}", region, index);
    server.name = fmt::format("{} #{} ({})", region, index, index % 5 == 0 ? "PvP" : "co-op");
    server.channel = index % 7 == 0 ? "beta" : "vanilla";
    server.game = "vanilla";
    server.address = index % 4 == 0 ? fmt::format("10.{}.{}.{}", index % 200, random.below(256),
                                                  1 + random.below(254))
                                    : fmt::format("{}.play.vorbek.example", server.id);
    server.port = static_cast<std::uint16_t>(27015 + random.below(100));
    server.cert_sha256 = random.sha256();
    server.version = server.channel == "beta" ? "1.43.0" : "1.42.0";
    return server;
}

// ---------------------------------------------------------------------------------------
// Writing the records as manifest.json: two spaces per level, small records on one line.

void put(std::string& out, std::string_view text) {
    // A call with only a string literal picks this overload over the template, as a non-template
    // wins the tie. So braces in such text are written as they are, while calls with arguments
    // need doubled braces.
    out.append(text);
}

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    // Formats straight into `out` with no temporary string.
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

void put_string(std::string& out, std::string_view text) {
    // Keys and all free text go through append_json_string. Digests are written bare inside quotes
    // because they hold only hex digits.
    append_json_string(out, text);
}

// Writes the indent, the quoted key and ": "; the caller writes the value.
void put_key(std::string& out, std::string_view indent, std::string_view key) {
    put(out, indent);
    put_string(out, key);
    put(out, ": ");
}

// One record on one line; "xz" appears only when the file has one.
void put_content_file(std::string& out, const ContentFile& file) {
    put(out, "{\"path\": ");
    put_string(out, file.path);
    put(out, ", \"size\": {}, \"sha256\": \"{}\"", file.size, file.sha256);
    if (file.xz) {
        put(out, ", \"xz\": {}", *file.xz);
    }
    put(out, "}");
}

// A list of records, one per line at `indent`, each written by `put_item`.
template <class T, class PutItem>
void put_list(std::string& out, std::string_view indent, const std::vector<T>& items,
              PutItem put_item) {
    // An empty list stays on the key's line as "[]".
    if (items.empty()) {
        put(out, "[]");
        return;
    }
    put(out, "[\n");
    for (std::size_t i = 0; i < items.size(); ++i) {
        put(out, indent);
        put_item(out, items[i]);
        // Every item but the last is followed by a comma, so there is no trailing comma.
        put(out, i + 1 < items.size() ? ",\n" : "\n");
    }
    // The closing bracket sits two spaces left of the items, so `indent` must hold at least two
    // characters. Every caller passes four or more.
    put(out, indent.substr(2));
    put(out, "]");
}

void put_file_entry(std::string& out, const FileEntry& entry) {
    put(out, "{\"path\": ");
    put_string(out, entry.path);
    put(out, ", \"size\": {}, \"sha256\": \"{}\", \"url\": ", entry.size, entry.sha256);
    put_string(out, entry.url);
    // The flag is written only when true; a false value leaves the key out.
    if (entry.optional) {
        put(out, ", \"optional\": true");
    }
    put(out, "}");
}

void put_pack(std::string& out, std::string_view indent, const Pack& pack) {
    // Members go two spaces inside `indent` and files four. The closing brace goes back at
    // `indent`.
    const std::string inner = std::string(indent) + "  ";
    put(out, "{\n");
    put_key(out, inner, "id");
    put_string(out, pack.id);
    put(out, ",\n{}\"format\": \"{}\",\n", inner, pack.format);
    put(out, "{}\"compression\": \"{}\",\n", inner,
        pack.compression == Compression::Xz ? "xz" : "zstd");
    put(out, "{}\"size\": {},\n{}\"sha256\": \"{}\",\n", inner, pack.size, inner, pack.sha256);
    if (pack.raw_size != 0) {
        put(out, "{}\"raw_size\": {},\n", inner, pack.raw_size);
    }
    if (!pack.container_sha256.empty()) {
        put(out, "{}\"container_size\": {},\n{}\"container_sha256\": \"{}\",\n", inner,
            pack.container_size, inner, pack.container_sha256);
    }
    put_key(out, inner, "files");
    put_list(out, inner + "  ", pack.files, put_content_file);
    put(out, "\n{}}}", indent);
}

void put_channel(std::string& out, const Channel& channel) {
    // Channels sit three levels deep, so their members use a fixed six-space indent.
    constexpr std::string_view in = "      ";
    put(out, "{\n");
    // The pairs hold references to the channel's strings, which live for the whole loop.
    for (const auto& [key, value] :
         {std::pair<std::string_view, const std::string&>{"id", channel.id},
          {"name", channel.name},
          {"description", channel.description},
          {"version", channel.version},
          {"exe", channel.exe}}) {
        put_key(out, in, key);
        put_string(out, value);
        put(out, ",\n");
    }
    // Game channels rely on the default kind half of the time.
    if (channel.kind == ChannelKind::Mod) {
        put(out, "{}\"kind\": \"mod\",\n", in);
    } else if (channel.online) {
        put(out, "{}\"kind\": \"game\",\n", in);
    }
    if (channel.game) {
        const GameRelease& game = *channel.game;
        put(out, "{}\"game\": {{\"version\": ", in);
        put_string(out, game.version);
        put(out, ", \"file\": ");
        put_string(out, game.file);
        put(out, ", \"size\": {}, \"sha256\": \"{}\"}},\n", game.size, game.sha256);
    }
    put_key(out, in, "requires_game");
    // requires_game is always written, as null when it has no value.
    if (channel.requires_game) {
        put_string(out, *channel.requires_game);
    } else {
        put(out, "null");
    }
    put(out, ",\n{}\"online\": {},\n", in, channel.online);
    put_key(out, in, "content");
    put_list(out, "        ", channel.content, put_content_file);
    // Each optional section begins with ",\n", so the record never ends in a comma.
    if (!channel.anims.empty()) {
        put(out, ",\n");
        put_key(out, in, "anims");
        put_list(out, "        ", channel.anims, put_content_file);
    }
    if (channel.packs) {
        const PackSet& packs = *channel.packs;
        put(out, ",\n{}\"packs\": {{\n", in);
        put(out, "{0}  \"format\": {1},\n{0}  \"install\": \"{2}\",\n", in, packs.format,
            packs.install == Install::Keep ? "keep" : "unpack");
        const auto put_packs = [](std::string& sink, const Pack& pack) {
            put_pack(sink, "          ", pack);
        };
        // Both pack lists are always written, as "[]" when empty.
        put_key(out, "        ", "anims");
        put_list(out, "          ", packs.anims, put_packs);
        put(out, ",\n");
        put_key(out, "        ", "game");
        put_list(out, "          ", packs.game, put_packs);
        put(out, "\n{}}}", in);
    }
    if (!channel.files.empty()) {
        put(out, ",\n");
        put_key(out, in, "files");
        put_list(out, "        ", channel.files, put_file_entry);
    }
    put(out, "\n    }");
}

// `"key": "text"` members of a record written on one line, joined by ", ".
void put_texts(std::string& out,
               std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    // Writes bare members with no braces, so callers can add other members around them.
    bool first = true;
    for (const auto& [key, text] : members) {
        put(out, first ? "\"" : ", \"");
        put(out, key);
        put(out, "\": ");
        put_string(out, text);
        first = false;
    }
}

// The record opens on one line and its files list follows on the next, indented as the channel
// members.
void put_mod(std::string& out, const ModEntry& mod) {
    put(out, "{");
    put_texts(out, {{"id", mod.id}, {"name", mod.name}});
    if (!mod.description.empty()) {
        put(out, ", ");
        put_texts(out, {{"description", mod.description}});
    }
    put(out, ", ");
    put_texts(out, {{"version", mod.version}});
    put(out, ", \"channels\": [");
    for (std::size_t i = 0; i < mod.channels.size(); ++i) {
        put(out, i > 0 ? ", " : "");
        put_string(out, mod.channels[i]);
    }
    put(out, "],\n      \"files\": ");
    put_list(out, "        ", mod.files, put_file_entry);
    put(out, "}");
}

void put_news(std::string& out, const NewsItem& item) {
    put(out, "{");
    put_texts(out, {{"title", item.title}, {"date", item.date}, {"body", item.body}});
    put(out, "}");
}

void put_server(std::string& out, const ServerEntry& server) {
    put(out, "{");
    put_texts(out, {{"id", server.id},
                    {"name", server.name},
                    {"channel", server.channel},
                    {"game", server.game},
                    {"address", server.address}});
    put(out, ", \"port\": {}, ", server.port);
    put_texts(out, {{"cert_sha256", server.cert_sha256}, {"version", server.version}});
    put(out, "}");
}

// The 17 MiB reservation covers the whole document, so it is not regrown while writing. Top-level
// keys come in a fixed order, and the launcher's content file is written flat inside "launcher",
// not as a nested record.
std::string write_manifest(const Manifest& manifest) {
    std::string out;
    out.reserve(17 * 1024 * 1024);
    put(out, "{{\n  \"format\": {},\n  \"min_launcher\": ", manifest.format);
    put_string(out, manifest.min_launcher);
    put(out, ",\n");
    if (manifest.launcher) {
        const LauncherRelease& launcher = *manifest.launcher;
        put(out, "  \"launcher\": {\n    \"version\": ");
        put_string(out, launcher.version);
        put(out, ",\n    \"path\": ");
        put_string(out, launcher.content_file.path);
        put(out, ",\n    \"size\": {},\n    \"sha256\": \"{}\"", launcher.content_file.size,
            launcher.content_file.sha256);
        if (launcher.content_file.xz) {
            put(out, ",\n    \"xz\": {}", *launcher.content_file.xz);
        }
        put(out, "\n  },\n");
    }
    put(out, "  \"channels\": ");
    put_list(out, "    ", manifest.channels, put_channel);
    put(out, ",\n  \"mods\": ");
    put_list(out, "    ", manifest.mods, put_mod);
    put(out, ",\n  \"news\": ");
    put_list(out, "    ", manifest.news, put_news);
    put(out, ",\n  \"servers\": ");
    put_list(out, "    ", manifest.servers, put_server);
    put(out, "\n}\n");
    return out;
}

}  // namespace

// The records and their JSON come from one pass over the same records, so the benchmarks can
// compare a parse result with `manifest`. The draws run in this order: launcher digest, the
// channels in table order, then 40 mods, 60 news items and 300 servers. The same seed always gives
// the same bytes.
GeneratedManifest generate_manifest(std::uint64_t seed) {
    Random random(seed);
    Manifest manifest;
    manifest.format = 1;
    manifest.min_launcher = "3.10.0.0";
    manifest.launcher = LauncherRelease{
        "3.12.4.20817", {"VorbekLauncher.exe", 24'117'248, random.sha256(), 9'437'184}};
    for (const ChannelPlan& plan : CHANNELS) {
        manifest.channels.push_back(make_channel(random, plan));
    }
    for (std::size_t i = 0; i < 40; ++i) {
        manifest.mods.push_back(make_mod(random, i));
    }
    for (std::size_t i = 0; i < 60; ++i) {
        manifest.news.push_back(make_news(random, i));
    }
    for (std::size_t i = 0; i < 300; ++i) {
        manifest.servers.push_back(make_server(random, i));
    }
    std::string json = write_manifest(manifest);
    return {std::move(manifest), std::move(json)};
}

// Uses its own generator and PathMaker, so the list depends only on `count` and `seed`. Two root
// files come first, then folder paths.
std::vector<ContentFile> generate_content_list(std::size_t count, std::uint64_t seed) {
    Random random(seed);
    PathMaker paths;
    return make_build(random, paths, count, {"Vorbek.exe", "engine.dll"});
}

}  // namespace vorbek::bench
