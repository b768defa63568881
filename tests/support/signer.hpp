// Ed25519 signing for tests: signatures of manifests made with a private key from a PEM
// file, the build's signing key, and the scalar pieces needed to build unusual signatures.
// Test code only: never linked into the library or the setup program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace vorbek::test {

// Little-endian 32-byte integers (scalars, encoded points) and 64-byte signatures R || S.
using Bytes32 = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

class Signer {
  public:
    // Loads a PKCS#8 PEM file holding an Ed25519 private key; throws std::runtime_error.
    explicit Signer(const std::filesystem::path& pem_file);

    const Bytes32& public_key() const { return public_key_; }

    Signature sign(std::string_view message) const;
    // The signature as manifest.json.sig holds it: 88 characters of padded base64.
    std::string sign_text(std::string_view message) const;

    // The signature whose nonce is 0: the given R bytes (meant to encode the neutral point,
    // canonically or not) and S = k * a mod L, with k the challenge over these R bytes, the
    // public key and the message, and a the clamped secret scalar.
    Signature sign_with_zero_nonce(const Bytes32& r, std::string_view message) const;

  private:
    std::shared_ptr<EVP_PKEY> key_;
    Bytes32 public_key_{};
    Bytes32 secret_scalar_{};
};

// The private key of the build (VORBEK_MANIFEST_SIGNING_KEY), whose public half is
// MANIFEST_PUBLIC_KEY; throws std::runtime_error when it is not.
const Signer& build_signer();

// L, the order of the base point.
Bytes32 group_order();
// k = SHA-512(R || A || message) mod L, with R and A as the bytes given.
Bytes32 challenge_scalar(const Bytes32& r, const Bytes32& public_key, std::string_view message);
// The 256-bit sum a + b (the carry out of bit 255 is dropped).
Bytes32 add_256(const Bytes32& a, const Bytes32& b);

Signature join_signature(const Bytes32& r, const Bytes32& s);
// Standard padded base64, no line breaks.
std::string to_base64(std::span<const std::uint8_t> bytes);

}  // namespace vorbek::test
