// The verified copy: streams a local file (unpacking one XZ stream when the entry says the
// object is compressed) into a sink, and checks the byte count and the SHA-256 of the
// unpacked bytes. Memory stays the same whatever the file size: one chunk buffer, the XZ
// decoder's input buffer and state, one digest state.
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vorbek/digest.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

// Input buffer of the XZ decoder.
constexpr std::size_t XZ_INPUT_CHUNK = 8192;

// Above this much memory the threaded XZ decoder runs fewer threads (down to one). It also
// bounds how much decoded data the decoder keeps ahead of the reader, so the memory of a
// copy does not follow the file's size.
constexpr std::uint64_t XZ_THREADING_MEMORY = std::uint64_t{256} << 20;

// What the threaded decoder may use beyond the content's own size (dictionaries, input
// buffers). Honest blocks together never unpack to more than the content, so this costs
// them nothing; a stream whose blocks announce far more (an XZ bomb) is decoded in one
// thread instead of being unpacked ahead into memory that the copy would never use.
constexpr std::uint64_t XZ_THREADING_ALLOWANCE = std::uint64_t{16} << 20;

// Reads up to `out.size()` bytes; 0 at the end of the file. An interrupted read is repeated
// (a signal is not a failure of the file); any other error ends the copy.
std::expected<std::size_t, IoError> read_some(const platform::File& file,
                                              std::span<std::uint8_t> out) {
    return file.read_some(out, platform::OnInterrupt::Retry);
}

// liblzma has no message texts of its own.
std::string xz_error_text(lzma_ret ret) {
    switch (ret) {
        case LZMA_FORMAT_ERROR:
            return "invalid XZ magic bytes";
        case LZMA_UNSUPPORTED_CHECK:
            return "unsupported XZ check type";
        case LZMA_OPTIONS_ERROR:
            return "unsupported XZ stream options";
        case LZMA_DATA_ERROR:
            return "corrupt XZ data or checksum";
        case LZMA_BUF_ERROR:
            return "unexpected end of XZ stream";
        case LZMA_MEM_ERROR:
            // The stream's header decides how much the decoder allocates; a request that
            // cannot be granted is a property of that stream, not of the process.
            return "not enough memory to unpack the XZ stream";
        case LZMA_MEMLIMIT_ERROR:
            return "XZ memory limit reached";
        default:
            return fmt::format("XZ decoder error {}", static_cast<int>(ret));
    }
}

// One XZ stream read from a file. Nothing after the end of the first stream is examined.
class XzReader {
  public:
    explicit XzReader(const platform::File& file) : file_(file) {}
    ~XzReader() { lzma_end(&stream_); }
    XzReader(const XzReader&) = delete;
    XzReader& operator=(const XzReader&) = delete;

    // The threaded decoder gives the same results as the single-threaded one (same checks,
    // same output before an error) and unpacks streams of several blocks in parallel.
    // `content_size` is the unpacked size that the stream must have.
    std::expected<void, std::string> start(std::uint64_t content_size) {
        lzma_mt options{};
        options.flags = LZMA_TELL_UNSUPPORTED_CHECK;  // no LZMA_CONCATENATED: one stream
        options.threads = std::max<std::uint32_t>(1, lzma_cputhreads());
        options.timeout = 0;
        const std::uint64_t physical = lzma_physmem();
        const std::uint64_t for_content = content_size > UINT64_MAX - XZ_THREADING_ALLOWANCE
                                              ? UINT64_MAX
                                              : content_size + XZ_THREADING_ALLOWANCE;
        options.memlimit_threading = std::min(
            {physical == 0 ? XZ_THREADING_MEMORY : physical / 4, XZ_THREADING_MEMORY, for_content});
        options.memlimit_stop = UINT64_MAX;
        const lzma_ret ret = lzma_stream_decoder_mt(&stream_, &options);
        if (ret == LZMA_MEM_ERROR) {
            return std::unexpected(xz_error_text(ret));
        }
        if (ret != LZMA_OK) {
            std::abort();  // the options above are always valid
        }
        return {};
    }

    // Fills `out` as far as the stream goes; 0 once the stream has ended and been verified
    // (blocks, index and footer). Errors are display texts.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
        if (ended_) {
            return 0;
        }
        stream_.next_out = out.data();
        stream_.avail_out = out.size();
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0 && !input_ended_) {
                auto n = read_some(file_, input_);
                if (!n) {
                    return std::unexpected(std::move(n.error().text));
                }
                input_ended_ = *n == 0;
                stream_.next_in = input_.data();
                stream_.avail_in = *n;
            }
            const lzma_ret ret = lzma_code(&stream_, input_ended_ ? LZMA_FINISH : LZMA_RUN);
            if (ret == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (ret == LZMA_PROG_ERROR) {
                std::abort();
            }
            if (ret != LZMA_OK) {
                return std::unexpected(xz_error_text(ret));
            }
        }
        return out.size() - stream_.avail_out;
    }

  private:
    const platform::File& file_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::array<std::uint8_t, XZ_INPUT_CHUNK> input_{};
    bool input_ended_ = false;
    bool ended_ = false;
};

// The content of the open file as the entry describes it: the file's own bytes, or the
// bytes unpacked from the one XZ stream it holds. Read errors are the verified copy's own:
// a file error of a raw read is WriteFailed, any error while unpacking is UnpackFailed with
// the entry's path in front.
class ContentReader {
  public:
    ContentReader(const platform::File& file, const ContentFile& entry)
        : file_(file), entry_(entry) {}

    // Starts the XZ decoder when the entry is compressed.
    std::expected<void, DownloadError> start() {
        if (!entry_.xz) {
            return {};
        }
        xz_.emplace(file_);
        if (auto started = xz_->start(entry_.size); !started) {
            return std::unexpected(unpack_failed(started.error()));
        }
        return {};
    }

    // Fills up to `out.size()` bytes of content; 0 at its end.
    std::expected<std::size_t, DownloadError> read(std::span<std::uint8_t> out) {
        if (xz_) {
            auto n = xz_->read(out);
            if (!n) {
                return std::unexpected(unpack_failed(n.error()));
            }
            return *n;
        }
        auto n = read_some(file_, out);
        if (!n) {
            return std::unexpected(write_error_from_io(n.error()));
        }
        return *n;
    }

  private:
    DownloadError unpack_failed(std::string_view text) const {
        return DownloadError::unpack_failed(fmt::format("{}: {}", entry_.path, text));
    }

    const platform::File& file_;
    const ContentFile& entry_;
    std::optional<XzReader> xz_;
};

// Hands the content chunk by chunk to the digest and the sink and returns how many bytes
// that was. At most `size` + 1 bytes are read: one byte beyond the size proves the content
// too long without reading the rest (a size of 2^64 - 1 has no such byte to read; no file can
// be longer). The cancel flag is read before the first read and after every chunk.
std::expected<std::uint64_t, DownloadError> copy_bounded(ContentReader& content, std::uint64_t size,
                                                         Sha256& digest, ContentSink& sink,
                                                         const CancelFlag& cancel) {
    std::vector<std::uint8_t> buffer(VERIFY_CHUNK);
    std::uint64_t remaining = size == UINT64_MAX ? UINT64_MAX : size + 1;
    std::uint64_t copied = 0;

    if (is_cancelled(cancel)) {
        return std::unexpected(DownloadError::cancelled());
    }
    while (remaining > 0) {
        const std::span<std::uint8_t> space(
            buffer.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, VERIFY_CHUNK)));
        const auto count = content.read(space);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            break;
        }
        const std::span<const std::uint8_t> chunk(buffer.data(), *count);
        remaining -= *count;
        digest.update(chunk);
        if (auto written = sink.write(chunk); !written) {
            return std::unexpected(write_error_from_io(written.error()));
        }
        copied += *count;
        if (is_cancelled(cancel)) {
            return std::unexpected(DownloadError::cancelled());
        }
    }
    return copied;
}

// The end of a copy that reached the end of its data: the sink's finish, then the size test,
// then the digest test. The size test comes first, so that content of the wrong length is
// never reported as damaged.
std::expected<void, DownloadError> finish_and_check(ContentSink& sink, const ContentFile& entry,
                                                    std::uint64_t copied, Sha256& digest) {
    if (auto finished = sink.finish(); !finished) {
        return std::unexpected(write_error_from_io(finished.error()));
    }
    if (copied != entry.size) {
        return std::unexpected(DownloadError::wrong_size(entry.size, copied));
    }
    if (digest.finish_hex() != entry.sha256) {
        return std::unexpected(DownloadError::damaged());
    }
    return {};
}

}  // namespace

std::expected<void, DownloadError> verify_and_copy_content(const std::filesystem::path& path,
                                                           const ContentFile& entry,
                                                           ContentSink& sink,
                                                           const CancelFlag& cancel) {
    auto file = platform::open_file(path, platform::OpenMode::Read);
    if (!file) {
        return std::unexpected(write_error_from_io(file.error()));
    }
    ContentReader content(*file, entry);
    if (auto started = content.start(); !started) {
        return started;
    }
    Sha256 digest;
    const auto copied = copy_bounded(content, entry.size, digest, sink, cancel);
    if (!copied) {
        return std::unexpected(copied.error());
    }
    return finish_and_check(sink, entry, *copied, digest);
}

}  // namespace vorbek
