// The game server rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rules.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

ServerEntry valid_server() {
    return ServerEntry{
        .id = "eu-1",
        .name = "Europe 1",
        .channel = "vanilla",
        .game = "main",
        .address = "play.example.net",
        .port = 27015,
        .cert_sha256 = std::string(64, 'c'),
        .version = "1.2.3",
    };
}

void expect_rejection(const ServerEntry& entry, const std::optional<std::string>& rejection,
                      const std::string& what) {
    EXPECT_EQ(rules::server_rejection(entry), rejection) << what;
    EXPECT_EQ(accept_server(entry), !rejection.has_value()) << what;
}

// One text field of a valid entry changed.
TEST(ServerAcceptance, TextRules) {
    using Field = std::string ServerEntry::*;
    const Field id = &ServerEntry::id;
    const Field name = &ServerEntry::name;
    const Field address = &ServerEntry::address;
    const Field fingerprint = &ServerEntry::cert_sha256;
    const Field version = &ServerEntry::version;
    const std::string sha = std::string(64, 'c');
    struct Case {
        Field field;
        std::string value;
        std::optional<std::string> rejection;
    };
    const Case cases[] = {
        {id, std::string(32, 'a'), std::nullopt},
        {id, "Game_Server-1", std::nullopt},
        {id, "0", std::nullopt},
        {id, std::string(33, 'a'), "server id"},
        {id, "", "server id"},
        {id, "a.b", "server id"},
        {id, "a b", "server id"},
        {id, "\xC3\xA9", "server id"},
        {&ServerEntry::channel, "a/b", "server channel or game"},
        {&ServerEntry::channel, "", "server channel or game"},
        {&ServerEntry::game, "", "server channel or game"},
        {&ServerEntry::game, std::string(33, 'g'), "server channel or game"},
        {&ServerEntry::game, std::string(32, 'g'), std::nullopt},
        {name, "   ", "server name"},
        {name, "", "server name"},
        {name, "\xE3\x80\x80\xE3\x80\x80", "server name"},  // ideographic spaces
        {name, "a\tb", "server name"},
        {name, "a\n", "server name"},
        {name, "a\xC2\x85", "server name"},
        {name, "Z\xC3\xBCrich \xE6\x9D\xB1", std::nullopt},
        {name, std::string(64, 'n'), std::nullopt},
        {name, std::string(65, 'n'), "server name"},
        // The length counts the whole name, spaces around it included.
        {name, std::string(1, ' ').append(63, 'n').append(1, ' '), "server name"},
        {address, std::string(253, 'a'), std::nullopt},
        {address, std::string(254, 'a'), "server address"},
        {address, "", "server address"},
        {address, "::1", std::nullopt},
        {address, "10.0.0.1", std::nullopt},
        {address, "a_b", "server address"},
        {address, "a/b", "server address"},
        {address, "a b", "server address"},
        {address, "[::1]", "server address"},
        {fingerprint, sha.substr(1).append(1, 'C'), "server certificate fingerprint"},
        {fingerprint, sha.substr(1), "server certificate fingerprint"},
        {version, "1", std::nullopt},
        {version, "...", std::nullopt},
        {version, "", "server version"},
        {version, "1.2-beta", "server version"},
        {version, "v1", "server version"},
    };
    for (const auto& c : cases) {
        ServerEntry entry = valid_server();
        entry.*c.field = c.value;
        expect_rejection(entry, c.rejection, c.value);
    }
}

TEST(ServerAcceptance, PortAndRuleOrder) {
    ServerEntry entry = valid_server();
    expect_rejection(entry, std::nullopt, "valid");
    entry.port = 65535;
    expect_rejection(entry, std::nullopt, "port 65535");
    entry.port = 0;
    expect_rejection(entry, "server address", "port 0");

    // The earliest rule that fails gives the label.
    entry.version = std::string("x");
    expect_rejection(entry, "server address", "port 0 and bad version");
    entry.name = std::string();
    expect_rejection(entry, "server name", "bad name, port and version");
    entry.id = std::string();
    expect_rejection(entry, "server id", "everything bad");
}

TEST(ServerAcceptance, AddressCharacters) {
    EXPECT_FALSE(has_invalid_address_char(""));
    EXPECT_FALSE(has_invalid_address_char("AZaz09-.:"));
    for (char c : std::string("_/ []@%\t\x7f\xC3")) {
        const std::string address{'a', c};
        EXPECT_TRUE(has_invalid_address_char(address)) << int(c);
    }
}

}  // namespace
}  // namespace vorbek
