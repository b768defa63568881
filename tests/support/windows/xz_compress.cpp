// XZ content for download fixtures, made with liblzma the way the xz command makes it for
// the same options: Windows has no xz command.
#include <lzma.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "content_fixture.hpp"

namespace vorbek::test {
namespace {

// Reads a decimal count with an optional binary suffix: "64KiB" gives 64 << 10 = 65536, "2MiB"
// gives 2097152, "8" gives 8. No digits, or any other suffix, throws invalid_argument naming the
// option.
std::uint64_t number(std::string_view text, std::string_view option) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (error != std::errc() || end == text.data()) {
        throw std::invalid_argument("xz_compress: bad number in " + std::string(option));
    }
    if (unit == "KiB") {
        return value << 10;
    }
    if (unit == "MiB") {
        return value << 20;
    }
    if (!unit.empty()) {
        throw std::invalid_argument("xz_compress: bad unit in " + std::string(option));
    }
    return value;
}

}  // namespace

// The defaults are preset 6, a CRC64 check, one thread and no block size; each option word below
// overrides one of them.
std::string xz_compress(const TempDir&, std::string_view content, std::string_view options) {
    std::uint32_t preset = 6;
    lzma_check check = LZMA_CHECK_CRC64;
    std::uint32_t threads = 1;
    std::uint64_t block_size = 0;
    std::vector<std::string_view> words;
    // Splits on single spaces and drops the empty pieces that runs of spaces leave, so "-9  -T2"
    // gives the two words "-9" and "-T2".
    for (std::size_t at = 0; at < options.size();) {
        const std::size_t space = std::min(options.find(' ', at), options.size());
        if (space > at) {
            words.push_back(options.substr(at, space - at));
        }
        at = space + 1;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Only a single-digit preset from "-0" to "-9" is taken; "-12" matches no branch and is
        // refused as an unknown option.
        if (word.size() == 2 && word[0] == '-' && word[1] >= '0' && word[1] <= '9') {
            preset = static_cast<std::uint32_t>(word[1] - '0');
        } else if (word.starts_with("--check=")) {
            const std::string_view name = word.substr(8);
            check = name == "none"    ? LZMA_CHECK_NONE
                    : name == "crc32" ? LZMA_CHECK_CRC32
                    : name == "crc64" ? LZMA_CHECK_CRC64
                    : name == "sha256"
                        ? LZMA_CHECK_SHA256
                        : throw std::invalid_argument("xz_compress: " + std::string(word));
        } else if (word == "-T" && i + 1 < words.size()) {
            threads = static_cast<std::uint32_t>(number(words[++i], word));
        } else if (word.starts_with("-T")) {
            threads = static_cast<std::uint32_t>(number(word.substr(2), word));
        } else if (word.starts_with("--block-size=")) {
            block_size = number(word.substr(13), word);
        } else {
            throw std::invalid_argument("xz_compress: unknown option " + std::string(word));
        }
    }

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret;
    // The multi-threaded encoder is used whenever a block size is given, even with one thread, so
    // that block sizes go into the block headers.
    if (threads > 1 || block_size > 0) {
        // As xz: the multi-threaded encoder, which writes blocks with their sizes in the
        // headers.
        lzma_mt mt{};
        mt.threads = threads;
        mt.block_size = block_size;
        mt.preset = preset;
        mt.check = check;
        ret = lzma_stream_encoder_mt(&stream, &mt);
    } else {
        ret = lzma_easy_encoder(&stream, preset, check);
    }
    if (ret != LZMA_OK) {
        throw std::runtime_error("xz_compress: the encoder did not start");
    }
    std::string out;
    stream.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    stream.avail_in = content.size();
    // Each round grows the buffer by half the input plus 4096 bytes, for example 9096 bytes for a
    // 10000-byte input, and points next_out just past the total_out bytes already written,
    // recomputed because resize may move the data. The loop ends on the first result other than
    // LZMA_OK: LZMA_STREAM_END on success, anything else an error.
    do {
        out.resize(out.size() + content.size() / 2 + 4096);
        stream.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + stream.total_out;
        stream.avail_out = out.size() - stream.total_out;
        ret = lzma_code(&stream, LZMA_FINISH);
    } while (ret == LZMA_OK);
    // The output is trimmed and the encoder freed before the result is checked, so its memory is
    // released on failure too.
    out.resize(stream.total_out);
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END) {
        throw std::runtime_error("xz_compress: the encoder failed");
    }
    return out;
}

}  // namespace vorbek::test
