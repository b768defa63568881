// The Ed25519 check of manifest.json.sig against a key given by the caller.
// verify_manifest_signature is this check with MANIFEST_PUBLIC_KEY; tests use the key
// parameter to exercise keys that the build does not carry.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "vorbek/manifest.hpp"

namespace vorbek {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

std::expected<void, SignatureFailure> verify_signature_with_key(std::string_view manifest,
                                                                std::string_view signature_text,
                                                                const Ed25519PublicKey& public_key);

}  // namespace vorbek
