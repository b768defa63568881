// The verified copy of raw and XZ content: size, digest, cancel, file and sink errors, and
// damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::make_content;
using test::read_file;
using test::same_bytes;
using test::TempDir;
using test::write_file;
using test::xz_compress;

// Records what the verified copy hands over, and can be told to fail or to cancel.
class RecordingSink : public ContentSink {
  public:
    // Every byte handed over, in order, across all writes.
    std::string received;
    // The size of each write, in call order. The tests count calls with it and check each size
    // against VERIFY_CHUNK.
    std::vector<std::size_t> chunks;
    int finishes = 0;
    // Stays true once any write comes after a finish.
    bool write_after_finish = false;
    std::optional<IoError> fail_write;
    std::optional<IoError> fail_finish;
    // When set, each write stores 1 here, so the copy sees a cancel right after the chunk it just
    // passed on.
    CancelFlag* cancel_on_write = nullptr;

    // Records the chunk before the cancel and the failure take effect, so a write that fails or
    // cancels still shows in chunks and received. In SinkErrorsAreWriteFailed that gives one
    // chunk.
    std::expected<void, IoError> write(std::span<const std::uint8_t> chunk) override {
        write_after_finish = write_after_finish || finishes > 0;
        chunks.push_back(chunk.size());
        received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        if (cancel_on_write != nullptr) {
            cancel_on_write->store(1);
        }
        if (fail_write) {
            return std::unexpected(*fail_write);
        }
        return {};
    }
    // Counts the call even when it then fails, so a failing finish still shows as one finish.
    std::expected<void, IoError> finish() override {
        ++finishes;
        if (fail_finish) {
            return std::unexpected(*fail_finish);
        }
        return {};
    }

    // Every chunk within 1..VERIFY_CHUNK, and finish once, after the last one.
    void expect_well_formed() const {
        for (const std::size_t size : chunks) {
            EXPECT_GE(size, 1u);
            EXPECT_LE(size, VERIFY_CHUNK);
        }
        EXPECT_EQ(finishes, 1);
        EXPECT_FALSE(write_after_finish);
    }
};

// Each test gets its own temporary folder and a cancel flag that stays 0.
class VerifiedCopy : public ::testing::Test {
  protected:
    TempDir dir;
    CancelFlag no_cancel{0};

    fs::path put(std::string_view name, std::string_view bytes) {
        const fs::path path = dir / name;
        write_file(path, bytes);
        return path;
    }

    // The size and sha256 always describe the unpacked content. Setting xz (here to 1) makes the
    // copy read the file through the XZ decoder, which is how these tests pass compressed files
    // with the same entry.
    static ContentFile entry_for(std::string_view content, bool xz) {
        ContentFile entry{"VORBEK-1.0.0.0.exe", content.size(), sha256_hex(content), std::nullopt};
        if (xz) {
            entry.xz = 1;
        }
        return entry;
    }

    std::expected<void, DownloadError> copy(const fs::path& path, const ContentFile& entry,
                                            RecordingSink& sink) {
        return verify_and_copy_content(path, entry, sink, no_cancel);
    }
};

// The cast to unsigned char keeps toupper defined for bytes above 0x7f. The upper-case digest case
// uses it to show that digest comparison is case-sensitive.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST_F(VerifiedCopy, SizeAndDigestOfRawAndPackedFiles) {
    // Not a multiple of the chunk size, so the last chunk is a short one.
    const std::string content = make_content(3 * VERIFY_CHUNK + 1234, 1);
    const std::uint64_t size = content.size();
    std::string changed = content;
    // Flips the lowest bit of the middle byte, so the size stays right and only the digest
    // differs.
    changed[size / 2] ^= 0x01;

    struct Case {
        std::string name;
        std::string file;    // unpacked bytes on disk
        std::string sha256;  // the entry's digest
        std::optional<DownloadError> error;
        std::uint64_t received;  // bytes handed to the sink
    };
    const std::string digest = sha256_hex(content);
    const Case cases[] = {
        {"exact", content, digest, std::nullopt, size},
        {"one extra byte", content + "x", digest, DownloadError::wrong_size(size, size + 1),
         size + 1},
        {"a million extra bytes", content + std::string(1000000, 'x'), digest,
         DownloadError::wrong_size(size, size + 1), size + 1},
        {"one byte short", content.substr(0, size - 1), digest,
         DownloadError::wrong_size(size, size - 1), size - 1},
        {"one byte changed", changed, digest, DownloadError::damaged(), size},
        {"upper-case digest", content, upper(digest), DownloadError::damaged(), size},
        {"wrong size beats wrong digest", changed + "x", digest,
         DownloadError::wrong_size(size, size + 1), size + 1},
    };
    // Every case runs twice. In the XZ run the file is compressed from c.file, so sizes and counts
    // still refer to the unpacked bytes.
    for (const bool xz : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} ({})", c.name, xz ? "xz" : "raw"));
            ContentFile entry = entry_for(content, xz);
            entry.sha256 = c.sha256;
            const fs::path path =
                put("object", xz ? xz_compress(dir, c.file, "-0 --check=crc64") : c.file);
            RecordingSink sink;
            const auto result = copy(path, entry, sink);
            if (c.error) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), *c.error);
            } else {
                EXPECT_TRUE(result) << to_string(result.error());
            }
            // Failing copies have already handed their bytes over before reporting. Reading stops
            // one byte past the expected size. For "a million extra bytes" the sink gets size + 1
            // bytes and the error reports size + 1 found, not the true length.
            EXPECT_TRUE(same_bytes(sink.received, std::string_view(c.file).substr(0, c.received)));
            // This check also runs for the failing cases, so finish is called exactly once even
            // when the size or digest turns out wrong.
            sink.expect_well_formed();
        }
    }
}

// Zero bytes lead to no write call at all, yet finish is still called once.
TEST_F(VerifiedCopy, EmptyContent) {
    RecordingSink sink;
    const auto result = copy(put("empty", ""), entry_for("", false), sink);
    EXPECT_TRUE(result);
    EXPECT_TRUE(sink.chunks.empty());
    EXPECT_EQ(sink.finishes, 1);

    // The digest of empty input is still compared.
    ContentFile wrong = entry_for("", false);
    // The digest of "x" can never equal the digest of the empty input, so this must be reported as
    // damaged.
    wrong.sha256 = sha256_hex("x");
    RecordingSink sink2;
    EXPECT_EQ(copy(dir / "empty", wrong, sink2), std::unexpected(DownloadError::damaged()));
}

// With entry.size at UINT64_MAX, every byte of the 100000-byte file reaches the sink. The error
// names the 100000 bytes actually found.
TEST_F(VerifiedCopy, LargestSizeReportsTheBytesFound) {
    // size + 1 does not exist for the largest size; the copy reads to the end of the file.
    const std::string content = make_content(100000, 2);
    ContentFile entry = entry_for(content, false);
    entry.size = UINT64_MAX;
    RecordingSink sink;
    EXPECT_EQ(copy(put("object", content), entry, sink),
              std::unexpected(DownloadError::wrong_size(UINT64_MAX, content.size())));
    EXPECT_TRUE(same_bytes(sink.received, content));
}

TEST_F(VerifiedCopy, Cancel) {
    const std::string content = make_content(4 * VERIFY_CHUNK, 3);
    for (const bool xz : {false, true}) {
        SCOPED_TRACE(xz ? "xz" : "raw");
        const ContentFile entry = entry_for(content, xz);
        const fs::path path = put("object", xz ? xz_compress(dir, content, "-0") : content);

        // Set before the call: nothing is read, neither write nor finish is called, even
        // though the file would verify.
        CancelFlag cancel{1};
        RecordingSink before;
        EXPECT_EQ(verify_and_copy_content(path, entry, before, cancel),
                  std::unexpected(DownloadError::cancelled()));
        EXPECT_TRUE(before.chunks.empty());
        EXPECT_EQ(before.finishes, 0);

        // Set during the first chunk: the copy stops right after it.
        cancel.store(0);
        RecordingSink during;
        during.cancel_on_write = &cancel;
        EXPECT_EQ(verify_and_copy_content(path, entry, during, cancel),
                  std::unexpected(DownloadError::cancelled()));
        EXPECT_EQ(during.chunks.size(), 1u);
        EXPECT_EQ(during.finishes, 0);
    }
}

TEST_F(VerifiedCopy, FileErrorsAreWriteFailed) {
    const std::string content = make_content(1000, 4);
    fs::create_directory(dir / "folder");
    for (const bool xz : {false, true}) {
        SCOPED_TRACE(xz ? "xz" : "raw");
        const ContentFile entry = entry_for(content, xz);
        // A file that cannot be opened is WriteFailed whether or not it is packed.
        RecordingSink missing;
        EXPECT_EQ(copy(dir / "missing", entry, missing),
                  std::unexpected(DownloadError::write_failed(
                      platform::os_error_text(test::os_error::FILE_NOT_FOUND))));
        EXPECT_TRUE(missing.chunks.empty());
        EXPECT_EQ(missing.finishes, 0);

        // A folder: where it opens like a file, its first read fails, which is WriteFailed for
        // a raw file and UnpackFailed naming the entry when the bytes go through the XZ
        // decoder; elsewhere it cannot be opened.
        RecordingSink unreadable;
        const std::string folder_error = platform::os_error_text(test::os_error::IS_A_FOLDER);
        // FOLDER_OPENS_FOR_READING separates systems where opening a folder succeeds and its first
        // read fails. Only there, and only for XZ, does the error pass through the decoder and
        // gain the entry path prefix.
        const DownloadError read_error =
            xz && test::os_error::FOLDER_OPENS_FOR_READING
                ? DownloadError::unpack_failed(entry.path + ": " + folder_error)
                : DownloadError::write_failed(folder_error);
        EXPECT_EQ(copy(dir / "folder", entry, unreadable), std::unexpected(read_error));
        EXPECT_EQ(unreadable.finishes, 0);
    }
}

TEST_F(VerifiedCopy, SinkErrorsAreWriteFailed) {
    const std::string content = make_content(3 * VERIFY_CHUNK, 5);
    const fs::path path = put("object", content);
    const ContentFile entry = entry_for(content, false);
    // A disk-full error as the sink would report it. Its text must come through unchanged as the
    // WriteFailed text.
    const IoError full{ENOSPC, platform::os_error_text(ENOSPC)};

    RecordingSink failing_write;
    // The first write fails, so the copy stops after one chunk and never calls finish.
    failing_write.fail_write = full;
    EXPECT_EQ(copy(path, entry, failing_write),
              std::unexpected(DownloadError::write_failed(full.text)));
    EXPECT_EQ(failing_write.chunks.size(), 1u);
    EXPECT_EQ(failing_write.finishes, 0);

    RecordingSink failing_finish;
    // All three chunks arrive intact and only finish fails. The write-zero error's text becomes
    // the WriteFailed text.
    failing_finish.fail_finish = platform::io_error_write_zero();
    EXPECT_EQ(copy(path, entry, failing_finish),
              std::unexpected(DownloadError::write_failed("failed to write whole buffer")));
    EXPECT_EQ(failing_finish.received, content);
}

// Covers each XZ check type and both single-block and multi-block streams at 1500000 bytes. The
// sink's chunking rules must hold whatever the decoder hands over.
TEST_F(VerifiedCopy, EveryCheckTypeAndBlockLayout) {
    const std::string content = make_content(1500000, 6);
    const ContentFile entry = entry_for(content, true);
    for (const std::string_view options :
         {"-0 --check=none", "-1 --check=crc32", "-6 --check=crc64", "-0 --check=sha256",
          // several blocks, unpacked in parallel
          "-0 -T4 --block-size=65536", "-1 -T4 --block-size=100000 --check=sha256"}) {
        SCOPED_TRACE(options);
        RecordingSink sink;
        EXPECT_TRUE(copy(put("object", xz_compress(dir, content, options)), entry, sink));
        EXPECT_TRUE(same_bytes(sink.received, content));
        sink.expect_well_formed();
    }
}

TEST_F(VerifiedCopy, OnlyTheFirstStreamIsRead) {
    const std::string content = make_content(300000, 7);
    const ContentFile entry = entry_for(content, true);
    const std::string other = make_content(200000, 8);
    for (const std::string_view options : {"-0", "-0 -T4 --block-size=65536"}) {
        const std::string stream = xz_compress(dir, content, options);
        const std::string trailers[] = {
            "arbitrary bytes after the stream",
            std::string(4, '\0') + "\xff",     // stream padding, then junk
            xz_compress(dir, other, options),  // a second stream
            std::string(1, '\xfd') + "7zXZ" + std::string(3000000, '\x5a'),  // a broken one
        };
        // None of these trailers may reach the sink. The copy must succeed with exactly the first
        // stream's content, even when the trailer is a second valid stream or starts like a new
        // header.
        for (const auto& trailer : trailers) {
            SCOPED_TRACE(fmt::format("{}, {} bytes after the stream", options, trailer.size()));
            RecordingSink sink;
            EXPECT_TRUE(copy(put("object", stream + trailer), entry, sink));
            EXPECT_TRUE(same_bytes(sink.received, content));
        }
    }
}

// Bitwise reflected CRC-32 with polynomial 0xedb88320, starting from all ones and inverted at the
// end. 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
// is applied only then.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

TEST_F(VerifiedCopy, DamagedStreams) {
    // Incompressible content is stored in uncompressed chunks, so a changed byte in the
    // middle decodes without complaint and only the block's check finds it.
    const std::string content = make_content(400000, 9, false);
    const ContentFile entry = entry_for(content, true);
    const std::string stream = xz_compress(dir, content, "-0 --check=crc64");
    const std::string multi = xz_compress(dir, content, "-0 -T4 --block-size=65536");
    const std::string none = xz_compress(dir, content, "-0 --check=none");

    // XORs one byte with 0x40 in a copy, leaving the original stream untouched for the other
    // cases.
    const auto flip = [](std::string bytes, std::size_t at) {
        bytes[at] ^= 0x40;
        return bytes;
    };
    // The stream header's check type set to 0x02, a reserved one, with a valid header CRC.
    std::string unsupported = none;
    // Byte 7 is the second stream-flags byte, after the six magic bytes and the first flags byte.
    unsupported[7] = '\x02';
    // The header CRC covers only the two flag bytes at offsets 6 and 7.
    const std::uint32_t header_crc = crc32(unsupported.substr(6, 2));
    // Stores the CRC little-endian in bytes 8 to 11. The header then passes its own check, and the
    // decoder reaches the check-type test.
    for (int i = 0; i < 4; ++i) {
        unsupported[8 + i] = static_cast<char>(header_crc >> (8 * i));
    }

    struct Case {
        std::string name;
        std::string file;
        std::string_view text;
    };
    const Case cases[] = {
        {"not XZ at all", content, "invalid XZ magic bytes"},
        {"empty file", "", "unexpected end of XZ stream"},
        {"damaged block", flip(stream, stream.size() / 2), "corrupt XZ data or checksum"},
        {"damaged block of several", flip(multi, multi.size() / 2), "corrupt XZ data or checksum"},
        {"damaged stream footer", flip(stream, stream.size() - 5), "corrupt XZ data or checksum"},
        {"end inside the header", stream.substr(0, 6), "unexpected end of XZ stream"},
        {"end inside the data", stream.substr(0, stream.size() / 2), "unexpected end of XZ stream"},
        {"end inside the footer", stream.substr(0, stream.size() - 1),
         "unexpected end of XZ stream"},
        {"unsupported check type", unsupported, "unsupported XZ check type"},
    };
    // Every damage case must yield UnpackFailed prefixed with the entry path and must never call
    // finish, even when some data was already passed on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const auto result = copy(put("object", c.file), entry, sink);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  DownloadError::unpack_failed(fmt::format("VORBEK-1.0.0.0.exe: {}", c.text)));
        EXPECT_EQ(sink.finishes, 0);
    }
    // to_string puts its fixed sentence in front of the detail text.
    EXPECT_EQ(to_string(DownloadError::unpack_failed("VORBEK-1.0.0.0.exe: invalid XZ magic bytes")),
              "the download could not be unpacked: VORBEK-1.0.0.0.exe: invalid XZ magic bytes");
}

// The incompressible content makes 16 blocks of about equal compressed size. A flip at three
// quarters of the file lands near block 12. Requiring only 11 intact blocks leaves one block of
// slack for headers and the index.
TEST_F(VerifiedCopy, DamageInALaterBlockComesAfterTheBlocksBeforeIt) {
    // The parallel decoder hands over every intact block that precedes the damaged one.
    const std::string content = make_content(16 * 65536, 10, false);
    const ContentFile entry = entry_for(content, true);
    std::string multi = xz_compress(dir, content, "-0 -T4 --block-size=65536");
    multi[multi.size() * 3 / 4] ^= 0x40;
    RecordingSink sink;
    const auto result = copy(put("object", multi), entry, sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadError::Kind::UnpackFailed);
    ASSERT_GE(sink.received.size(), 11u * 65536);
    EXPECT_TRUE(same_bytes(std::string_view(sink.received).substr(0, 11 * 65536),
                           std::string_view(content).substr(0, 11 * 65536)));
}

}  // namespace
}  // namespace vorbek
