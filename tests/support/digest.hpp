// SHA-256 for test fixtures: the digest text that a content entry carries, computed apart
// from the library's own code.
#pragma once

#include <string>
#include <string_view>

#include <openssl/types.h>

namespace vorbek::test {

// Incremental, for fixtures too large to hold in memory.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hex digits of everything given to update().
    std::string hex();

  private:
    EVP_MD_CTX* context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace vorbek::test
