// XZ streams that unpack to far more than they weigh.
#include "xz_bomb.hpp"

#include <lzma.h>

#include <cstdlib>
#include <vector>

namespace vorbek::test {
namespace {

void check(lzma_ret ret) {
    if (ret != LZMA_OK) {
        std::abort();  // every input here is valid: a failure is a broken fixture
    }
}

}  // namespace

std::string make_xz_bomb(const XzBomb& bomb) {
    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = LZMA_CHECK_CRC32;

    // One block of zeros, encoded once.
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 0) != 0) {
        std::abort();
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_block block{};
    block.version = 0;
    block.check = flags.check;
    block.filters = filters;
    const std::vector<std::uint8_t> zeros(bomb.block_bytes, 0);
    std::vector<std::uint8_t> encoded(lzma_block_buffer_bound(zeros.size()));
    std::size_t encoded_size = 0;
    check(lzma_block_buffer_encode(&block, nullptr, zeros.data(), zeros.size(), encoded.data(),
                                   &encoded_size, encoded.size()));

    // The block is header, compressed data, padding to a multiple of 4, check value. The
    // header is made again: without the sizes when they are to stay unknown to the decoder,
    // and with the dictionary size to announce.
    const std::uint64_t compressed = block.compressed_size;
    const std::uint32_t check_size = lzma_check_size(block.check);
    const std::size_t padding = (4 - compressed % 4) % 4;
    std::string body(reinterpret_cast<const char*>(encoded.data()) + block.header_size,
                     compressed + padding + check_size);
    if (bomb.dictionary_bytes != 0) {
        options.dict_size = bomb.dictionary_bytes;  // the blocks decode with any larger one
    }
    if (!bomb.sizes_in_headers) {
        block.compressed_size = LZMA_VLI_UNKNOWN;
        block.uncompressed_size = LZMA_VLI_UNKNOWN;
    }
    check(lzma_block_header_size(&block));
    std::string header(block.header_size, '\0');
    check(lzma_block_header_encode(&block, reinterpret_cast<std::uint8_t*>(header.data())));
    const std::string one_block = header + body;

    lzma_index* index = lzma_index_init(nullptr);
    if (index == nullptr) {
        std::abort();
    }
    for (std::size_t i = 0; i < bomb.blocks; ++i) {
        check(lzma_index_append(index, nullptr, block.header_size + compressed + check_size,
                                bomb.block_bytes));
    }

    std::string out(LZMA_STREAM_HEADER_SIZE, '\0');
    check(lzma_stream_header_encode(&flags, reinterpret_cast<std::uint8_t*>(out.data())));
    out.reserve(out.size() + one_block.size() * bomb.blocks + lzma_index_size(index) +
                LZMA_STREAM_HEADER_SIZE);
    for (std::size_t i = 0; i < bomb.blocks; ++i) {
        out += one_block;
    }
    std::string index_bytes(lzma_index_size(index), '\0');
    std::size_t index_pos = 0;
    check(lzma_index_buffer_encode(index, reinterpret_cast<std::uint8_t*>(index_bytes.data()),
                                   &index_pos, index_bytes.size()));
    out += index_bytes;
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    std::string footer(LZMA_STREAM_HEADER_SIZE, '\0');
    check(lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t*>(footer.data())));
    return out + footer;
}

}  // namespace vorbek::test
