// Reading manifest.json into the manifest records: forms, defaults, error texts and their
// positions.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

// Reading does not judge hash text (a sha256 of "short" reads without error), so these strings
// only need to be distinct. A64 and B64 tell apart the fields that expect them.
const std::string A64(64, 'a');
const std::string B64(64, 'b');

// Returns the full error text including its position. On success it returns a fixed marker, so
// success can be expected through the same string comparison.
std::string error_of(std::string_view document) {
    auto manifest = parse_manifest(document);
    return manifest ? "(read without error)" : manifest.error().text();
}

// The error message without its position, for tables about wording.
std::string message_of(std::string_view document) {
    std::string text = error_of(document);
    // rfind cuts at the last " at line ", which drops only the position suffix. When the text
    // holds no such suffix, rfind yields npos and substr keeps the whole text, so the success
    // marker passes through unchanged.
    return text.substr(0, text.rfind(" at line "));
}

// A failed read records a test failure and returns a default Manifest, so the caller's comparison
// still runs and reports the mismatch.
Manifest read(std::string_view document) {
    auto manifest = parse_manifest(document);
    EXPECT_TRUE(manifest) << document << "\n" << manifest.error().text();
    return manifest ? *manifest : Manifest{};
}

// A manifest around one channel, one launcher value or further top-level members.
std::string with_channel(std::string_view channel) {
    // Takes one channel in either object or array form; an empty string gives a manifest with no
    // channels.
    return R"({"format":1,"min_launcher":"","channels":[)" + std::string(channel) + "]}";
}
std::string with_launcher(std::string_view launcher) {
    return R"({"format":1,"min_launcher":"","launcher":)" + std::string(launcher) +
           R"(,"channels":[]})";
}
std::string with_members(std::string_view members) {
    // The members are appended after "channels":[], so they must begin with their own comma.
    return R"({"format":1,"min_launcher":"","channels":[])" + std::string(members) + "}";
}
// A macro, not a std::string, so it can join "{" and "," by adjacent string-literal concatenation
// at compile time. The four keys are the channel's required ones.
#define CHANNEL_KEYS R"("id":"c","name":"n","version":"1","exe":"e.exe")"
std::string with_channel_member(std::string_view member) {
    return with_channel("{" CHANNEL_KEYS "," + std::string(member) + "}");
}
std::string with_pack(std::string_view pack) {
    // Puts the pack in the game list of a channel's pack set, where the pack-record errors are
    // raised.
    return with_channel_member(R"("packs":{"game":[)" + std::string(pack) + "]}");
}

struct Case {
    std::string document;
    std::string expected;
};

// Compares only the wording; each failure prints the document that produced it.
void expect_messages(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(c.document), c.expected) << c.document;
    }
}

// The document mixes object and array forms and holds unknown keys with nested values, which are
// skipped. It also has "requires_game": null, an unknown compression "lz4", and values such as
// "../odd" and "short" that reading accepts as they are.
TEST(ManifestRecords, RealisticManifest) {
    const std::string document = R"({
  "format": 1,
  "min_launcher": "1.2.0.0",
  "launcher": {"version": "1.4.0.7", "path": "VorbekLauncher.exe", "size": 5242880,
               "notes": {"en": ["fast", 1.5, null]}, "sha256": ")" +
                                 A64 + R"(", "xz": 1048576},
  "channels": [
    {"id": "main", "name": "Main \u00e9dition", "version": "0.9.1", "exe": "game.exe",
     "game": {"version": "0.9.1", "file": "game-0.9.1.zip", "size": 123, "sha256": ")" +
                                 B64 + R"("},
     "requires_game": null, "online": true,
     "content": [{"path": "game.exe", "size": 10, "sha256": ")" +
                                 A64 + R"("},
                 ["data/a.bin", 20, ")" +
                                 B64 + R"(", 7]],
     "anims": [["bake.json", 2, ")" +
                                 A64 + R"("]],
     "packs": {"format": 1, "install": "unpack", "anims": [], "game": [
        {"id": "base", "format": "kxfm", "compression": "zstd", "size": 99,
         "sha256": ")" + B64 + R"(", "raw_size": 30, "files": [["x/y.dat", 30, ")" +
                                 A64 + R"("]]},
        ["extra", "kxfm", "lz4", 5, ")" +
                                 A64 + R"(", 0, 0, "", []]]},
     "files": [{"path": "../odd", "size": 1, "sha256": "short", "url": ""}],
     "unknown": [1, {"x": null}]},
    ["tools", "Tools", "", "1", "tools.exe", {"mod": null}, null, "main"]
  ],
  "mods": [{"id": "m1", "name": "Mod", "version": "v", "channels": ["main", "tools"],
            "files": [["p", 1, "h", "u", true]]}],
  "news": [["Title", "2024-01-02", "Body\nline"]],
  "servers": [{"id": "eu-1", "name": "Europe", "channel": "main", "game": "vorbek",
               "address": "eu.vorbek.test", "port": 7777, "cert_sha256": ")" +
                                 A64 + R"(",
               "version": "0.9.1"}]
}
)";
    Manifest expected;
    expected.format = 1;
    expected.min_launcher = "1.2.0.0";
    // The launcher's file fields form a nested record; the "xz" value 1048576 lands in its fourth
    // field, and "notes" is skipped.
    expected.launcher = LauncherRelease{"1.4.0.7", {"VorbekLauncher.exe", 5242880, A64, 1048576}};

    Channel main;
    main.id = "main";
    main.name =
        "Main \xC3\xA9"
        "dition";
    main.version = "0.9.1";
    main.exe = "game.exe";
    main.game = GameRelease{"0.9.1", "game-0.9.1.zip", 123, B64};
    main.online = true;
    // The optional fourth content field comes from the array form's fourth element (7) and stays
    // empty when absent.
    main.content = {{"game.exe", 10, A64, std::nullopt}, {"data/a.bin", 20, B64, 7}};
    main.anims = {{"bake.json", 2, A64, std::nullopt}};
    PackSet packs;
    packs.format = 1;
    packs.game = {Pack{"base",
                       "kxfm",
                       Compression::Zstd,
                       99,
                       B64,
                       30,
                       0,
                       "",
                       {{"x/y.dat", 30, A64, std::nullopt}}},
                  Pack{"extra", "kxfm", Compression::Unknown, 5, A64, 0, 0, "", {}}};
    main.packs = packs;
    // Reading keeps the channel's extra "files" entry as written, path "../odd" and sha256 "short"
    // included.
    main.files = {FileEntry{"../odd", 1, "short", "", false}};

    Channel tools;
    tools.id = "tools";
    tools.name = "Tools";
    tools.version = "1";
    tools.exe = "tools.exe";
    tools.kind = ChannelKind::Mod;
    // The tools channel in array form is eight elements long. Its eighth element fills
    // requires_game, and every later field keeps its default.
    tools.requires_game = "main";
    expected.channels = {main, tools};

    // The mod has no description key, so it reads as the empty string. The array-form file's fifth
    // element, true, sets the last field.
    expected.mods = {ModEntry{"m1", "Mod", "", "v", {"main", "tools"}, {{"p", 1, "h", "u", true}}}};
    expected.news = {NewsItem{"Title", "2024-01-02", "Body\nline"}};
    expected.servers = {
        ServerEntry{"eu-1", "Europe", "main", "vorbek", "eu.vorbek.test", 7777, A64, "0.9.1"}};

    EXPECT_EQ(read(document), expected);
}

// Each pair shows an equivalence: the array form against object form with defaults, null launcher
// against no launcher, and keys matched after unescaping. It also covers unknown keys that repeat
// or differ only in case being ignored, and an empty pack set in either form.
TEST(ManifestRecords, FormsThatReadAlike) {
    // Each pair reads into the same manifest.
    const std::pair<std::string, std::string> pairs[] = {
        {R"([1, "x", null, []])", R"({"format":1,"min_launcher":"x","channels":[]})"},
        {R"({"format":1,"min_launcher":"x","launcher":null,"channels":[]})",
         R"({"format":1,"min_launcher":"x","channels":[]})"},
        {R"({"\u0066ormat":1,"min_launcher":"x","channels":[],"Format":"z","x":1,"x":[]})",
         R"({"format":1,"min_launcher":"x","channels":[]})"},
        {with_channel(R"(["c","n","d","1","e.exe"])"),
         with_channel(R"({"id":"c","name":"n","description":"d","version":"1","exe":"e.exe",
             "kind":"game","game":null,"requires_game":null,"online":false,"content":[],
             "anims":[],"packs":null,"files":[]})")},
        {with_channel_member(R"("kind":"g\u0061me")"), with_channel("{" CHANNEL_KEYS "}")},
        {with_channel_member(R"("content":[["p",1,"h"]])"),
         with_channel_member(R"("content":[{"path":"p","size":1,"sha256":"h","xz":null}])")},
        {with_channel_member(R"("packs":[])"), with_channel_member(R"("packs":{})")},
        {with_channel_member(R"("packs":[0,"unpack",[],[]])"),
         with_channel_member(R"("packs":{})")},
        {with_channel_member(R"("packs":[1,{"keep":null}])"),
         with_channel_member(R"("packs":{"format":1,"install":"keep"})")},
        {with_pack(R"(["p","kxfm","xz",1,"h",0,0,"",[]])"),
         with_pack(R"({"id":"p","format":"kxfm","compression":{"xz":null},"size":1,"sha256":"h",
             "files":[]})")},
        {with_channel_member(R"("game":["v","f",1,"h"])"),
         with_channel_member(R"("game":{"sha256":"h","size":1,"file":"f","version":"v"})")},
        {with_members(R"(,"mods":[["i","n","","v",[],[]]])"),
         with_members(R"(,"mods":[{"id":"i","name":"n","version":"v","channels":[],"files":[]}])")},
        {with_channel_member(R"("files":[["p",1,"h","u"]])"),
         with_channel_member(
             R"("files":[{"path":"p","size":1,"sha256":"h","url":"u","optional":false}])")},
        {with_members(R"(,"servers":[["i","n","c","g","a",1,"h","v"]])"),
         with_members(R"(,"servers":[{"id":"i","name":"n","channel":"c","game":"g","address":"a",
             "port":1,"cert_sha256":"h","version":"v"}])")},
        {with_launcher(
             R"({"version":"v","path":"p","size":1,"sha256":"h","Path":[[{}]],"xz":null})"),
         with_launcher(R"({"sha256":"h","size":1,"path":"p","version":"v"})")},
        // Trailing white space after the document.
        {with_members("") + "\n \t\r\n", with_members("")},
    };
    // Both sides go through read, so a failure on either side is reported as well as any
    // difference.
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(read(a), read(b)) << a << "\n" << b;
    }

    const Manifest bare = read(R"({"format":0,"min_launcher":"","channels":[]})");
    // Format 0, an empty min_launcher and no channels are exactly the default Manifest, which is
    // also what read returns on failure.
    EXPECT_EQ(bare, Manifest{});
}

// Names match exactly, in case and spacing, and an unrecognised name reads as Unknown rather than
// failing. The object form with a null value selects the same variant as the bare string.
TEST(ManifestRecords, EnumerationValues) {
    const std::pair<std::string, ChannelKind> kinds[] = {
        {R"("game")", ChannelKind::Game},      {R"("mod")", ChannelKind::Mod},
        {R"({"mod":null})", ChannelKind::Mod}, {R"("Game")", ChannelKind::Unknown},
        {R"("MOD")", ChannelKind::Unknown},    {R"(" game")", ChannelKind::Unknown},
        {R"("")", ChannelKind::Unknown},       {R"({"other":null})", ChannelKind::Unknown},
    };
    for (const auto& [value, kind] : kinds) {
        const Manifest m = read(with_channel_member(R"("kind":)" + value));
        ASSERT_EQ(m.channels.size(), 1u);
        EXPECT_EQ(m.channels[0].kind, kind) << value;
    }

    const std::pair<std::string, Compression> compressions[] = {
        {R"("xz")", Compression::Xz},
        {R"("zstd")", Compression::Zstd},
        {R"("XZ")", Compression::Unknown},
        {R"("gzip")", Compression::Unknown},
        {R"("")", Compression::Unknown},
        {R"({"zip":null})", Compression::Unknown},
        {R"({"zstd":null})", Compression::Zstd},
    };
    // The pack omits "compression" until the end, so the value under test is its only variation.
    for (const auto& [value, compression] : compressions) {
        const Manifest m = read(with_pack(R"({"id":"p","format":"f","size":1,"sha256":"h",
            "files":[],"compression":)" + value +
                                          "}"));
        ASSERT_EQ(m.channels.size(), 1u);
        EXPECT_EQ(m.channels[0].packs->game.at(0).compression, compression) << value;
    }

    // Install differs from kind and compression: "keep" selects Keep, and TypesNullAndNumbers
    // shows that an unknown install name is an error, not Unknown.
    EXPECT_EQ(read(with_channel_member(R"("packs":{"install":"keep"})")).channels[0].packs->install,
              Install::Keep);
}

// The reported key is the first missing one in the record's declared order, not in document order.
// The second case lists channels and min_launcher yet is reported for format. Keys match
// case-sensitively, so "ID" and "Title" do not count.
TEST(ManifestRecords, MissingKeysInDeclarationOrder) {
    expect_messages({
        {"{}", "missing field `format`"},
        {R"({"channels":[],"min_launcher":""})", "missing field `format`"},
        {R"({"format":1,"channels":[]})", "missing field `min_launcher`"},
        {R"({"format":1,"min_launcher":"","launcher":null})", "missing field `channels`"},
        {with_channel("{}"), "missing field `id`"},
        {with_channel(R"({"exe":"e","version":"1","name":"n"})"), "missing field `id`"},
        {with_channel(R"({"ID":"c","exe":"e","version":"1","name":"n"})"), "missing field `id`"},
        {with_channel(R"({"id":"c","exe":"e","version":"1"})"), "missing field `name`"},
        {with_channel(R"({"id":"c","name":"n","exe":"e"})"), "missing field `version`"},
        {with_channel(R"({"id":"c","name":"n","version":"1"})"), "missing field `exe`"},
        {with_channel_member(R"("content":[{"sha256":"h","size":1}])"), "missing field `path`"},
        {with_channel_member(R"("content":[{"path":"p","sha256":"h"}])"), "missing field `size`"},
        {with_channel_member(R"("content":[{"path":"p","size":1,"xz":2}])"),
         "missing field `sha256`"},
        {with_channel_member(R"("game":{"file":"f","size":1,"sha256":"h"})"),
         "missing field `version`"},
        {with_channel_member(R"("game":{"version":"v","size":1,"sha256":"h"})"),
         "missing field `file`"},
        {with_channel_member(R"("game":{"version":"v","file":"f","sha256":"h"})"),
         "missing field `size`"},
        {with_channel_member(R"("game":{"version":"v","file":"f","size":1})"),
         "missing field `sha256`"},
        {with_pack(R"({"format":"f","compression":"xz","size":1,"sha256":"h","files":[]})"),
         "missing field `id`"},
        {with_pack(R"({"id":"p","compression":"xz","size":1,"sha256":"h","files":[]})"),
         "missing field `format`"},
        {with_pack(R"({"id":"p","format":"f","size":1,"sha256":"h","files":[]})"),
         "missing field `compression`"},
        {with_pack(R"({"id":"p","format":"f","compression":"xz","sha256":"h","files":[]})"),
         "missing field `size`"},
        {with_pack(R"({"id":"p","format":"f","compression":"xz","size":1,"files":[]})"),
         "missing field `sha256`"},
        {with_pack(R"({"id":"p","format":"f","compression":"xz","size":1,"sha256":"h"})"),
         "missing field `files`"},
        {with_members(R"(,"mods":[{"name":"n","version":"v","channels":[],"files":[]}])"),
         "missing field `id`"},
        {with_members(R"(,"mods":[{"id":"i","version":"v","channels":[],"files":[]}])"),
         "missing field `name`"},
        {with_members(R"(,"mods":[{"id":"i","name":"n","channels":[],"files":[]}])"),
         "missing field `version`"},
        {with_members(R"(,"mods":[{"id":"i","name":"n","version":"v","files":[]}])"),
         "missing field `channels`"},
        {with_members(R"(,"mods":[{"id":"i","name":"n","version":"v","channels":[]}])"),
         "missing field `files`"},
        {with_channel_member(R"("files":[{"size":1,"sha256":"h","url":"u"}])"),
         "missing field `path`"},
        {with_channel_member(R"("files":[{"path":"p","sha256":"h","url":"u"}])"),
         "missing field `size`"},
        {with_channel_member(R"("files":[{"path":"p","size":1,"url":"u"}])"),
         "missing field `sha256`"},
        {with_channel_member(R"("files":[{"path":"p","size":1,"sha256":"h","optional":true}])"),
         "missing field `url`"},
        {with_members(R"(,"news":[{"Title":"t","date":"d","body":"b"}])"), "missing field `title`"},
        {with_members(R"(,"news":[{"title":"t","body":"b"}])"), "missing field `date`"},
        {with_members(R"(,"news":[{"title":"t","date":"d"}])"), "missing field `body`"},
        {with_members(R"(,"servers":[{"name":"n","channel":"c","game":"g","address":"a",
            "port":1,"cert_sha256":"h","version":"v"}])"),
         "missing field `id`"},
        {with_members(R"(,"servers":[{"id":"i","name":"n","channel":"c","game":"g",
            "address":"a","cert_sha256":"h","version":"v"}])"),
         "missing field `port`"},
        {with_members(R"(,"servers":[{"id":"i","name":"n","channel":"c","game":"g",
            "address":"a","port":1,"cert_sha256":"h"}])"),
         "missing field `version`"},
    });
}

// Too few elements give an "invalid length" message naming the record and its full element count.
// One element too many gives "trailing characters", and a dangling comma gives "trailing comma".
TEST(ManifestRecords, ArrayFormLengths) {
    // The first five pack fields, through the sha256, without the four that follow.
    const std::string pack5 = R"("p","kxfm","xz",1,"h")";
    expect_messages({
        {"[]", "invalid length 0, expected struct Manifest with 7 elements"},
        {"[1]", "invalid length 1, expected struct Manifest with 7 elements"},
        {R"([1, "x"])", "invalid length 3, expected struct Manifest with 7 elements"},
        {R"([1, "x", null])", "invalid length 3, expected struct Manifest with 7 elements"},
        {R"([1, "x", null, [], [], [], [], 8])", "trailing characters"},
        {R"([1, "x", null, [], [], [], [],])", "trailing comma"},
        {with_channel("[]"), "invalid length 0, expected struct Channel with 13 elements"},
        {with_channel(R"(["c"])"), "invalid length 1, expected struct Channel with 13 elements"},
        {with_channel(R"(["c","n"])"),
         "invalid length 3, expected struct Channel with 13 elements"},
        {with_channel(R"(["c","n",""])"),
         "invalid length 3, expected struct Channel with 13 elements"},
        {with_channel(R"(["c","n","","1"])"),
         "invalid length 4, expected struct Channel with 13 elements"},
        {with_channel(R"(["c","n","","1","e","game",null,null,false,[],[],null,[],0])"),
         "trailing characters"},
        {with_channel_member(R"("content":[["p",1]])"),
         "invalid length 2, expected struct ContentFile with 4 elements"},
        {with_channel_member(R"("content":[["p",1,"h",null,5]])"), "trailing characters"},
        {with_channel_member(R"("game":["v","f",1])"),
         "invalid length 3, expected struct GameRelease with 4 elements"},
        {with_pack(R"(["p","kxfm","xz",1])"),
         "invalid length 4, expected struct Pack with 9 elements"},
        {with_pack("[" + pack5 + "]"), "invalid length 8, expected struct Pack with 9 elements"},
        {with_pack("[" + pack5 + R"(,0,0,"")" + "]"),
         "invalid length 8, expected struct Pack with 9 elements"},
        {with_channel_member(R"("packs":[0,"unpack",[],[],1])"), "trailing characters"},
        {with_members(R"(,"mods":[["i"]])"),
         "invalid length 1, expected struct ModEntry with 6 elements"},
        {with_members(R"(,"mods":[["i","n"]])"),
         "invalid length 3, expected struct ModEntry with 6 elements"},
        {with_members(R"(,"mods":[["i","n",""]])"),
         "invalid length 3, expected struct ModEntry with 6 elements"},
        {with_members(R"(,"mods":[["i","n","","v",[]]])"),
         "invalid length 5, expected struct ModEntry with 6 elements"},
        {with_channel_member(R"("files":[["p",1,"h"]])"),
         "invalid length 3, expected struct FileEntry with 5 elements"},
        {with_members(R"(,"news":[["t","d"]])"),
         "invalid length 2, expected struct NewsItem with 3 elements"},
        {with_members(R"(,"servers":[["i","n","c","g","a",1,"h"]])"),
         "invalid length 7, expected struct ServerEntry with 8 elements"},
    });
}

// Numbers must fit the field's integer type exactly. A decimal point or exponent makes a float
// even when the value is whole, and so does -0. An integer beyond the u64 range also reads as a
// float. A null is accepted only where the field is optional.
TEST(ManifestRecords, TypesNullAndNumbers) {
    expect_messages({
        {R"("x")", R"(invalid type: string "x", expected struct Manifest)"},
        {"7", "invalid type: integer `7`, expected struct Manifest"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {with_members(R"(,"mods":null)"), "invalid type: null, expected a sequence"},
        {R"({"format":1,"min_launcher":"","channels":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"format":1,"min_launcher":null,"channels":[]})",
         "invalid type: null, expected a string"},
        {R"({"format":"1"})", R"(invalid type: string "1", expected u32)"},
        {R"({"format":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"format":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"format":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"format":1e0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"format":-0})", "invalid type: floating point `-0.0`, expected u32"},
        {with_channel("5"), "invalid type: integer `5`, expected struct Channel"},
        {with_channel_member(R"("description":null)"), "invalid type: null, expected a string"},
        {with_channel_member(R"("online":1)"), "invalid type: integer `1`, expected a boolean"},
        {with_channel_member(R"("kind":null)"), "expected value"},
        {with_channel_member(R"("kind":["mod"])"), "expected value"},
        {with_channel_member(R"("kind":{"mod":1})"), "invalid type: integer `1`, expected unit"},
        {with_channel_member(R"("kind":{})"), "expected value"},
        {with_channel_member(R"("content":null)"), "invalid type: null, expected a sequence"},
        {with_channel_member(R"("content":[true])"),
         "invalid type: boolean `true`, expected struct ContentFile"},
        {with_channel_member(R"("content":[["p",18446744073709551616,"h"]])"),
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {with_channel_member(R"("content":[["p",-1,"h"]])"),
         "invalid value: integer `-1`, expected u64"},
        {with_channel_member(R"("game":"g")"),
         R"(invalid type: string "g", expected struct GameRelease)"},
        {with_channel_member(R"("packs":1)"), "invalid type: integer `1`, expected struct PackSet"},
        {with_channel_member(R"("packs":{"format":null})"), "invalid type: null, expected u32"},
        {with_channel_member(R"("packs":{"install":null})"), "expected value"},
        {with_channel_member(R"("packs":{"install":"Keep"})"),
         "unknown variant `Keep`, expected `unpack` or `keep`"},
        {with_channel_member(R"("packs":{"install":"a\"b"})"),
         "unknown variant `a\"b`, expected `unpack` or `keep`"},
        {with_channel_member(R"("packs":{"install":{"x":null}})"),
         "unknown variant `x`, expected `unpack` or `keep`"},
        {with_channel_member(R"("packs":{"anims":null})"),
         "invalid type: null, expected a sequence"},
        {with_channel_member(R"("packs":{"game":[1]})"),
         "invalid type: integer `1`, expected struct Pack"},
        {with_pack(R"({"compression":null})"), "expected value"},
        {with_pack(R"({"raw_size":null})"), "invalid type: null, expected u64"},
        {with_pack(R"({"container_sha256":null})"), "invalid type: null, expected a string"},
        {with_members(R"(,"mods":[["i","n","","v",[1],[]]])"),
         "invalid type: integer `1`, expected a string"},
        {with_members(R"(,"mods":[{"description":null}])"),
         "invalid type: null, expected a string"},
        {with_members(R"(,"news":[null])"), "invalid type: null, expected struct NewsItem"},
        {with_channel_member(R"("files":[["p",1,"h","u",1]])"),
         "invalid type: integer `1`, expected a boolean"},
        {with_members(R"(,"servers":[["i","n","c","g","a",65536,"h","v"]])"),
         "invalid value: integer `65536`, expected u16"},
    });
}

TEST(ManifestRecords, DuplicateKeys) {
    expect_messages({
        {R"({"format":1,"format":1})", "duplicate field `format`"},
        {with_members(R"(,"mods":[],"mods":[])"), "duplicate field `mods`"},
        {with_channel_member(R"("game":null,"game":null)"), "duplicate field `game`"},
        {with_channel_member(R"("i\u0064":"x")"), "duplicate field `id`"},
        {with_pack(R"({"raw_size":1,"raw_size":1})"), "duplicate field `raw_size`"},
        {with_members(R"(,"news":[{"body":"b","body":"b"}])"), "duplicate field `body`"},
    });
}

// Exact positions: the column is counted up to the end of `anchor` in the document (all
// these documents are one line).
TEST(ManifestRecords, ErrorPositions) {
    // The anchor is unique text in the document. The expected column is its start offset plus its
    // length, the one-based column of its last character: for "{}" that is 0 + 2 = 2, the closing
    // brace.
    struct Positioned {
        std::string document;
        std::string message;
        std::string anchor;
    };
    const std::string tail = R"(,"channels":[]})";
    const Positioned cases[] = {
        {"{}", "missing field `format`", "{}"},
        {R"({"format":1,"format":2})", "duplicate field `format`", R"({"format":1,"format")"},
        {R"({"format":true})", "invalid type: boolean `true`, expected u32", R"({"format":true)"},
        {with_members("") + " x", "trailing characters", " x"},
        {with_channel(R"({"id":"c"})"), "missing field `name`", R"({"id":"c"})"},
        {R"([1, "x"] )", "invalid length 3, expected struct Manifest with 7 elements",
         R"([1, "x"])"},
        {with_channel_member(R"("kind":null)"), "expected value", R"("kind":n)"},
        {with_channel_member(R"("packs":{"game":[["p"]]})"),
         "invalid length 1, expected struct Pack with 9 elements", R"([["p"])"},
        {with_launcher("[]"), "invalid type: sequence, expected struct LauncherRelease",
         R"("launcher":)"},
        {with_launcher("true"), "invalid type: boolean `true`, expected struct LauncherRelease",
         R"("launcher":true)"},
        {with_launcher("nul"), "expected ident", R"("launcher":nul,)"},
        // Launcher: the version is read at once; every other key waits until the object
        // closes, and its errors point just after the closing brace.
        {with_launcher("{}"), "missing field `version`", R"("launcher":{})"},
        {with_launcher(R"({"path":1})"), "missing field `version`", R"({"path":1})"},
        {with_launcher(R"({"version":"v"})"), "missing field `path`", R"({"version":"v"})"},
        {with_launcher(R"({"version":"v","path":"p","sha256":"h"})"), "missing field `size`",
         R"("sha256":"h"})"},
        {with_launcher(R"({"version":"v","path":"p","size":1,"Sha256":"h"})"),
         "missing field `sha256`", R"("Sha256":"h"})"},
        {with_launcher(R"({"version":"v","version" :"w"})"), "duplicate field `version`",
         R"("version" )"},
        {with_launcher(R"({"version":"v","path":"p","path":"q","size":1,"sha256":"h"})"),
         "duplicate field `path`", R"("sha256":"h"})"},
        {with_launcher(R"({"version":"v","path":"p","size":"1","sha256":"h"})"),
         R"(invalid type: string "1", expected u64)", R"("sha256":"h"})"},
        {with_launcher(R"({"version":"v","path":1,"path":"p","size":1,"sha256":"h"})"),
         "invalid type: integer `1`, expected a string", R"("sha256":"h"})"},
        {with_launcher(R"({"version":"v","path":"p","path":1,"size":1,"sha256":"h"})"),
         "duplicate field `path`", R"("sha256":"h"})"},
        {with_launcher(R"({"version":"v","path":"p","size":1,"sha256":"h","xz":-1})"),
         "invalid value: integer `-1`, expected u64", R"("xz":-1})"},
        {with_launcher(R"({"version":7})"), "invalid type: integer `7`, expected a string",
         R"("version":7)"},
        // Held values are read in full, so their texts must be UTF-8; elsewhere a skipped
        // value only needs to be well-formed.
        {with_launcher("{\"note\":\"\xFF\"}"), "invalid unicode code point", "\"note\":\"\xFF\""},
    };
    // A missing anchor would make find return npos and corrupt the column, so the case stops
    // there.
    for (const auto& c : cases) {
        const std::size_t at = c.document.find(c.anchor);
        ASSERT_NE(at, std::string::npos) << c.anchor;
        const std::string expected =
            c.message + " at line 1 column " + std::to_string(at + c.anchor.size());
        EXPECT_EQ(error_of(c.document), expected) << c.document;
    }
    // An invalid UTF-8 byte in a skipped channel member reads without error, unlike the held
    // launcher value above.
    EXPECT_EQ(error_of(with_channel_member("\"x\":\"\xFF\"")), "(read without error)");
    EXPECT_EQ(error_of("{\n}"), "missing field `format` at line 2 column 1");
    // With no characters read, the column is 0.
    EXPECT_EQ(error_of(""), "EOF while parsing a value at line 1 column 0");
}

TEST(ManifestRecords, NestingAllowance) {
    // 500 opening brackets followed by 500 closing ones: well-formed, but far deeper than the
    // limit.
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    // Inside a channel the unknown member is skipped, so its depth is never counted.
    EXPECT_EQ(error_of(with_channel_member(R"("extra":)" + deep)), "(read without error)");
    // Inside the launcher the same value is held and read in full, so its depth counts against the
    // limit.
    EXPECT_EQ(message_of(with_launcher(R"({"version":"v","extra":)" + deep + "}")),
              "recursion limit exceeded");
    // The launcher object and the manifest take two levels, so 125 held arrays fit and the
    // 126th is the 128th level.
    const auto held = [](int depth) {
        // All required launcher keys are present, so only the depth of "x" can make the read fail.
        return with_launcher(R"({"version":"v","path":"p","size":1,"sha256":"h","x":)" +
                             std::string(static_cast<std::size_t>(depth), '[') +
                             std::string(static_cast<std::size_t>(depth), ']') + "}");
    };
    EXPECT_EQ(error_of(held(125)), "(read without error)");
    // 126 arrays plus the launcher object and the manifest make 128 levels, the first depth that
    // fails.
    EXPECT_EQ(message_of(held(126)), "recursion limit exceeded");
}

}  // namespace
}  // namespace vorbek
