// Ed25519 signing of manifests for tests.
#include "signer.hpp"

#include <algorithm>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "vorbek/manifest.hpp"
#include "vorbek/platform.hpp"

namespace vorbek::test {
namespace {

// Wraps an OpenSSL call that returns a pointer: a null result becomes a std::runtime_error naming
// the call, and any other pointer passes through, so it can go straight into a unique_ptr.
template <typename T>
T* need(T* object, const char* what) {
    if (object == nullptr) {
        throw std::runtime_error(std::string("OpenSSL: ") + what);
    }
    return object;
}

// The overload for OpenSSL calls that report success as 1; any other value, including 0 and
// negative codes, throws.
void need(int ok, const char* what) {
    if (ok != 1) {
        throw std::runtime_error(std::string("OpenSSL: ") + what);
    }
}

// An empty string_view's data() may be null, so for an empty message a one-byte static array is
// handed to OpenSSL instead; the length of 0 keeps it from being read.
const unsigned char* bytes_of(std::string_view text) {
    static constexpr unsigned char NO_BYTES[1] = {0};
    return text.empty() ? NO_BYTES : reinterpret_cast<const unsigned char*>(text.data());
}

// Arithmetic modulo L on little-endian byte strings.
class ModL {
  public:
    // Each ModL owns its BN_CTX and converts group_order() once into l_; ctx_ is built in the
    // initializer list, so it exists before the body uses it.
    ModL() : ctx_(need(BN_CTX_new(), "BN_CTX_new"), BN_CTX_free) { l_ = from(group_order()); }

    // Reads the bytes as a little-endian integer of any length and reduces it into [0, L);
    // challenge_scalar passes the whole 64-byte SHA-512 digest here, and BN_nnmod keeps the result
    // non-negative.
    Bytes32 reduce(std::span<const std::uint8_t> value) {
        auto n = from(value);
        need(BN_nnmod(n.get(), n.get(), l_.get(), ctx_.get()), "BN_nnmod");
        return to(n.get());
    }

    // The product is reduced modulo L, so the result always fits the 32 bytes that to() writes.
    Bytes32 multiply(const Bytes32& a, const Bytes32& b) {
        auto x = from(a);
        auto y = from(b);
        need(BN_mod_mul(x.get(), x.get(), y.get(), l_.get(), ctx_.get()), "BN_mod_mul");
        return to(x.get());
    }

  private:
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

    // BN_lebin2bn with a null destination allocates a new BIGNUM, which the returned Bn frees.
    static Bn from(std::span<const std::uint8_t> value) {
        return Bn(
            need(BN_lebin2bn(value.data(), static_cast<int>(value.size()), nullptr), "BN_lebin2bn"),
            BN_free);
    }
    // Writes n little-endian, zero-padded to 32 bytes; BN_bn2lebinpad returns -1 when n needs more
    // bytes, which throws here, while any value reduced modulo L fits.
    static Bytes32 to(const BIGNUM* n) {
        Bytes32 out{};
        if (BN_bn2lebinpad(n, out.data(), static_cast<int>(out.size())) != 32) {
            throw std::runtime_error("OpenSSL: BN_bn2lebinpad");
        }
        return out;
    }

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx_;
    // Starts null and is set in the constructor body, after ctx_ exists.
    Bn l_{nullptr, BN_free};
};

// Hashes the parts in order as one stream, so challenge_scalar gets SHA-512(R || A || message)
// without first copying the pieces into one buffer.
std::array<std::uint8_t, 64> sha512(std::span<const std::span<const std::uint8_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(
        need(EVP_MD_CTX_new(), "EVP_MD_CTX_new"), EVP_MD_CTX_free);
    need(EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr), "EVP_DigestInit_ex");
    for (auto part : parts) {
        need(EVP_DigestUpdate(md.get(), part.data(), part.size()), "EVP_DigestUpdate");
    }
    std::array<std::uint8_t, 64> digest{};
    need(EVP_DigestFinal_ex(md.get(), digest.data(), nullptr), "EVP_DigestFinal_ex");
    return digest;
}

}  // namespace

// Keeps the raw public key and derives secret_scalar_ as Ed25519 does, so that
// sign_with_zero_nonce can compute S itself instead of going through OpenSSL's signer.
Signer::Signer(const std::filesystem::path& pem_file) {
    // OpenSSL takes file names as UTF-8 on every platform.
    const std::string name = platform::path_to_utf8(pem_file);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(name.c_str(), "rb"), BIO_free);
    if (!bio) {
        throw std::runtime_error("cannot read " + name);
    }
    key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // A file that holds another key type gives the same error as one that does not parse; the type
    // is checked before the raw-key calls, which expect 32-byte Ed25519 keys.
    if (!key_ || EVP_PKEY_get_id(key_.get()) != EVP_PKEY_ED25519) {
        throw std::runtime_error(name + " holds no Ed25519 private key");
    }
    // len carries the buffer's size into the call, which writes the key's raw bytes into
    // public_key_.
    std::size_t len = public_key_.size();
    need(EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &len),
         "EVP_PKEY_get_raw_public_key");

    // a: the first half of SHA-512(seed), clamped.
    std::array<std::uint8_t, 32> seed{};
    len = seed.size();
    need(EVP_PKEY_get_raw_private_key(key_.get(), seed.data(), &len),
         "EVP_PKEY_get_raw_private_key");
    // A one-element list of spans, because sha512 takes its input as parts.
    const std::span<const std::uint8_t> parts[] = {seed};
    const auto digest = sha512(parts);
    std::copy_n(digest.begin(), 32, secret_scalar_.begin());
    // Clamping: &= 248 clears the low three bits, making a a multiple of 8; &= 127 then |= 64
    // clears bit 255 and sets bit 254.
    secret_scalar_[0] &= 248;
    secret_scalar_[31] &= 127;
    secret_scalar_[31] |= 64;
}

// Ed25519 hashes the message itself, so EVP_DigestSignInit gets no digest and EVP_DigestSign signs
// the whole message in one call.
Signature Signer::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(
        need(EVP_MD_CTX_new(), "EVP_MD_CTX_new"), EVP_MD_CTX_free);
    need(EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()), "EVP_DigestSignInit");
    Signature signature{};
    std::size_t len = signature.size();
    need(EVP_DigestSign(md.get(), signature.data(), &len, bytes_of(message), message.size()),
         "EVP_DigestSign");
    return signature;
}

// 64 bytes in base64 are 22 groups of 4 characters, 88 in all, ending in two padding signs.
std::string Signer::sign_text(std::string_view message) const {
    return to_base64(sign(message));
}

// With a nonce of 0 the usual r + k * a term is just k * a, so S is that product modulo L and the
// given R bytes are used verbatim; a fresh ModL is made per call.
Signature Signer::sign_with_zero_nonce(const Bytes32& r, std::string_view message) const {
    return join_signature(
        r, ModL().multiply(challenge_scalar(r, public_key_, message), secret_scalar_));
}

// Loaded once, on first use; when the initializer throws, the static stays uninitialized, so the
// next call loads and checks again and throws again.
const Signer& build_signer() {
    static const Signer signer = [] {
        Signer loaded(platform::path_from_utf8(VORBEK_MANIFEST_SIGNING_KEY));
        if (loaded.public_key() != MANIFEST_PUBLIC_KEY) {
            throw std::runtime_error(std::string(VORBEK_MANIFEST_SIGNING_KEY) +
                                     " is not the private half of MANIFEST_PUBLIC_KEY");
        }
        return loaded;
    }();
    return signer;
}

// Kept little-endian like every Bytes32, so ModL reads it with the same BN_lebin2bn as any other
// value.
Bytes32 group_order() {
    // 2^252 + 27742317777372353535851937790883648493
    return {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
}

// k is reduced modulo L from the full 64-byte digest, not from a truncated part of it.
Bytes32 challenge_scalar(const Bytes32& r, const Bytes32& public_key, std::string_view message) {
    const std::span<const std::uint8_t> parts[] = {
        r, public_key, {bytes_of(message), message.size()}};
    return ModL().reduce(sha512(parts));
}

// Adds byte by byte from the least significant: 0xff + 0x01 gives the byte 0x00 and a carry of 1
// into the next byte. A carry out of the last byte is dropped, so the sum wraps modulo 2^256.
Bytes32 add_256(const Bytes32& a, const Bytes32& b) {
    Bytes32 sum{};
    unsigned carry = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const unsigned digit = unsigned{a[i]} + unsigned{b[i]} + carry;
        sum[i] = static_cast<std::uint8_t>(digit);
        carry = digit >> 8;
    }
    return sum;
}

// R fills bytes 0 to 31 and S bytes 32 to 63.
Signature join_signature(const Bytes32& r, const Bytes32& s) {
    Signature signature{};
    std::copy(r.begin(), r.end(), signature.begin());
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    return signature;
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL, hence
    // the +1; 64 bytes need 88 characters and 89 bytes of room, and the resize drops the NUL.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                    static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(len));
    return text;
}

}  // namespace vorbek::test
