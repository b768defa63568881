// A child process with a given environment, and its exit code and output.
#include "run_program.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorbek/text.hpp"

namespace fs = std::filesystem;

namespace vorbek::test {
namespace {

// Reads both streams to their end. Pipes rather than files, so that a file size limit of
// the program does not cut its output short.
void collect(int out, int err, std::string& out_text, std::string& err_text) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&out_text, &err_text};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const std::filesystem::path& program, const ProgramRun& run, int out,
                             int err, int broken_pipe, const int gate[2], char* const* argv,
                             char* const* envp) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    switch (run.stdout_mode) {
        case ProgramRun::Stdout::Collect:
            ::dup2(out, STDOUT_FILENO);
            break;
        case ProgramRun::Stdout::Closed:
            ::close(STDOUT_FILENO);
            break;
        case ProgramRun::Stdout::BrokenPipe:
            ::dup2(broken_pipe, STDOUT_FILENO);
            break;
    }
    if (!run.working_folder.empty() && ::chdir(run.working_folder.c_str()) != 0) {
        ::_exit(127);
    }
    // The program starts with default signal handling whatever the test process changed.
    for (int signal = 1; signal < NSIG; ++signal) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (run.file_size_limit) {
        const rlimit limit{*run.file_size_limit, *run.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(127);
        }
    }
    // A paused start waits here until the test has prepared what the program will find: the
    // parent closes its end of the gate (this copy of it first), and the read sees the end of
    // the pipe.
    if (gate[0] >= 0) {
        ::close(gate[1]);
        char byte = 0;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
}

#if defined(VORBEK_WINE_RUN) && defined(VORBEK_WINDOWS_STARTER)
const fs::path WINE_RUN = VORBEK_WINE_RUN;
// tests/starter/starter.cpp of the Windows build.
const fs::path WINDOWS_STARTER = VORBEK_WINDOWS_STARTER;
#else
const fs::path WINE_RUN;
const fs::path WINDOWS_STARTER;
#endif

// The environment of scripts/wine-run.sh for a run whose own environment is `given`.
std::vector<std::string> wine_environment(const std::vector<std::string>& given) {
    const auto names = [&given](std::string_view name) {
        return std::any_of(given.begin(), given.end(), [name](const std::string& entry) {
            return entry.size() > name.size() && entry.starts_with(name) &&
                   entry[name.size()] == '=';
        });
    };
    std::vector<std::string> environment;
    for (const char* name : {"HOME", "PATH", "XDG_CACHE_HOME", "VORBEK_WINEPREFIX"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && !names(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    constexpr std::string_view TMPDIR = "TMPDIR=";
    for (const std::string& entry : given) {
        if (entry.starts_with(TMPDIR)) {
            environment.push_back("VORBEK_WINE_TMP=" +
                                  windows_path(std::string_view(entry).substr(TMPDIR.size())));
        } else {
            environment.push_back(entry);
        }
    }
    return environment;
}

// `argument` as one word of a Windows command line, quoted the way CommandLineToArgvW and
// the C runtime read it back: backslashes are literal except before a double quote.
void append_command_line_word(std::string& line, std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, '\\');  // doubled before the closing quote
    line += '"';
}

// A UTF-8 command line in the starter's escaped form: ASCII, with \uXXXX for every UTF-16
// unit outside printable ASCII and \\ for a backslash.
std::string starter_escaped(std::string_view line) {
    std::string out;
    const auto unit = [&out](char32_t u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(u));
        out += hex;
    };
    while (!line.empty()) {
        const Utf8Char c = decode_utf8(line);
        if (c.length == 0) {
            throw std::runtime_error("an argument of a Windows program is not UTF-8");
        }
        line.remove_prefix(c.length);
        if (c.cp == '\\') {
            out += "\\\\";
        } else if (c.cp >= 0x20 && c.cp < 0x7F) {
            out += static_cast<char>(c.cp);
        } else if (c.cp < 0x10000) {
            unit(c.cp);
        } else {
            unit(0xD800 + ((c.cp - 0x10000) >> 10));
            unit(0xDC00 + ((c.cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace

std::string windows_path(const std::filesystem::path& path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return path.is_absolute() ? "Z:" + text : text;
}

RunningProgram::RunningProgram(const Program& program, const ProgramRun& run)
    : deadline_(std::chrono::steady_clock::now() + run.time_limit), name_(program.path.string()) {
    if (program.kind == Program::Kind::Host) {
        std::vector<std::string> arguments = {program.path.string()};
        arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
        start(program.path, std::move(arguments), run.environment, run);
        if (run.before_start) {
            try {
                run.before_start(static_cast<std::uint32_t>(pid_));
            } catch (...) {
                stop();
                throw;
            }
            ::close(std::exchange(gate_, -1));
        }
        return;
    }

    if (WINE_RUN.empty()) {
        throw std::runtime_error("cannot start " + name_ +
                                 ": this test build runs no Windows programs (configure it "
                                 "with -DVORBEK_TEST_WINDOWS_BUILD)");
    }
    std::vector<std::string> arguments = {WINE_RUN.string()};
    if (run.before_start) {
        // The starter creates the program suspended, writes its process id to the pause
        // folder and lets it run once the folder holds "go".
        std::string command_line;
        append_command_line_word(command_line, program.path.filename().string());
        for (const std::string& argument : run.arguments) {
            command_line += ' ';
            append_command_line_word(command_line, argument);
        }
        pause_folder_.emplace();
        arguments.insert(arguments.end(),
                         {WINDOWS_STARTER.string(), "--pause", windows_path(pause_folder_->path()),
                          windows_path(program.path), starter_escaped(command_line)});
    } else {
        arguments.push_back(program.path.string());
        arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    }
    start(WINE_RUN, std::move(arguments), wine_environment(run.environment), run);
    if (run.before_start) {
        try {
            pause_until_prepared(run);
        } catch (...) {
            stop();
            throw;
        }
    }
}

void RunningProgram::start(const std::filesystem::path& executable,
                           std::vector<std::string> arguments, std::vector<std::string> environment,
                           const ProgramRun& run) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    int pipe_fds[2] = {-1, -1};
    if (run.stdout_mode == ProgramRun::Stdout::BrokenPipe) {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        ::close(pipe_fds[0]);
    }
    // A host program started for before_start waits at the gate until it is prepared.
    int gate_fds[2] = {-1, -1};
    if (run.before_start && pause_folder_ == std::nullopt) {
        if (::pipe2(gate_fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        gate_ = gate_fds[1];
    }

    // Everything the child uses is made before the fork.
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);

    pid_ = ::fork();
    if (pid_ == 0) {
        exec_child(executable, run, out_pipe[1], err_pipe[1], pipe_fds[1], gate_fds, argv.data(),
                   envp.data());
    }
    const int fork_error = errno;
    for (const int fd : {out_pipe[1], err_pipe[1], pipe_fds[1], gate_fds[0]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid_ < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (gate_ >= 0) {
            ::close(std::exchange(gate_, -1));
        }
        throw std::runtime_error("cannot start " + name_ + ": " + std::strerror(fork_error));
    }
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] {
        collect(out, err, out_text_, err_text_);
        ::close(out);
        ::close(err);
    });
}

void RunningProgram::pause_until_prepared(const ProgramRun& run) {
    const fs::path pid_file = pause_folder_->path() / "pid";
    std::error_code ec;
    while (!fs::exists(pid_file, ec)) {
        if (!running()) {
            throw std::runtime_error("the Windows starter of " + name_ +
                                     " ended before the program started");
        }
        if (std::chrono::steady_clock::now() > deadline_) {
            throw std::runtime_error("the Windows starter of " + name_ +
                                     " did not start the program within its time limit");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = read_file(pid_file);
    run.before_start(static_cast<std::uint32_t>(std::stoul(text)));
    write_file(pause_folder_->path() / "go", "");
}

RunningProgram::~RunningProgram() {
    stop();
}

void RunningProgram::stop() noexcept {
    if (gate_ >= 0) {
        ::close(std::exchange(gate_, -1));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool RunningProgram::running() const {
    if (pid_ <= 0) {
        return false;
    }
    siginfo_t info{};
    // Looks without reaping, so that wait() still collects the status.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void RunningProgram::kill(int signal) const {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

ProgramResult RunningProgram::wait() {
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
        if (std::chrono::steady_clock::now() > deadline_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error(name_ + " did not end within its time limit");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;

    ProgramResult result;
    result.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // The streams end when the program has gone, unless something it started keeps them open.
    reader_.join();
    result.out = std::move(out_text_);
    result.err = std::move(err_text_);
    return result;
}

ProgramResult run_program(const Program& program, const ProgramRun& run) {
    RunningProgram running(program, run);
    return running.wait();
}

}  // namespace vorbek::test
