// Runs a program as a child process with exactly the given environment and collects its
// exit code, standard output and standard error.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorbek::test {

struct ProgramRun {
    std::vector<std::string> arguments;  // after the program name
    std::vector<std::string> environment;  // "NAME=value" entries; nothing else is passed
    std::filesystem::path working_folder;  // the test's own when empty
    // Standard output: collected, or closed before the program starts, or a pipe whose
    // reading end is already closed.
    enum class Stdout { Collect, Closed, BrokenPipe } stdout_mode = Stdout::Collect;
    std::chrono::seconds time_limit{120};
};

struct ProgramResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Throws std::runtime_error when the program cannot be started or outlives its time limit.
ProgramResult run_program(const std::filesystem::path& program, const ProgramRun& run);

}  // namespace vorbek::test
