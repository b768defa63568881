// Deterministic content, its XZ form and readable byte comparisons for download tests.
#include "content_fixture.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vorbek::test {

std::string make_content(std::size_t size, std::uint64_t seed, bool compressible) {
    std::string out;
    out.reserve(size);
    std::uint64_t state = seed;
    while (out.size() < size) {
        // Unsigned multiplication wraps modulo 2^64, so the sequence is the same on every
        // platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        if (compressible && (state >> 60) < 12) {
            out += fmt::format("line {} of the launcher\n", (state >> 40) % 1000);
        } else {
            out += static_cast<char>(state >> 56);
        }
    }
    // The last text line can run past `size`; with size 10, a first line of 25 bytes is cut to its
    // first 10.
    out.resize(size);
    return out;
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    // With both ends given, mismatch stops at the shorter view, so when one is a prefix of the
    // other the offset reported is the shorter size.
    const auto mismatch =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected; first difference at offset " << (mismatch.first - actual.begin());
}

}  // namespace vorbek::test
