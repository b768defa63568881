// A child process with a given environment, and its exit code and output.
#include "run_program.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
                             int err, int broken_pipe, char* const* argv, char* const* envp) {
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
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program, const ProgramRun& run)
    : deadline_(std::chrono::steady_clock::now() + run.time_limit), name_(program.string()) {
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

    // Everything the child uses is made before the fork.
    std::vector<std::string> argument_texts = {program.string()};
    argument_texts.insert(argument_texts.end(), run.arguments.begin(), run.arguments.end());
    std::vector<std::string> environment = run.environment;
    const std::vector<char*> argv = pointers(argument_texts);
    const std::vector<char*> envp = pointers(environment);

    pid_ = ::fork();
    if (pid_ == 0) {
        exec_child(program, run, out_pipe[1], err_pipe[1], pipe_fds[1], argv.data(), envp.data());
    }
    const int fork_error = errno;
    for (const int fd : {out_pipe[1], err_pipe[1], pipe_fds[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid_ < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + name_ + ": " + std::strerror(fork_error));
    }
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] {
        collect(out, err, out_text_, err_text_);
        ::close(out);
        ::close(err);
    });
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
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

ProgramResult run_program(const std::filesystem::path& program, const ProgramRun& run) {
    RunningProgram running(program, run);
    return running.wait();
}

}  // namespace vorbek::test
