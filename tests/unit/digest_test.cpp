// The system's one SHA-256 and the hex form of digests: known answers, so that the tests that
// take their expected digest texts from it rest on a checked computation.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vorbek/digest.hpp"

namespace vorbek {
namespace {

struct KnownAnswer {
    std::string input;
    const char* digest;
};

// The standard's own examples, and a long input that crosses many blocks.
const std::vector<KnownAnswer> KNOWN_ANSWERS = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownAnswersInOneCall) {
    for (const KnownAnswer& known : KNOWN_ANSWERS) {
        SCOPED_TRACE(known.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(known.input), known.digest);
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest) {
    // Pieces that end inside, on and across the 64-byte blocks, through both kinds of update.
    const std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 127, 4096, 65537};
    for (const KnownAnswer& known : KNOWN_ANSWERS) {
        SCOPED_TRACE(known.input.substr(0, 20));
        Sha256 digest;
        std::string_view rest = known.input;
        for (std::size_t i = 0; !rest.empty(); ++i) {
            const std::string_view piece = rest.substr(0, sizes[i % sizes.size()]);
            if (i % 2 == 0) {
                digest.update(piece);
            } else {
                digest.update(
                    std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
            }
            rest.remove_prefix(piece.size());
        }
        EXPECT_EQ(digest.finish_hex(), known.digest);
    }
}

TEST(ToHex, GivesTwoLowerCaseDigitsPerByte) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xff, 0xa5, 0x10};
    EXPECT_EQ(to_hex(bytes), "000fffa510");
    EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace vorbek
