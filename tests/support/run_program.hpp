// Runs a program as a child process with exactly the given environment and collects its
// exit code, standard output and standard error. The program is a host program, or a
// Windows program (.exe) that runs under Wine through scripts/wine-run.sh.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace vorbek::test {

// The program a test starts.
struct Program {
    enum class Kind { Host, Windows };

    Program(std::filesystem::path program) : path(std::move(program)) {}  // a host program
    Program(const char* program) : path(program) {}
    // A Windows program, run under Wine. Only a build that knows scripts/wine-run.sh and
    // the Windows starter can run one (VORBEK_TEST_WINDOWS_BUILD); others throw
    // std::runtime_error when it is started.
    static Program windows(std::filesystem::path program) {
        Program made(std::move(program));
        made.kind = Kind::Windows;
        return made;
    }

    std::filesystem::path path;
    Kind kind = Kind::Host;
};

// An absolute host path as a Windows program under Wine names it: Wine's drive Z: is the
// root folder, so "/a/b" is "Z:\a\b".
std::string windows_path(const std::filesystem::path& path);

struct ProgramRun {
    std::vector<std::string> arguments;  // after the program name
    // "NAME=value" entries; nothing else is passed (a Windows program: see RunningProgram).
    std::vector<std::string> environment;
    std::filesystem::path working_folder;  // the test's own when empty
    // Standard output: collected, or closed before the program starts, or a pipe whose
    // reading end is already closed.
    enum class Stdout { Collect, Closed, BrokenPipe } stdout_mode = Stdout::Collect;
    std::chrono::seconds time_limit{120};
    // The largest file the program may write (RLIMIT_FSIZE). SIGXFSZ keeps its default
    // action, as under a shell's ulimit -f: a program that does not ignore it is ended by
    // the first write beyond the limit.
    std::optional<std::uint64_t> file_size_limit;
    // Called with the process id that the program will have (for a Windows program its
    // Windows process id, which is not the host's) after the process exists and before it
    // runs any of its own code, so that a test can prepare what the program finds by that id.
    // A Windows program then runs through the Windows starter, whose process is the one that
    // pid() names and kill() ends.
    std::function<void(std::uint32_t)> before_start;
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
//
// A Windows program is started as `scripts/wine-run.sh PROGRAM.exe ARGUMENTS...` with the
// run's environment, what the wrapper needs from the test's own (HOME, PATH, XDG_CACHE_HOME
// and VORBEK_WINEPREFIX, when set and not given by the run; the wrapper chooses a UTF-8
// locale). A TMPDIR of the run becomes VORBEK_WINE_TMP, the Windows form of the folder, and is
// not passed as TMPDIR: Wine takes the temporary folder from its own settings, and may put
// the socket of its server under TMPDIR, which would give each run a server of its own.
class RunningProgram {
  public:
    // Throws std::runtime_error when the program cannot be started.
    RunningProgram(const Program& program, const ProgramRun& run);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The host process: for a Windows program, Wine's process of the program (or of the
    // starter), whose id is not the program's Windows process id.
    pid_t pid() const { return pid_; }
    bool running() const;
    void kill(int signal) const;
    // Waits for the end within the run's time limit (counted from the start; throws
    // std::runtime_error when it is outlived) and collects the result.
    ProgramResult wait();

  private:
    void start(const std::filesystem::path& executable, std::vector<std::string> arguments,
               std::vector<std::string> environment, const ProgramRun& run);
    void pause_until_prepared(const ProgramRun& run);
    void stop() noexcept;  // kills and reaps the program, if it was not waited for

    pid_t pid_ = -1;
    int gate_ = -1;  // the writing end that lets a paused host program go on to exec
    std::optional<TempDir> pause_folder_;  // the Windows starter's pid and go files
    std::thread reader_;                   // collects standard output and standard error
    std::string out_text_;
    std::string err_text_;
    std::chrono::steady_clock::time_point deadline_;
    std::string name_;
};

// Throws std::runtime_error when the program cannot be started or outlives its time limit.
ProgramResult run_program(const Program& program, const ProgramRun& run);

}  // namespace vorbek::test
