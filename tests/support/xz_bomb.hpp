// XZ streams that unpack to far more than they weigh: a run of identical blocks of zeros,
// each encoded once and repeated, so a stream of many GiB is built in a fraction of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorbek::test {

struct XzBomb {
    std::uint64_t block_bytes = 0;  // unpacked bytes of one block (zeros)
    std::size_t blocks = 0;
    // Block headers that carry the compressed and unpacked sizes let a threaded decoder
    // unpack several blocks at once; without them it decodes in one thread.
    bool sizes_in_headers = true;
    // The dictionary size that the block headers announce (the decoder sets aside that much
    // for it); 0 keeps the 256 KiB with which the blocks are encoded.
    std::uint32_t dictionary_bytes = 0;

    std::uint64_t unpacked_size() const { return block_bytes * blocks; }
};

// The bytes of one valid XZ stream (CRC32 checks) whose content is unpacked_size() zeros.
std::string make_xz_bomb(const XzBomb& bomb);

}  // namespace vorbek::test
