// Reads that a signal interrupts: the verified copy reads again, the read-back of the copy at
// --out fails with the interruption. The file is a FIFO whose writer holds it open without
// data, so the reader blocks and a signal handler installed without SA_RESTART interrupts it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "temp_dir.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {
namespace {

using test::TempDir;

std::atomic<int> signals_handled{0};

extern "C" void count_signal(int) {
    signals_handled.fetch_add(1);
}

// Sends SIGUSR1 to the thread that made it, about every millisecond, until it ends. The
// handler counts and returns, and reads that it interrupts are not restarted by the system.
class Interrupter {
  public:
    Interrupter() : target_(::pthread_self()) {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        ::sigaction(SIGUSR1, &action, &old_);
        signals_handled = 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                ::pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Interrupter() {
        stop_ = true;
        thread_.join();
        ::sigaction(SIGUSR1, &old_, nullptr);
    }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

  private:
    pthread_t target_;
    struct sigaction old_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The writing end of a FIFO, opened by a thread of its own (the open waits for the reader).
// It holds the FIFO open without data until the reader has been interrupted `after_signals`
// times, then writes `content` and closes it; when the object ends first, it only closes.
class FifoWriter {
  public:
    FifoWriter(const fs::path& fifo, std::string content, int after_signals) {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        thread_ = std::thread([this, fifo, content = std::move(content), after_signals] {
            std::ofstream out(fifo, std::ios::binary);
            while (!done_ && signals_handled < after_signals) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!done_) {
                out << content;
            }
        });
    }
    ~FifoWriter() {
        done_ = true;
        thread_.join();
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class DiscardingSink : public ContentSink {
  public:
    std::expected<void, IoError> write(std::span<const std::uint8_t>) override { return {}; }
    std::expected<void, IoError> finish() override { return {}; }
};

TEST(InterruptedRead, TheVerifiedCopyReadsAgain) {
    TempDir dir;
    const std::string content = "the launcher";
    FifoWriter writer(dir / "fifo", content, 20);
    Interrupter interrupter;
    const ContentFile entry{"VORBEK-1.0.0.0.exe", content.size(), sha256_hex(content),
                            std::nullopt};
    DiscardingSink sink;
    const CancelFlag cancel{0};
    const auto copied = verify_and_copy_content(dir / "fifo", entry, sink, cancel);
    EXPECT_TRUE(copied.has_value()) << to_string(copied.error());
    EXPECT_GE(signals_handled, 20);
}

TEST(InterruptedRead, TheReadBackFailsWithTheInterruption) {
    TempDir dir;
    // A read-back that read again would see the end of the file once the writer gives up.
    FifoWriter writer(dir / "fifo", "", 1000);
    Interrupter interrupter;
    const auto digest = sha256_file(dir / "fifo");
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().text, platform::os_error_text(EINTR));
}

}  // namespace
}  // namespace vorbek::setup
