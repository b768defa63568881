// The verified copy's memory does not follow the file's size: a copy of a few hundred MiB
// peaks no higher than a copy of a few MiB. Each copy runs in a child process, whose peak
// resident size the kernel reports when the child is reaped.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "temp_dir.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/download.hpp"
#include "xz_bomb.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr std::size_t MIB = std::size_t{1} << 20;

class CountingSink : public ContentSink {
  public:
    std::uint64_t received = 0;

    std::expected<void, IoError> write(std::span<const std::uint8_t> chunk) override {
        received += chunk.size();
        return {};
    }
    std::expected<void, IoError> finish() override { return {}; }
};

// Writes `mib` MiB of text-like content to `path` without holding it in memory, and returns
// its SHA-256 text. Every MiB is the same lines with its own number in front.
std::string write_content(const fs::path& path, std::size_t mib) {
    std::string chunk;
    for (std::uint64_t line = 0; chunk.size() < MIB; ++line) {
        chunk += fmt::format("{:016x} launcher bytes\n", line);
    }
    chunk.resize(MIB);

    Sha256 sha;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
        const std::string number = fmt::format("{:016x}", i);
        chunk.replace(0, number.size(), number);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        sha.update(chunk);
    }
    EXPECT_TRUE(out.good());
    return sha.finish_hex();
}

struct ChildCopy {
    // The copy's result as the child's exit code: 0 for success, else 10 + the error kind.
    int exit_code = -1;
    long peak_kib = -1;  // the child's peak resident size
};

ChildCopy copy_in_child(const fs::path& path, const ContentFile& entry) {
    const pid_t child = fork();
    if (child == 0) {
        CountingSink sink;
        const CancelFlag cancel{0};
        const auto result = verify_and_copy_content(path, entry, sink, cancel);
        _exit(result ? 0 : 10 + static_cast<int>(result.error().kind));
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    if (!WIFEXITED(status)) {
        return {};
    }
    return {WEXITSTATUS(status), usage.ru_maxrss};
}

// The peak resident size in KiB of a successful copy, or -1 when it did not succeed.
long peak_kib_of_copy(const fs::path& path, const ContentFile& entry) {
    const ChildCopy copy = copy_in_child(path, entry);
    return copy.exit_code == 0 ? copy.peak_kib : -1;
}

TEST(VerifiedCopyMemory, PeakDoesNotFollowFileSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory, so peaks say nothing here";
#endif
    TempDir dir;
    struct Sample {
        std::size_t mib;
        fs::path raw;
        fs::path xz;
        ContentFile entry;
    };
    std::vector<Sample> samples;
    for (const std::size_t mib : {16, 320}) {
        Sample s{mib, dir / fmt::format("content-{}", mib), {}, {}};
        s.entry = {"VORBEK-1.0.0.0.exe", mib * MIB, write_content(s.raw, mib), std::nullopt};
        s.xz = s.raw;
        s.xz += ".xz";
        const std::string command =
            fmt::format("xz --keep -0 -T4 --block-size=1MiB '{}'", s.raw.string());
        ASSERT_EQ(std::system(command.c_str()), 0);
        samples.push_back(s);
    }

    // Whole-file buffering would add hundreds of MiB; the allowance covers the XZ decoder
    // keeping a few more 1 MiB blocks in flight on a machine with many cores.
    for (const bool xz : {false, true}) {
        std::vector<long> peaks;
        for (const auto& s : samples) {
            ContentFile entry = s.entry;
            if (xz) {
                entry.xz = fs::file_size(s.xz);
            }
            peaks.push_back(peak_kib_of_copy(xz ? s.xz : s.raw, entry));
            ASSERT_GT(peaks.back(), 0) << "the copy of " << s.mib << " MiB failed";
        }
        EXPECT_LT(peaks[1], peaks[0] + 64 * 1024)
            << (xz ? "xz" : "raw") << ": peak " << peaks[0] << " KiB for " << samples[0].mib
            << " MiB, " << peaks[1] << " KiB for " << samples[1].mib << " MiB";
    }
}

// A small XZ stream that unpacks to many GiB: the copy stops one byte beyond the entry's
// size and reports the wrong size, and its memory stays that of an ordinary small copy,
// also when the blocks announce their sizes and the threaded decoder could run ahead.
TEST(VerifiedCopyMemory, XzBombStopsOneByteBeyondTheSize) {
    TempDir dir;
    const std::uint64_t size = MIB;
    const ContentFile small{"VORBEK-1.0.0.0.exe", size, sha256_hex(std::string(size, '\0')),
                            std::nullopt};

    // The same content, honestly packed, gives the memory of an ordinary copy.
    const std::string honest = test::make_xz_bomb({.block_bytes = size, .blocks = 1});
    write_file(dir / "honest.xz", honest);
    ContentFile honest_entry = small;
    honest_entry.xz = honest.size();
    CountingSink check_sink;
    const CancelFlag no_cancel{0};
    ASSERT_TRUE(verify_and_copy_content(dir / "honest.xz", honest_entry, check_sink, no_cancel));

    // 16 GiB each: big blocks that one thread must unpack, small blocks that many threads
    // could unpack at once, blocks that do not announce their sizes, and blocks that announce
    // a dictionary of 1.5 GiB.
    const test::XzBomb bombs[] = {
        {.block_bytes = 64 * MIB, .blocks = 256, .sizes_in_headers = true},
        {.block_bytes = 4 * MIB, .blocks = 4096, .sizes_in_headers = true},
        {.block_bytes = 64 * MIB, .blocks = 256, .sizes_in_headers = false},
        {.block_bytes = 64 * MIB, .blocks = 256, .dictionary_bytes = 1536 * MIB},
        {.block_bytes = 64 * MIB,
         .blocks = 256,
         .sizes_in_headers = false,
         .dictionary_bytes = 1536 * MIB},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(fmt::format("{} blocks of {} MiB, sizes in headers: {}, dictionary: {}",
                                 bomb.blocks, bomb.block_bytes / MIB, bomb.sizes_in_headers,
                                 bomb.dictionary_bytes));
        const std::string packed = test::make_xz_bomb(bomb);
        ASSERT_LT(packed.size(), 8 * MIB);
        const fs::path path = dir / "bomb.xz";
        write_file(path, packed);
        ContentFile entry = small;
        entry.xz = packed.size();

        CountingSink sink;
        const auto result = verify_and_copy_content(path, entry, sink, no_cancel);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), DownloadError::wrong_size(size, size + 1));
        EXPECT_EQ(sink.received, size + 1);

#if !defined(__SANITIZE_ADDRESS__)
        const ChildCopy honest_copy = copy_in_child(dir / "honest.xz", honest_entry);
        const ChildCopy bomb_copy = copy_in_child(path, entry);
        ASSERT_EQ(honest_copy.exit_code, 0);
        EXPECT_EQ(bomb_copy.exit_code, 10 + static_cast<int>(DownloadError::Kind::WrongSize));
        EXPECT_LT(bomb_copy.peak_kib, honest_copy.peak_kib + 32 * 1024)
            << "peak " << bomb_copy.peak_kib << " KiB against " << honest_copy.peak_kib
            << " KiB for the honest stream";
#endif
    }
}

}  // namespace
}  // namespace vorbek
