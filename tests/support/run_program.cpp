#include "run_program.hpp"

#include "captured_output.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorbek::test {
namespace {

// An unnamed temporary file that collects one output stream.
class Collector {
public:
    Collector() {
        char name[] = "/tmp/vorbek-run-XXXXXX";
        fd_ = ::mkstemp(name);
        if (fd_ < 0) {
            throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
        }
        ::unlink(name);
    }
    ~Collector() { ::close(fd_); }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    int fd() const { return fd_; }
    std::string text() const { return read_from_start(fd_); }

private:
    int fd_ = -1;
};

}  // namespace

ProgramResult run_program(const std::filesystem::path& program, const ProgramRun& run) {
    Collector out;
    Collector err;
    int pipe_fds[2] = {-1, -1};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (run.stdout_mode) {
    case ProgramRun::Stdout::Collect:
        posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
        break;
    case ProgramRun::Stdout::Closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case ProgramRun::Stdout::BrokenPipe:
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        ::close(pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!run.working_folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, run.working_folder.c_str());
    }

    // The child starts with default signal handling whatever the test process changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argument_texts = {program.string()};
    argument_texts.insert(argument_texts.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argument_texts) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = run.environment;
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_fds[1] >= 0) {
        ::close(pipe_fds[1]);
    }
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(spawned));
    }

    const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            throw std::runtime_error(program.string() + " did not end within its time limit");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ProgramResult result;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = out.text();
    result.err = err.text();
    return result;
}

}  // namespace vorbek::test
