// SHA-256 through OpenSSL EVP and the hex form of digests.
#include "vorbek/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "owned.hpp"

namespace vorbek {

namespace {

constexpr unsigned SHA256_BYTES = 32;

}  // namespace

// Writes the high nibble first, in lowercase; for example, byte 0xA5 gives "a5". An empty span
// gives an empty string.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0x0F];
    }
    return text;
}

void Sha256::FreeContext::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

// The context is set up for SHA-256 once here. An EVP failure ends the process instead of
// reporting an error.
Sha256::Sha256() : context_(require(EVP_MD_CTX_new())) {
    if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        std::abort();
    }
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Sha256::finish_hex() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    // Also aborts unless the digest is exactly 32 bytes, so the result is always 64 hex
    // characters.
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != SHA256_BYTES) {
        std::abort();
    }
    return to_hex(std::span(digest.data(), length));
}

// One-shot form: a fresh context hashes the bytes and gives the hex digest.
std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

}  // namespace vorbek
