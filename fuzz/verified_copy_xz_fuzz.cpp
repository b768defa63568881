// The verified copy of a compressed object: the input is the file on disk and the entry says
// it is XZ. liblzma's one-call decoder (one stream, same flags, single-threaded) tells what
// the file holds; the copy must agree: the same content passes with its size and digest,
// the wrong size is WrongSize, and a stream that does not decode is UnpackFailed.
#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "temp_dir.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace {

// Content longer than this is only checked for not passing.
constexpr std::size_t CONTENT_CAP = std::size_t{1} << 20;
constexpr std::string_view ENTRY_PATH = "bin/launcher.exe";

// The input as a file, rewritten for every run, in a temporary folder of the process that
// goes when the process ends.
const std::filesystem::path& input_file(std::string_view bytes) {
    static const vorbek::test::TempDir dir;
    static const std::filesystem::path path = dir / "input";
    FUZZ_CHECK(vorbek::platform::write_whole_file(path, bytes).has_value());
    return path;
}

class RecordingSink final : public vorbek::ContentSink {
  public:
    std::expected<void, vorbek::IoError> write(std::span<const std::uint8_t> chunk) override {
        FUZZ_CHECK(!chunk.empty() && chunk.size() <= vorbek::VERIFY_CHUNK);
        FUZZ_CHECK(finishes == 0);
        digest.update(chunk);
        bytes += chunk.size();
        return {};
    }
    std::expected<void, vorbek::IoError> finish() override {
        ++finishes;
        return {};
    }

    vorbek::Sha256 digest;
    std::uint64_t bytes = 0;
    int finishes = 0;
};

std::expected<void, vorbek::DownloadError> copy(const std::filesystem::path& path,
                                                std::uint64_t size, std::string sha256,
                                                std::uint64_t xz_size, RecordingSink& sink) {
    const vorbek::ContentFile entry{std::string(ENTRY_PATH), size, std::move(sha256), xz_size};
    const vorbek::CancelFlag cancel{0};
    return vorbek::verify_and_copy_content(path, entry, sink, cancel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> content(CONTENT_CAP + 1);
    std::uint64_t memory_limit = UINT64_MAX;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    const lzma_ret decoded =
        lzma_stream_buffer_decode(&memory_limit, LZMA_TELL_UNSUPPORTED_CHECK, nullptr, data,
                                  &in_pos, size, content.data(), &out_pos, content.size());

    const std::filesystem::path& path = input_file(vorbek::fuzz::as_text(data, size));
    if (decoded == LZMA_OK && out_pos <= CONTENT_CAP) {
        const std::string_view bytes(reinterpret_cast<const char*>(content.data()), out_pos);
        const std::string sha256 = vorbek::sha256_hex(bytes);
        RecordingSink sink;
        const auto result = copy(path, out_pos, sha256, size, sink);
        FUZZ_CHECK(result.has_value());
        FUZZ_CHECK(sink.bytes == out_pos && sink.finishes == 1);
        FUZZ_CHECK(sink.digest.finish_hex() == sha256);

        if (out_pos > 0) {
            RecordingSink short_sink;
            const auto too_long = copy(path, out_pos - 1, sha256, size, short_sink);
            FUZZ_CHECK(!too_long &&
                       too_long.error() == vorbek::DownloadError::wrong_size(out_pos - 1, out_pos));
            FUZZ_CHECK(short_sink.bytes == out_pos && short_sink.finishes == 1);
        }
        return 0;
    }

    RecordingSink sink;
    const auto result = copy(path, CONTENT_CAP, std::string(64, '0'), size, sink);
    FUZZ_CHECK(!result.has_value());
    const vorbek::DownloadError& error = result.error();
    if (decoded == LZMA_BUF_ERROR || decoded == LZMA_OK) {
        // More content than the cap (or truncated input that the one-call decoder cannot tell
        // apart from it): at most one byte beyond the size is read.
        FUZZ_CHECK(error == vorbek::DownloadError::wrong_size(CONTENT_CAP, CONTENT_CAP + 1) ||
                   error.kind == vorbek::DownloadError::Kind::UnpackFailed);
    } else {
        FUZZ_CHECK(error.kind == vorbek::DownloadError::Kind::UnpackFailed);
    }
    if (error.kind == vorbek::DownloadError::Kind::UnpackFailed) {
        FUZZ_CHECK(error.text.starts_with(std::string(ENTRY_PATH) + ": "));
        FUZZ_CHECK(sink.finishes == 0);
    } else {
        FUZZ_CHECK(sink.bytes == CONTENT_CAP + 1 && sink.finishes == 1);
    }
    return 0;
}
