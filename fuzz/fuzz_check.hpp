// Checks inside fuzz harnesses. A broken property ends the run with abort(), as a sanitizer
// finding does: the fuzzer then keeps the input, and a replay of it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vorbek::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vorbek::fuzz

#define FUZZ_CHECK(condition)                                             \
    do {                                                                  \
        if (!(condition)) {                                               \
            ::vorbek::fuzz::check_failed(#condition, __FILE__, __LINE__); \
        }                                                                 \
    } while (false)
