// Runs a program as a child process with exactly the given environment and collects its
// exit code, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorbek::test {

struct ProgramRun {
    std::vector<std::string> arguments;    // after the program name
    std::vector<std::string> environment;  // "NAME=value" entries; nothing else is passed
    std::filesystem::path working_folder;  // the test's own when empty
    // Standard output: collected, or closed before the program starts, or a pipe whose
    // reading end is already closed.
    enum class Stdout { Collect, Closed, BrokenPipe } stdout_mode = Stdout::Collect;
    std::chrono::seconds time_limit{120};
    // The largest file the program may write (RLIMIT_FSIZE). SIGXFSZ keeps its default
    // action, as under a shell's ulimit -f: a program that does not ignore it is ended by
    // the first write beyond the limit.
    std::optional<std::uint64_t> file_size_limit;
};

struct ProgramResult {
    int exit_code = -1;     // -1 when the program did not exit normally
    int signal = 0;         // the signal that ended it, if any
    long peak_rss_kib = 0;  // the program's peak resident size
    std::string out;
    std::string err;
};

// A started program, for tests that act while it runs. The destructor kills and reaps a
// program that was not waited for.
class RunningProgram {
  public:
    // Throws std::runtime_error when the program cannot be started.
    RunningProgram(const std::filesystem::path& program, const ProgramRun& run);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const;
    void kill(int signal) const;
    // Waits for the end within the run's time limit (counted from the start; throws
    // std::runtime_error when it is outlived) and collects the result.
    ProgramResult wait();

  private:
    pid_t pid_ = -1;
    std::thread reader_;  // collects standard output and standard error
    std::string out_text_;
    std::string err_text_;
    std::chrono::steady_clock::time_point deadline_;
    std::string name_;
};

// Throws std::runtime_error when the program cannot be started or outlives its time limit.
ProgramResult run_program(const std::filesystem::path& program, const ProgramRun& run);

}  // namespace vorbek::test
