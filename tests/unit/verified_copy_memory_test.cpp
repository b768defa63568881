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

#include "digest.hpp"
#include "temp_dir.hpp"
#include "vorbek/download.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::size_t MIB = std::size_t{1} << 20;

class DiscardingSink : public ContentSink {
  public:
    std::expected<void, IoError> write(std::span<const std::uint8_t>) override { return {}; }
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

    test::Sha256 sha;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
        const std::string number = fmt::format("{:016x}", i);
        chunk.replace(0, number.size(), number);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        sha.update(chunk);
    }
    EXPECT_TRUE(out.good());
    return sha.hex();
}

// Runs the verified copy in a child process; the child's peak resident size in KiB, or -1
// when the copy did not succeed.
long peak_kib_of_copy(const fs::path& path, const ContentFile& entry) {
    const pid_t child = fork();
    if (child == 0) {
        DiscardingSink sink;
        const CancelFlag cancel{0};
        _exit(verify_and_copy_content(path, entry, sink, cancel) ? 0 : 1);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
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

}  // namespace
}  // namespace vorbek
