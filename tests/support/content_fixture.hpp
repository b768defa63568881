// Content for download fixtures: deterministic bytes, their XZ form made by the xz command,
// and a byte comparison that stays readable on megabytes of binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "temp_dir.hpp"

namespace vorbek::test {

// Deterministic bytes; `compressible` mixes in repeated text so that XZ has work to do.
std::string make_content(std::size_t size, std::uint64_t seed, bool compressible = true);

// Compresses `content` as the xz command does with the given `options`: with the command
// itself (work files in `dir`) on POSIX; on Windows with liblzma, for the options -0..-9,
// --check=, -T and --block-size= (bytes, or with KiB or MiB).
std::string xz_compress(const TempDir& dir, std::string_view content, std::string_view options);

// Equal bytes, or a failure naming both sizes and the first differing offset.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

}  // namespace vorbek::test
