// The Ed25519 check of manifest.json.sig: the signature text, its decoding, the key and the
// verification.
#include "signature.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "owned.hpp"

namespace vorbek {
namespace {

constexpr std::size_t SIGNATURE_BYTES = 64;

// The OpenSSL objects in use, each released by OpenSSL's function for it. One that cannot
// be made ends the process (`require`): that is no answer about the signature.
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

bool is_trimmed_byte(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Only HT, LF, FF, CR and space are removed, and only at the two ends.
std::string_view trim_signature_text(std::string_view text) {
    while (!text.empty() && is_trimmed_byte(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_trimmed_byte(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Standard base64 with required, canonical padding and zero trailing bits. With no bytes
// to ignore and no end pointer, libsodium refuses the whole text as soon as any byte is
// out of place: a foreign symbol, white space inside, a missing or extra "=", or set bits
// beyond the last decoded byte.
std::expected<std::vector<unsigned char>, SignatureFailure> decode_signature_text(
    std::string_view text) {
    // libsodium reads every byte from 0x80 up as the symbol "/", so that a text with such a
    // byte in place of a "/" would verify. No such byte belongs to the alphabet.
    if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::unexpected(SignatureFailure::BadEncoding);
    }
    // Room for everything a valid text can hold, so that only an invalid text can fail.
    std::vector<unsigned char> decoded(text.size() / 4 * 3 + 3);
    std::size_t decoded_len = 0;
    if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr,
                          &decoded_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::unexpected(SignatureFailure::BadEncoding);
    }
    decoded.resize(decoded_len);
    return decoded;
}

// Whether the key is the encoding of a point of the curve -x^2 + y^2 = 1 + d x^2 y^2 over
// GF(p), p = 2^255 - 19: y is bits 0 to 254 taken modulo p, and x^2 = (y^2 - 1) / (d y^2 + 1)
// must have a square root. Bit 255 only picks the sign of the root; when the root is 0 there
// is nothing to pick and the key still decodes, exactly as in the verifier's own decoding.
bool decodes_as_curve_point(const Ed25519PublicKey& key) {
    BnCtx owner(require(BN_CTX_new()));
    BN_CTX* ctx = owner.get();
    BN_CTX_start(ctx);
    BIGNUM* p = require(BN_CTX_get(ctx));
    BIGNUM* d = require(BN_CTX_get(ctx));
    BIGNUM* y = require(BN_CTX_get(ctx));
    BIGNUM* u = require(BN_CTX_get(ctx));
    BIGNUM* v = require(BN_CTX_get(ctx));
    BIGNUM* t = require(BN_CTX_get(ctx));
    BIGNUM* e = require(BN_CTX_get(ctx));

    auto check = [](int ok) {
        if (ok != 1) {
            std::abort();
        }
    };
    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    BN_zero(p);
    check(BN_set_bit(p, 255));
    check(BN_sub_word(p, 19));
    check(BN_set_word(t, 121666));
    require(BN_mod_inverse(d, t, p, ctx));
    check(BN_mul_word(d, 121665));
    check(BN_mod_sub(d, p, d, p, ctx));

    Ed25519PublicKey y_bytes = key;
    y_bytes[31] &= 0x7f;
    require(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y));
    check(BN_nnmod(y, y, p, ctx));

    // u = y^2 - 1, v = d y^2 + 1; v is never 0 because -1/d is not a square.
    check(BN_mod_sqr(t, y, p, ctx));
    check(BN_mod_sub(u, t, BN_value_one(), p, ctx));
    check(BN_mod_mul(v, d, t, p, ctx));
    check(BN_mod_add(v, v, BN_value_one(), p, ctx));

    // x^2 = u / v has a root when it is 0 or (Euler) (u/v)^((p-1)/2) = 1.
    require(BN_mod_inverse(v, v, p, ctx));
    check(BN_mod_mul(u, u, v, p, ctx));
    bool is_point = BN_is_zero(u) == 1;
    if (!is_point) {
        require(BN_copy(e, p));
        check(BN_sub_word(e, 1));
        check(BN_rshift1(e, e));
        check(BN_mod_exp(t, u, e, p, ctx));
        is_point = BN_is_one(t) == 1;
    }
    BN_CTX_end(ctx);
    return is_point;
}

// Pure Ed25519 verification by OpenSSL: S must be below L, the challenge is SHA-512 of R,
// the key bytes as stored and the message, [S]B - [k]A is computed without the cofactor and
// its encoding is compared with the bytes of R. Small-order R or A are not refused.
bool ed25519_verifies(std::string_view message, const unsigned char* signature,
                      const Ed25519PublicKey& key) {
    Pkey pkey(
        require(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size())));
    MdCtx md(require(EVP_MD_CTX_new()));
    // Whatever OpenSSL queues on a refused signature is not the caller's business.
    ERR_set_mark();
    if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        std::abort();
    }
    static constexpr unsigned char NO_BYTES[1] = {0};
    const auto* data =
        message.empty() ? NO_BYTES : reinterpret_cast<const unsigned char*>(message.data());
    const bool verified =
        EVP_DigestVerify(md.get(), signature, SIGNATURE_BYTES, data, message.size()) == 1;
    ERR_pop_to_mark();
    return verified;
}

}  // namespace

std::expected<void, SignatureFailure> verify_signature_with_key(
    std::string_view manifest, std::string_view signature_text,
    const Ed25519PublicKey& public_key) {
    auto signature = decode_signature_text(trim_signature_text(signature_text));
    if (!signature) {
        return std::unexpected(signature.error());
    }
    if (signature->size() != SIGNATURE_BYTES) {
        return std::unexpected(SignatureFailure::WrongLength);
    }
    if (!decodes_as_curve_point(public_key)) {
        return std::unexpected(SignatureFailure::BadKey);
    }
    if (!ed25519_verifies(manifest, signature->data(), public_key)) {
        return std::unexpected(SignatureFailure::Rejected);
    }
    return {};
}

std::expected<void, SignatureFailure> verify_manifest_signature(std::string_view manifest,
                                                                std::string_view signature_text) {
    return verify_signature_with_key(manifest, signature_text, MANIFEST_PUBLIC_KEY);
}

}  // namespace vorbek
