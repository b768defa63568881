// The text of manifest.json.sig against a fixed manifest. The outcome of every text is
// known without the library: strict padded base64 or BadEncoding, 64 bytes or WrongLength,
// and then only the build key's signature of the manifest verifies (anything else
// verifying would be a forgery).
//
// Input: one mode byte, then the text. Mode bit 0 set: the text is the valid signature text
// of the manifest, resized to the length of the input (extended with spaces) and XOR-ed with
// it, so that zero bytes keep the valid signature and the fuzzer mutates near it whatever
// key the build carries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "signer.hpp"
#include "vorbek/manifest.hpp"

namespace {

constexpr std::string_view MANIFEST = "{\"format\":1,\"min_launcher\":\"1.0.0\",\"channels\":[]}\n";

const std::string& valid_text() {
    static const std::string text = vorbek::test::build_signer().sign_text(MANIFEST);
    return text;
}

bool is_trimmed_byte(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_trimmed_byte(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_trimmed_byte(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The number of bytes that `text` decodes to as canonical padded base64, or nothing when it
// is not such a text.
std::optional<std::size_t> strict_base64_length(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::size_t symbols = text.size() - padding;
    for (std::size_t i = 0; i < symbols; ++i) {
        if (symbol_value(text[i]) < 0) {
            return std::nullopt;
        }
    }
    // The bits of the last symbol beyond the final byte: 4 after "==", 2 after "=".
    if (padding > 0) {
        const int unused_bits = padding == 2 ? 0x0F : 0x03;
        if ((symbol_value(text[symbols - 1]) & unused_bits) != 0) {
            return std::nullopt;
        }
    }
    return text.size() / 4 * 3 - padding;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest = vorbek::fuzz::as_text(data + 1, size - 1);
    std::string text(rest);
    if ((data[0] & 1) != 0) {
        std::string near = valid_text();
        near.resize(rest.size(), ' ');
        for (std::size_t i = 0; i < near.size(); ++i) {
            near[i] = static_cast<char>(near[i] ^ rest[i]);
        }
        text = std::move(near);
    }

    const auto result = vorbek::verify_manifest_signature(MANIFEST, text);
    const std::string_view trimmed = trim(text);
    const auto decoded_length = strict_base64_length(trimmed);
    if (!decoded_length) {
        FUZZ_CHECK(!result && result.error() == vorbek::SignatureFailure::BadEncoding);
    } else if (*decoded_length != 64) {
        FUZZ_CHECK(!result && result.error() == vorbek::SignatureFailure::WrongLength);
    } else if (trimmed == valid_text()) {
        FUZZ_CHECK(result.has_value());
    } else {
        FUZZ_CHECK(!result && result.error() == vorbek::SignatureFailure::Rejected);
    }
    return 0;
}
