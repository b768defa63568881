// The game server rules: which entries of the manifest's servers list are kept.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "rules.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// 1 to 32 bytes of ASCII letters, digits, '-' and '_'.
bool is_server_id(std::string_view text) {
    return !text.empty() && text.size() <= MAX_SERVER_ID_BYTES &&
           std::ranges::all_of(text,
                               [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_server_name(std::string_view name) {
    return !trim_white_space(name).empty() && name.size() <= MAX_SERVER_NAME_BYTES &&
           !rules::has_control_char(name);
}

bool is_server_version(std::string_view version) {
    return !version.empty() &&
           std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The label of the first rule that the entry breaks.
std::optional<std::string_view> failed_server_rule(const ServerEntry& entry) {
    if (!is_server_id(entry.id)) {
        return "id";
    }
    if (!is_server_id(entry.channel) || !is_server_id(entry.game)) {
        return "channel or game";
    }
    if (!is_server_name(entry.name)) {
        return "name";
    }
    if (entry.address.empty() || entry.address.size() > MAX_SERVER_ADDRESS_BYTES ||
        has_invalid_address_char(entry.address) || entry.port == 0) {
        return "address";
    }
    if (!is_sha256_hex(entry.cert_sha256)) {
        return "certificate fingerprint";
    }
    if (!is_server_version(entry.version)) {
        return "version";
    }
    return std::nullopt;
}

}  // namespace

namespace rules {

std::optional<std::string> server_rejection(const ServerEntry& entry) {
    if (auto label = failed_server_rule(entry)) {
        return "server " + std::string(*label);
    }
    return std::nullopt;
}

}  // namespace rules

bool has_invalid_address_char(std::string_view address) {
    return !std::ranges::all_of(
        address, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':'; });
}

bool accept_server(const ServerEntry& entry) {
    // The reason is only of use to a reader of the code or a test; a dropped server leaves
    // no trace.
    return !rules::server_rejection(entry).has_value();
}

}  // namespace vorbek
