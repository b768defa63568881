// The verified copy: streams a local file (unpacking one XZ stream when the entry says the
// object is compressed) into a sink, and checks the byte count and the SHA-256 of the
// unpacked bytes. Memory stays the same whatever the file size: one chunk buffer, the XZ
// decoder's input buffer and state, one digest state.
#include <fcntl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/file_io.hpp"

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
std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return std::unexpected(io_error_from_errno(errno));
        }
    }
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
    explicit XzReader(int fd) : fd_(fd) {}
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
                auto n = read_some(fd_, input_);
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
    int fd_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::array<std::uint8_t, XZ_INPUT_CHUNK> input_{};
    bool input_ended_ = false;
    bool ended_ = false;
};

class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
            std::abort();
        }
    }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes) {
        if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
            std::abort();
        }
    }

    // 64 lower-case hex digits.
    std::string finish_hex() {
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
        unsigned length = 0;
        if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != 32) {
            std::abort();
        }
        std::string hex;
        hex.reserve(2 * length);
        for (unsigned i = 0; i < length; ++i) {
            fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
        }
        return hex;
    }

  private:
    EVP_MD_CTX* context_;
};

}  // namespace

std::expected<void, DownloadError> verify_and_copy_content(const std::filesystem::path& path,
                                                           const ContentFile& entry,
                                                           ContentSink& sink,
                                                           const CancelFlag& cancel) {
    auto file = file_io::open_file(path, O_RDONLY);
    if (!file) {
        return std::unexpected(write_error_from_io(file.error()));
    }
    const int fd = file->get();

    const bool compressed = entry.xz.has_value();
    const auto unpack_failed = [&entry](std::string_view text) {
        return std::unexpected(
            DownloadError::unpack_failed(fmt::format("{}: {}", entry.path, text)));
    };
    std::optional<XzReader> xz;
    if (compressed) {
        xz.emplace(fd);
        if (auto started = xz->start(entry.size); !started) {
            return unpack_failed(started.error());
        }
    }

    Sha256 digest;
    std::vector<std::uint8_t> buffer(VERIFY_CHUNK);
    // One byte beyond the size proves the content too long without reading the rest. A size
    // of 2^64 - 1 has no such byte to read: no file can be longer.
    std::uint64_t remaining = entry.size == UINT64_MAX ? UINT64_MAX : entry.size + 1;
    std::uint64_t copied = 0;

    if (cancel.load(std::memory_order_relaxed) != 0) {
        return std::unexpected(DownloadError::cancelled());
    }
    while (remaining > 0) {
        const std::span<std::uint8_t> space(
            buffer.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, VERIFY_CHUNK)));
        std::size_t count = 0;
        if (compressed) {
            auto n = xz->read(space);
            if (!n) {
                return unpack_failed(n.error());
            }
            count = *n;
        } else {
            auto n = read_some(fd, space);
            if (!n) {
                return std::unexpected(write_error_from_io(n.error()));
            }
            count = *n;
        }
        if (count == 0) {
            break;
        }
        const std::span<const std::uint8_t> chunk(buffer.data(), count);
        remaining -= count;
        digest.update(chunk);
        if (auto written = sink.write(chunk); !written) {
            return std::unexpected(write_error_from_io(written.error()));
        }
        copied += count;
        if (cancel.load(std::memory_order_relaxed) != 0) {
            return std::unexpected(DownloadError::cancelled());
        }
    }

    if (auto finished = sink.finish(); !finished) {
        return std::unexpected(write_error_from_io(finished.error()));
    }
    // The size test comes first: content of the wrong length is never reported as damaged.
    if (copied != entry.size) {
        return std::unexpected(DownloadError::wrong_size(entry.size, copied));
    }
    if (digest.finish_hex() != entry.sha256) {
        return std::unexpected(DownloadError::damaged());
    }
    return {};
}

}  // namespace vorbek
