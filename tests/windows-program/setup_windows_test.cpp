// What only the Windows program has, run under Wine from the host against the scriptable
// test server: --out by the Windows path rules, names outside ASCII on the disk, on the
// console and in the result file, line ends without carriage returns, a UTF-16 command line
// that is not text, and lines on a console of another code page. Wine's drive Z: is the
// host's root folder, so every file the program writes is looked at on the host disk.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content_fixture.hpp"
#include "run_program.hpp"
#include "setup_program.hpp"
#include "signer.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/text.hpp"

namespace fs = std::filesystem;

namespace vorbek::test {
namespace {

const Program PROGRAM = target_program(VORBEK_SETUP_PROGRAM);
const Program STARTER = Program::windows(VORBEK_WINDOWS_STARTER);
const fs::path WINE_RUN = VORBEK_WINE_RUN;

Answer body(std::string text) {
    Answer answer;
    answer.body = std::move(text);
    return answer;
}

// Every entry below `folder`, as relative paths with '/' between the names as the host has
// them on its disk.
std::set<std::string> entries_below(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return names;
}

class WindowsProgram : public ::testing::Test {
  protected:
    WindowsProgram() {
        fs::create_directory(tmp_);
        const std::string sha = sha256_hex(content_);
        launcher_json_ =
            fmt::format(R"({{"version":"1.2.3.4","path":"launcher.exe","size":{},"sha256":"{}"}})",
                        content_.size(), sha);
        publish(launcher_json_);
        object_path_ = fmt::format("/dl/objects/{}/{}", sha.substr(0, 2), sha);
        server_.script(object_path_, {body(content_)});
    }

    void publish(const std::string& launcher) {
        const std::string manifest = fmt::format(
            R"({{"format":1,"min_launcher":"1.0.0.0","launcher":{},"channels":[]}})", launcher);
        server_.script("/dl/manifest.json", {body(manifest)});
        server_.script("/dl/manifest.json.sig", {body(build_signer().sign_text(manifest))});
    }

    ProgramRun program_run(std::vector<std::string> arguments,
                           const fs::path& working_folder) const {
        ProgramRun run;
        run.arguments = std::move(arguments);
        run.environment = {"VORBEK_DL_BASE=" + server_.url("/dl"), "TMPDIR=" + tmp_.string()};
        run.working_folder = working_folder;
        return run;
    }
    ProgramResult run(std::vector<std::string> arguments) {
        return run_program(PROGRAM, program_run(std::move(arguments), dir_.path()));
    }

    std::string ok_record() const {
        return fmt::format("ok\n1.2.3.4\n{}\n{}\n", sha256_hex(content_), content_.size());
    }

    TempDir dir_;
    fs::path tmp_ = dir_ / "tmp";
    TestHttpServer server_;
    std::string content_ = make_content(96 * 1024 + 5, 11);
    std::string launcher_json_;
    std::string object_path_;
};

// Backslashes and slashes both separate, a drive-relative path is taken in the current
// folder of its drive, and an absolute path names its drive: each writes the one file it
// names on the host disk, in folders made for it, and nothing else.
TEST_F(WindowsProgram, OutIsWrittenWhereTheWindowsPathRulesPutIt) {
    struct Case {
        std::string out;                // as given to the program
        std::string written;            // the file on the host disk, below the working folder
        std::set<std::string> entries;  // everything below the working folder afterwards
    };
    const fs::path absolute = dir_ / "case-3";  // the working folder of the fourth case
    const std::vector<Case> cases = {
        {"tools\\launcher.exe", "tools/launcher.exe", {"tools", "tools/launcher.exe"}},
        {"tools/bin\\launcher.exe",
         "tools/bin/launcher.exe",
         {"tools", "tools/bin", "tools/bin/launcher.exe"}},
        // Drive-relative: in the current folder of drive Z:, the working folder (C: is the
        // Wine prefix's drive, whose current folder is its root).
        {"Z:launcher.exe", "launcher.exe", {"launcher.exe"}},
        {windows_path(absolute / "game" / "launcher.exe"),
         "game/launcher.exe",
         {"game", "game/launcher.exe"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.out);
        const fs::path folder = dir_ / fmt::format("case-{}", i);
        fs::create_directory(folder);
        const ProgramResult result = run_program(PROGRAM, program_run({"--out", c.out}, folder));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(same_bytes(read_file(folder / c.written), content_));
        EXPECT_EQ(entries_below(folder), c.entries);
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
}

// A path that is only a drive, a root, a share or a device prefix, or whose last part is
// "..", names no file: the command line is refused before anything is fetched or written.
TEST_F(WindowsProgram, OutThatNamesNoFileByTheWindowsRulesIsACommandLineError) {
    for (const std::string out : {"C:", "C:\\", "Z:", "\\\\server\\share", "\\\\server\\share\\",
                                  "\\\\?\\", "\\\\.\\", "dir\\..", "dir\\sub\\..\\"}) {
        SCOPED_TRACE(out);
        const auto result = run({"--out", out, "--info", "result.txt"});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "vorbek-setup: --out must name a file\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(entries_below(dir_.path()), std::set<std::string>{"tmp"});
}

// Names outside ASCII reach the disk as their UTF-8 bytes, through the UTF-16 of the Windows
// program: --out, --info, and the temporary folder, which is known to be the one used
// because the work folder that a killed run left there is cleared and removed. In a
// message, such a name is shown as its UTF-8 text, with the error's Windows code.
TEST_F(WindowsProgram, NamesOutsideAsciiAreWrittenAndShownAsTheirUtf8Text) {
    const std::string u_umlaut = "\xC3\xBC";               // ü
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    const fs::path tmp = dir_ / ("tmp " + u_umlaut + nihon);
    fs::create_directory(tmp);
    ProgramRun paused = program_run(
        {"--out", u_umlaut + "\\" + nihon + ".exe", "--info", nihon + "/" + u_umlaut + ".txt"},
        dir_.path());
    paused.environment[1] = "TMPDIR=" + tmp.string();
    paused.before_start = [&](std::uint32_t pid) {
        const fs::path leftover = tmp / fmt::format("vorbek-setup-{}", pid);
        fs::create_directories(leftover / ".launcher-update");
        write_file(leftover / ".launcher-update" / "old.part", "left behind");
    };
    const ProgramResult result = run_program(PROGRAM, paused);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_bytes(read_file(dir_ / u_umlaut / (nihon + ".exe")), content_));
    EXPECT_EQ(read_file(dir_ / nihon / (u_umlaut + ".txt")), ok_record());
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(entries_below(dir_.path()),
              (std::set<std::string>{"tmp", tmp.filename().string(), u_umlaut,
                                     u_umlaut + "/" + nihon + ".exe", nihon,
                                     nihon + "/" + u_umlaut + ".txt"}));

    // A folder at --out: the message names it as given, and the Windows error code
    // (ERROR_ACCESS_DENIED) follows the system's words.
    const std::string folder = u_umlaut + " " + nihon;
    fs::create_directory(dir_ / folder);
    const auto refused = run({"--out", folder, "--info", nihon + "/" + u_umlaut + ".txt"});
    EXPECT_EQ(refused.exit_code, 5);
    EXPECT_TRUE(is_os_error_text(refused.err, "vorbek-setup: Could not write " + folder + ": ",
                                 {"Is a directory", 21, 5}, "\n"));
    EXPECT_EQ(read_file(dir_ / nihon / (u_umlaut + ".txt")), "error\n" + refused.err.substr(14));
    EXPECT_TRUE(is_valid_utf8(refused.out + refused.err));
    EXPECT_TRUE(fs::is_directory(dir_ / folder));
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// The console lines and the result file of every outcome end with "\n" alone: nothing in
// the Windows program writes text through a translating stream.
TEST_F(WindowsProgram, EveryLineEndsWithALineFeedAndNoCarriageReturn) {
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string launcher;  // the published launcher entry
        int exit_code;
    };
    const std::string wrong_size =
        fmt::format(R"({{"version":"1.2.3.4","path":"launcher.exe","size":{},"sha256":"{}"}})",
                    content_.size() + 1, sha256_hex(content_));
    const std::vector<Case> cases = {
        {"installed", {"--out", "launcher.exe", "--info", "result.txt"}, launcher_json_, 0},
        {"usage", {"--info", "result.txt", "--help"}, launcher_json_, 2},
        {"no launcher", {"--out", "launcher.exe", "--info", "result.txt"}, "null", 3},
        {"wrong size", {"--out", "launcher.exe", "--info", "result.txt"}, wrong_size, 4},
        {"folder at --out", {"--out", "folder", "--info", "result.txt"}, launcher_json_, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.launcher);
        fs::remove(dir_ / "result.txt");
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        std::vector<std::pair<const char*, std::string>> texts = {{"stdout", result.out},
                                                                  {"stderr", result.err}};
        if (c.exit_code != 2) {
            texts.emplace_back("result file", read_file(dir_ / "result.txt"));
        }
        for (const auto& [what, text] : texts) {
            EXPECT_EQ(text.find('\r'), std::string::npos) << what << ":\n" << text;
            EXPECT_TRUE(text.empty() || text.ends_with('\n')) << what << ":\n" << text;
        }
        EXPECT_FALSE(result.out.empty() && result.err.empty());
    }
}

// Wine turns host arguments into valid text before a program sees them, so the starter
// hands the program a UTF-16 command line as the test spells it. An argument with an
// unpaired surrogate is a command-line error that shows it by its code point; a pair is one
// character, and the command line is split by the system's rules.
TEST_F(WindowsProgram, AnArgumentWithAnUnpairedSurrogateIsACommandLineError) {
    struct Case {
        std::string command_line;  // for the starter: \\ is a backslash, \uXXXX a unit
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"(vorbek-setup.exe --out a\ud800b.exe --info result.txt)",
         R"(argument "a\u{d800}b.exe" is not valid UTF-16)"},
        {R"(vorbek-setup.exe --info result.txt --out launcher.exe \udc00)",
         R"(argument "\u{dc00}" is not valid UTF-16)"},
        {R"(vorbek-setup.exe --out launcher.exe --info "r \udbff\ud800.txt")",
         R"(argument "r \u{dbff}\u{d800}.txt" is not valid UTF-16)"},
        {R"(vorbek-setup.exe --out launcher.exe --bogus-\ud83d\ude00)",
         "unexpected argument \"--bogus-\xF0\x9F\x98\x80\""},
        {R"(vorbek-setup.exe --out launcher.exe "x y\\"z" w)", R"(unexpected argument "x y\"z")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        const auto result = run_program(
            STARTER, program_run({windows_path(PROGRAM.path), c.command_line}, dir_.path()));
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "vorbek-setup: " + c.error + "\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(entries_below(dir_.path()), std::set<std::string>{"tmp"});
}

// What a run shows on a terminal: Wine gives a program a console there and draws the
// console's characters on the terminal as UTF-8.
std::string run_on_terminal(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts = {WINE_RUN.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return "";
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            seen.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // EIO once the program and everything it started have closed the terminal
        }
    }
    ::close(terminal);
    ::waitpid(pid, nullptr, 0);
    return seen;
}

// On a console whose code page is not UTF-8, a line with characters outside ASCII must go
// through the console's wide-character interface: written as UTF-8 bytes it would show as
// other characters. On a UTF-8 console the bytes are shown as they are. Either way the
// terminal shows the characters themselves.
TEST_F(WindowsProgram, AConsoleShowsTheCharactersWhateverItsCodePage) {
    const std::string argument = "--bogus-caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string line = "vorbek-setup: unexpected argument \"" + argument + "\"";
    for (const char* code_page : {"437", "850", "1252", "65001"}) {
        SCOPED_TRACE(code_page);
        const std::string shown = run_on_terminal(
            {"cmd.exe", "/c",
             fmt::format("chcp {} >nul & {} {}", code_page, windows_path(PROGRAM.path), argument)});
        EXPECT_NE(shown.find(line), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace vorbek::test
