// SHA-256 and the hex form of digests, for the whole system: the verified copy, the
// read-back of the copy at --out and the tests' fixtures all compute their digest texts here.
// The digest comes from OpenSSL; a failure of OpenSSL is an internal fault (it fails only
// when memory is exhausted or the library is broken) and ends the process at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// OpenSSL's digest context; only the implementation needs its headers.
struct evp_md_ctx_st;

namespace vorbek {

// Two lower-case hex digits per byte, in order.
std::string to_hex(std::span<const std::uint8_t> bytes);

// One SHA-256 computation fed piece by piece.
class Sha256 {
  public:
    Sha256();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything given to update() as 64 lower-case hex digits; called once,
    // after the last update().
    std::string finish_hex();

  private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

// The digest text of `bytes` in one call.
std::string sha256_hex(std::string_view bytes);

}  // namespace vorbek
