// The vorbek-setup program as a child process against the scriptable test server: the
// successful run's console lines and result file, and every failure that a server, the
// command line or the local files can cause. The same tests run the Windows program under
// Wine (setup_program.hpp); where the platforms differ, each has its own expectation.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "content_fixture.hpp"
#include "run_program.hpp"
#include "setup_program.hpp"
#include "signer.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/digest.hpp"
#include "vorbek/text.hpp"
#include "xz_bomb.hpp"

namespace fs = std::filesystem;

namespace vorbek::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const Program PROGRAM = target_program(VORBEK_SETUP_PROGRAM);

Answer body(std::string text) {
    Answer answer;
    answer.body = std::move(text);
    return answer;
}

// An answer whose connection breaks after a few bytes of the announced body.
Answer broken(std::string text) {
    Answer answer = body(std::move(text));
    answer.cut_after = 3;
    return answer;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line feed>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class SetupProgram : public ::testing::Test {
  protected:
    SetupProgram() {
        fs::create_directory(tmp_);
        set_content(make_content(300 * 1024 + 7, 7));
    }

    // The launcher to publish, and its XZ form when the object is to be packed.
    void set_content(std::string content, std::optional<std::string> packed = std::nullopt) {
        content_ = std::move(content);
        sha_ = sha256_hex(content_);
        packed_ = std::move(packed);
    }

    std::string base() const { return server_.url("/dl"); }

    // The launcher entry of the published launcher, as manifest JSON.
    std::string launcher_json(std::string_view version = "1.2.3.4") const {
        const std::string xz = packed_ ? fmt::format(R"(,"xz":{})", packed_->size()) : "";
        return fmt::format(R"({{"version":"{}","path":"launcher.exe","size":{},"sha256":"{}"{}}})",
                           version, content_.size(), sha_, xz);
    }
    static std::string manifest_json(std::string_view launcher) {
        return fmt::format(R"({{"format":1,"min_launcher":"1.0.0.0","launcher":{},"channels":[]}})",
                           launcher);
    }

    void publish_manifest(const std::string& manifest) {
        server_.script("/dl/manifest.json", {body(manifest)});
        server_.script("/dl/manifest.json.sig", {body(build_signer().sign_text(manifest))});
    }
    void publish_object(const std::string& bytes) { server_.script(object_path(), {body(bytes)}); }
    void publish_launcher() {
        publish_manifest(manifest_json(launcher_json()));
        publish_object(packed_.value_or(content_));
    }

    ProgramRun program_run(std::vector<std::string> arguments,
                           ProgramRun::Stdout stdout_mode = ProgramRun::Stdout::Collect) const {
        ProgramRun run;
        run.arguments = std::move(arguments);
        run.environment = {"VORBEK_DL_BASE=" + base_.value_or(base()),
                           "TMPDIR=" + tmpdir_.string()};
        run.working_folder = dir_.path();
        run.stdout_mode = stdout_mode;
        run.file_size_limit = file_size_limit_;
        return run;
    }
    ProgramResult run(std::vector<std::string> arguments,
                      ProgramRun::Stdout stdout_mode = ProgramRun::Stdout::Collect) {
        return run_program(PROGRAM, program_run(std::move(arguments), stdout_mode));
    }

    // The work folder of a run that is still going or was killed: the one entry in the
    // temporary folder. Its name holds the program's process id, which for the Windows
    // program is not the id of the host process.
    fs::path work_folder() const {
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp_)) {
            entries.push_back(entry.path());
        }
        if (entries.size() != 1 || !entries[0].filename().string().starts_with("vorbek-setup-")) {
            return {};
        }
        return entries[0];
    }

    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        for (const ReceivedRequest& r : server_.requests()) {
            paths.push_back(r.target);
        }
        return paths;
    }
    std::string object_path() const {
        return fmt::format("/dl/objects/{}/{}{}", sha_.substr(0, 2), sha_, packed_ ? ".xz" : "");
    }

    bool work_folder_left() const { return !fs::is_empty(tmp_); }

    TempDir dir_;
    fs::path tmp_ = dir_ / "tmp";
    fs::path tmpdir_ = tmp_;  // what TMPDIR says
    std::optional<std::string> base_;
    TestHttpServer server_;
    std::optional<std::uint64_t> file_size_limit_;  // for the program's files
    std::string content_;
    std::optional<std::string> packed_;
    std::string sha_;
};

void expect_success_lines(const ProgramResult& result, const std::string& base,
                          const std::string& sha, std::size_t size) {
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0], fmt::format("Reading {}/manifest.json", base));
    EXPECT_EQ(lines[1], fmt::format("The newest launcher is 1.2.3.4 ({} bytes).", size));
    int last = 0;
    for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
        int percent = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "Downloading the launcher... %d%%", &percent), 1)
            << lines[i];
        EXPECT_EQ(lines[i], fmt::format("Downloading the launcher... {}%", percent));
        EXPECT_TRUE(percent == 100 || percent >= last + 10) << lines[i];
        last = percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(lines[lines.size() - 2], fmt::format("Checking the launcher (SHA-256 {})", sha));
    EXPECT_EQ(lines.back(),
              fmt::format("Launcher 1.2.3.4 is ready ({} bytes, SHA-256 {}).", size, sha));
}

TEST_F(SetupProgram, SuccessfulRunPrintsItsLinesAndWritesTheLauncherAndTheResultFile) {
    publish_launcher();
    const auto result = run({"--out", "game/bin/launcher.exe", "--info", "reports/r/result.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expect_success_lines(result, base(), sha_, content_.size());
    EXPECT_EQ(read_file(dir_ / "game/bin/launcher.exe"), content_);
    EXPECT_EQ(read_file(dir_ / "reports/r/result.txt"),
              fmt::format("ok\n1.2.3.4\n{}\n{}\n", sha_, content_.size()));
    EXPECT_FALSE(work_folder_left());
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{
                                     "/dl/manifest.json", "/dl/manifest.json.sig", object_path()}));
}

TEST_F(SetupProgram, ATrailingSlashOfTheBaseUrlIsDropped) {
    publish_launcher();
    base_ = base() + "//";
    const auto result = run({"--out", "launcher.exe"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith(fmt::format("Reading {}/manifest.json\n", base())));
    EXPECT_EQ(read_file(dir_ / "launcher.exe"), content_);
}

TEST_F(SetupProgram, APasswordInTheBaseUrlIsUsedButNeverShown) {
    publish_launcher();
    const std::string url = base();
    const std::size_t host = url.find("://") + 3;
    const auto with_login = [&](std::string_view password) {
        return fmt::format("{}user:{}@{}", url.substr(0, host), password, url.substr(host));
    };
    base_ = with_login("s3cr%40t");
    const auto result = run({"--out", "launcher.exe", "--info", "result.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_success_lines(result, with_login("***"), sha_, content_.size());
    EXPECT_THAT(result.out + result.err + read_file(dir_ / "result.txt"),
                ::testing::Not(HasSubstr("s3cr")));
    // The requests still carry the login ("user:s3cr@t" in base64).
    for (const ReceivedRequest& r : server_.requests()) {
        EXPECT_EQ(r.headers.at("authorization"), "Basic dXNlcjpzM2NyQHQ=") << r.target;
    }

    // A base URL that cannot be used names the URL in its error, without the password.
    base_ = "ftp://user:s3cr%40t@mirror.test/dl";
    const auto refused = run({"--out", "launcher.exe", "--info", "result.txt"});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.out, "Reading ftp://user:***@mirror.test/dl/manifest.json\n");
    EXPECT_EQ(refused.err,
              "vorbek-setup: The update information could not be read: could not reach the "
              "download server: invalid URL \"ftp://user:***@mirror.test/dl/manifest.json\": "
              "only http and https are supported\n");
    EXPECT_THAT(read_file(dir_ / "result.txt"), ::testing::Not(HasSubstr("s3cr")));
}

TEST_F(SetupProgram, AClosedOrUnreadStandardOutputDoesNotChangeTheOutcome) {
    publish_launcher();
    for (const auto mode : {ProgramRun::Stdout::Closed, ProgramRun::Stdout::BrokenPipe}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove(dir_ / "launcher.exe");
        const auto result = run({"--out", "launcher.exe", "--info", "result.txt"}, mode);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir_ / "launcher.exe"), content_);
        EXPECT_EQ(read_file(dir_ / "result.txt"),
                  fmt::format("ok\n1.2.3.4\n{}\n{}\n", sha_, content_.size()));
    }
}

TEST_F(SetupProgram, CommandLineErrorsEndWithCodeTwoAndNothingElse) {
    publish_launcher();
    const std::string usage = "usage: vorbek-setup --out <launcher.exe> [--info <file>]";
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, usage},
        {{"--out", "x.exe", "--info", "result.txt", "-h"}, usage},
        {{"--info", "result.txt", "--bogus"}, "unexpected argument \"--bogus\""},
        {{"--info", "result.txt"}, "--out is required"},
        {{"--out", "a/..", "--info", "result.txt"}, "--out must name a file"},
        {{"--out", "x.exe", "--info"}, "--info needs a path"},
        // Shown unchanged: neither joined at white space nor shortened.
        {{std::string(400, 'z') + "\n\tx"},
         "unexpected argument \"" + std::string(400, 'z') + "\\n\\tx\""},
    };
    // Bytes that are not UTF-8 never reach the console: the argument is shown quoted. A
    // Windows program's arguments are UTF-16, and Wine turns such bytes into U+FFFD before
    // the program sees them.
    if (!TARGET_IS_WINDOWS) {
        cases.push_back({{"--info", "result.txt", "--out", "launcher\xFF.exe"},
                         "argument \"launcher\\x{ff}.exe\" is not valid UTF-8"});
    }
    for (const auto& [arguments, text] : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "vorbek-setup: " + text + "\n");
        EXPECT_TRUE(is_valid_utf8(result.err));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(dir_ / "result.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "x.exe"));
    EXPECT_FALSE(work_folder_left());
}

struct UpdateInfoCase {
    std::string name;
    std::string manifest;  // published with a matching signature unless noted
    enum { Signed, BadSignature, ManifestBroken, SignatureBroken } how = Signed;
    std::string message;  // the sentence; a prefix when `prefix_only`
    bool prefix_only = false;
};

TEST_F(SetupProgram, UpdateInformationFailuresEndWithCodeThreeBeforeAnyLocalFile) {
    const std::string launcher = launcher_json();
    const std::string read_failed = "The update information could not be read: ";
    const std::string no_launcher = "The download server does not offer a launcher.";
    const std::vector<UpdateInfoCase> cases = {
        {"manifest request breaks", manifest_json(launcher), UpdateInfoCase::ManifestBroken,
         read_failed + "could not reach the download server: ", true},
        {"signature request breaks", manifest_json(launcher), UpdateInfoCase::SignatureBroken,
         read_failed + "could not reach the download server: ", true},
        {"signature of other bytes", manifest_json(launcher), UpdateInfoCase::BadSignature,
         read_failed + "the update information is not signed correctly"},
        {"not JSON", "{\"format\":1,", UpdateInfoCase::Signed,
         read_failed + "the update information could not be read: ", true},
        {"newer format", R"({"format":2,"min_launcher":"1","channels":[]})", UpdateInfoCase::Signed,
         read_failed + "the update information needs a newer launcher"},
        {"no launcher", R"({"format":1,"min_launcher":"1","channels":[]})", UpdateInfoCase::Signed,
         no_launcher},
        {"null launcher", manifest_json("null"), UpdateInfoCase::Signed, no_launcher},
        {"version of three groups", manifest_json(launcher_json("1.2.3")), UpdateInfoCase::Signed,
         no_launcher},
        {"path in a folder",
         manifest_json(R"({"version":"1.0.0.0","path":"sub/launcher.exe","size":1,"sha256":")" +
                       std::string(64, 'a') + "\"}"),
         UpdateInfoCase::Signed, no_launcher},
        {"digest in upper case",
         manifest_json(R"({"version":"1.0.0.0","path":"launcher.exe","size":1,"sha256":")" +
                       std::string(64, 'A') + "\"}"),
         UpdateInfoCase::Signed, no_launcher},
    };
    // A temporary folder that cannot hold a work folder: reaching that step would end the
    // run with code 5 instead.
    write_file(dir_ / "not-a-folder", "");
    tmpdir_ = dir_ / "not-a-folder";
    for (const UpdateInfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        base_ = server.url("/dl");
        const std::string sig = build_signer().sign_text(c.manifest);
        server.script(
            "/dl/manifest.json",
            {c.how == UpdateInfoCase::ManifestBroken ? broken(c.manifest) : body(c.manifest)});
        server.script("/dl/manifest.json.sig",
                      {c.how == UpdateInfoCase::SignatureBroken ? broken(sig)
                       : c.how == UpdateInfoCase::BadSignature
                           ? body(build_signer().sign_text(c.manifest + " "))
                           : body(sig)});
        fs::remove(dir_ / "result.txt");
        const auto result = run({"--out", "launcher.exe", "--info", "result.txt"});
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_EQ(result.out, fmt::format("Reading {}/manifest.json\n", *base_));
        ASSERT_THAT(result.err, StartsWith("vorbek-setup: " + c.message));
        if (!c.prefix_only) {
            EXPECT_EQ(result.err, "vorbek-setup: " + c.message + "\n");
        }
        const std::string line = result.err.substr(14);
        EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + line);
        std::vector<std::string> paths;
        for (const ReceivedRequest& r : server.requests()) {
            paths.push_back(r.target);
        }
        if (c.how == UpdateInfoCase::ManifestBroken) {
            EXPECT_EQ(paths, std::vector<std::string>{"/dl/manifest.json"});
        } else {
            EXPECT_EQ(paths,
                      (std::vector<std::string>{"/dl/manifest.json", "/dl/manifest.json.sig"}));
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "launcher.exe"));
}

TEST_F(SetupProgram, AServerThatCannotBeReachedIsAnUpdateInformationFailure) {
    // A port that is bound but not listening refuses every connection.
    const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    base_ = fmt::format("http://127.0.0.1:{}/dl", ntohs(address.sin_port));
    const auto result = run({"--out", "launcher.exe", "--info", ""});
    EXPECT_EQ(result.exit_code, 3);  // an unwritable result file keeps the failure's code
    EXPECT_THAT(result.err, StartsWith("vorbek-setup: The update information could not be read: "
                                       "could not reach the download server: "));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    ::close(refusing);
}

TEST_F(SetupProgram, AWorkFolderThatCannotBeMadeEndsWithCodeFive) {
    publish_launcher();
    write_file(dir_ / "not-a-folder", "");
    tmpdir_ = dir_ / "not-a-folder";
    const auto result = run({"--out", "launcher.exe", "--info", "result.txt"});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(is_os_error_text(result.err, "vorbek-setup: Could not create a temporary folder: ",
                                 {"Not a directory", 20, 183}, "\n"));
    EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + result.err.substr(14));
    EXPECT_EQ(lines_of(result.out).size(), 2u) << result.out;
    EXPECT_EQ(requested_paths().size(), 2u);  // no object requested
}

// A leftover at the work folder's name that must not be used ends the run with code 5 and
// a message that names it and says what is wrong; a link is neither followed nor emptied.
// The leftover is made under the program's process id before the program starts. On POSIX
// the temporary folder's name is not UTF-8, and the console and the result file still are:
// the path is shown quoted. The Windows program is given a folder name outside ASCII, which
// it shows as its UTF-8 text.
TEST_F(SetupProgram, ALeftoverThatMustNotBeUsedIsNamedWithItsReason) {
    publish_launcher();
    tmpdir_ = dir_ / (TARGET_IS_WINDOWS ? "t\u00fcmp \u65e5\u672c" : "t\xFFmp");
    fs::create_directory(tmpdir_);
    const fs::path elsewhere = tmpdir_ / "elsewhere";
    fs::create_directory(elsewhere);
    write_file(elsewhere / "kept", "kept");
    struct Case {
        std::function<void(const fs::path&)> make;  // makes the leftover at this path
        std::string reason;
    };
    // Wine shows a host link to a folder as a reparse point, like a junction or a link to a
    // folder made on Windows (which Wine cannot make itself).
    std::vector<Case> cases = {
        {[&](const fs::path& w) { fs::create_directory_symlink(elsewhere, w); },
         TARGET_IS_WINDOWS ? "is a symbolic link or junction" : "is a symbolic link"},
        {[](const fs::path& w) { write_file(w, ""); }, "is not a folder"},
    };
    const bool root = ::geteuid() == 0;
    if (root && !TARGET_IS_WINDOWS) {
        cases.push_back({[](const fs::path& w) {
                             fs::create_directory(w);
                             ASSERT_EQ(::chown(w.c_str(), 65534, 65534), 0);
                         },
                         "belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove(dir_ / "result.txt");
        fs::path leftover;
        ProgramRun paused = program_run({"--out", "launcher.exe", "--info", "result.txt"});
        paused.before_start = [&](std::uint32_t pid) {
            leftover = tmpdir_ / fmt::format("vorbek-setup-{}", pid);
            c.make(leftover);
        };
        const ProgramResult result = run_program(PROGRAM, paused);
        const std::string message = fmt::format("Could not create a temporary folder: {} {}",
                                                quoted(target_path(leftover)), c.reason);
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_EQ(result.err, "vorbek-setup: " + message + "\n");
        EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + message + "\n");
        EXPECT_TRUE(is_valid_utf8(result.out + result.err + read_file(dir_ / "result.txt")));
        EXPECT_EQ(lines_of(result.out).size(), 2u) << result.out;
        EXPECT_TRUE(fs::exists(fs::symlink_status(leftover)));
        EXPECT_EQ(read_file(elsewhere / "kept"), "kept");
        fs::remove_all(leftover);
    }
    EXPECT_EQ(requested_paths().size(), 2 * cases.size());  // no object requested
    EXPECT_FALSE(fs::exists(dir_ / "launcher.exe"));
    if (!root && !TARGET_IS_WINDOWS) {
        GTEST_SKIP() << "a leftover of another user needs root to make";
    }
}

TEST_F(SetupProgram, AFailedDownloadEndsWithCodeFourAndLeavesNoWorkFolder) {
    publish_manifest(manifest_json(launcher_json()));
    std::string altered = content_;
    altered[1000] ^= 0x01;
    for (const std::string& object : {std::string("short"), altered}) {
        SCOPED_TRACE(object.size());
        publish_object(object);
        const auto result = run({"--out", "launcher.exe", "--info", "result.txt"});
        EXPECT_EQ(result.exit_code, 4);
        ASSERT_THAT(result.err, StartsWith("vorbek-setup: The launcher could not be downloaded: "));
        EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + result.err.substr(14));
        EXPECT_FALSE(fs::exists(dir_ / "launcher.exe"));
        EXPECT_FALSE(work_folder_left());
        EXPECT_THAT(result.out, HasSubstr("The newest launcher is 1.2.3.4"));
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Checking the launcher")));
    }
}

TEST_F(SetupProgram, AnOutPathThatCannotBeWrittenEndsWithCodeFive) {
    publish_launcher();
    // A Windows name cannot hold a line feed.
    const std::string folder = TARGET_IS_WINDOWS ? "a \u3000 b" : "a\n  b";
    fs::create_directories(dir_ / folder);
    write_file(dir_ / "file", "");
    const std::vector<std::tuple<std::string, std::string, OsError>> cases = {
        // The message is joined at white space, like every failure after the command line.
        {folder, "Could not write a b: ", {"Is a directory", 21, 5}},
        {"file/launcher.exe", "Could not write file/launcher.exe: ", {"Not a directory", 20, 183}},
    };
    for (const auto& [out, before, error] : cases) {
        SCOPED_TRACE(out);
        const auto result = run({"--out", out, "--info", "result.txt"});
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_TRUE(is_os_error_text(result.err, "vorbek-setup: " + before, error, "\n"));
        EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + result.err.substr(14));
        EXPECT_FALSE(work_folder_left());
    }
    EXPECT_TRUE(fs::is_directory(dir_ / folder));
}

TEST_F(SetupProgram, AResultFileThatCannotBeWrittenAfterSuccessEndsWithCodeFive) {
    publish_launcher();
    write_file(dir_ / "file", "");
    const std::vector<std::pair<std::string, OsError>> cases = {
        {"", {"No such file or directory", 2, 3}},
        {"file/result.txt", {"Not a directory", 20, 183}},
    };
    for (const auto& [info, error] : cases) {
        SCOPED_TRACE(info);
        fs::remove(dir_ / "launcher.exe");
        const auto result = run({"--out", "launcher.exe", "--info", info});
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_TRUE(is_os_error_text(result.err, "vorbek-setup: ", error, "\n"));
        expect_success_lines(result, base(), sha_, content_.size());
        EXPECT_EQ(read_file(dir_ / "launcher.exe"), content_);
        EXPECT_FALSE(work_folder_left());
    }
}

// Content that XZ packs into a few KiB whatever its unpacked size.
std::string repetitive(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += fmt::format("launcher line {}\n", i % 64);
    }
    text.resize(size);
    return text;
}

// A file size limit stops, each in its turn, the files that the download writes: the
// partial transfer, the copy in progress and pending.json. The file at --out from an earlier
// installation stays as it was.
TEST_F(SetupProgram, WritesThatFailDuringTheDownloadEndWithCodeFourAndKeepTheOldOutFile) {
    if (TARGET_IS_WINDOWS) {
        GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is POSIX's; SIGXFSZ ends Wine itself";
    }
    const std::string failure =
        "The launcher could not be downloaded: could not write to the game folder: "
        "File too large (os error 27)";
    struct Case {
        const char* name;
        std::string content;
        bool packed;
        std::uint64_t limit;  // the largest file the program may write
        std::size_t object_requests;
        bool info;  // with a result file, which the limit lets through
        int exit_code;
    };
    const Case cases[] = {
        {"partial file", make_content(256 * 1024, 1, false), false, 64 * 1024, 1, true, 4},
        // The packed object fits, its unpacked copy does not. A failed copy deletes the
        // partial file, and the second pass downloads the object again.
        {"copy in progress", repetitive(1024 * 1024), true, 64 * 1024, 2, true, 4},
        // A launcher smaller than pending.json: only that record outgrows the limit. The
        // result file would as well, so there is none.
        {"pending.json", make_content(40, 2, false), false, 100, 1, false, 4},
        // The limit alone is no obstacle when every file fits.
        {"nothing", make_content(256 * 1024, 1, false), false, 4 * 1024 * 1024, 1, true, 0},
    };
    const std::string old_launcher = "the launcher of an earlier installation\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("too large: {}", c.name));
        set_content(c.content,
                    c.packed ? std::optional(xz_compress(dir_, c.content, "-6")) : std::nullopt);
        if (packed_) {
            ASSERT_LT(packed_->size(), c.limit);
        }
        publish_launcher();
        write_file(dir_ / "launcher.exe", old_launcher);
        fs::remove(dir_ / "result.txt");
        const std::size_t requests_before = requested_paths().size();

        file_size_limit_ = c.limit;
        std::vector<std::string> arguments = {"--out", "launcher.exe"};
        if (c.info) {
            arguments.insert(arguments.end(), {"--info", "result.txt"});
        }
        const auto result = run(arguments);

        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_FALSE(work_folder_left());
        const auto paths = requested_paths();
        EXPECT_EQ(std::count(paths.begin() + static_cast<std::ptrdiff_t>(requests_before),
                             paths.end(), object_path()),
                  static_cast<std::ptrdiff_t>(c.object_requests));
        if (c.exit_code == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(same_bytes(read_file(dir_ / "launcher.exe"), c.content));
            continue;
        }
        EXPECT_EQ(result.err, "vorbek-setup: " + failure + "\n");
        EXPECT_EQ(read_file(dir_ / "launcher.exe"), old_launcher);
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Checking the launcher")));
        if (c.info) {
            EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + failure + "\n");
        }
    }
}

// Killed in the middle of the download: no launcher and no result file appear, and the next
// run succeeds.
TEST_F(SetupProgram, ARunKilledDuringTheDownloadLeavesNoLauncherAndTheNextRunSucceeds) {
    publish_launcher();
    Answer trickling = body(content_);
    trickling.trickle = std::chrono::milliseconds(1);
    server_.script(object_path(), {trickling, body(content_)});

    RunningProgram first(PROGRAM, program_run({"--out", "launcher.exe", "--info", "result.txt"}));
    const auto partial_file = [this] {
        const fs::path work = work_folder();
        return work.empty() ? work : work / ".launcher-update" / (sha_ + ".part");
    };
    fs::path part;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (((part = partial_file()).empty() || fs::file_size(part, ec) < 2048 || ec) &&
           first.running() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    first.kill(SIGKILL);
    const auto killed = first.wait();
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_FALSE(part.empty()) << "no work folder: " << killed.out;
    const std::uintmax_t transferred = fs::file_size(part, ec);
    ASSERT_FALSE(ec) << "no partial file: " << killed.out;
    EXPECT_GE(transferred, 2048u);
    EXPECT_LT(transferred, content_.size());
    EXPECT_FALSE(fs::exists(dir_ / "launcher.exe"));
    EXPECT_FALSE(fs::exists(dir_ / "result.txt"));

    const auto second = run({"--out", "launcher.exe", "--info", "result.txt"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    expect_success_lines(second, base(), sha_, content_.size());
    EXPECT_TRUE(same_bytes(read_file(dir_ / "launcher.exe"), content_));
    EXPECT_EQ(read_file(dir_ / "result.txt"),
              fmt::format("ok\n1.2.3.4\n{}\n{}\n", sha_, content_.size()));
}

// A small XZ object that unpacks to 16 GiB, in blocks that announce their sizes: the copy
// stops one byte beyond the launcher's size, both passes, and the program's memory stays
// that of a run with the honestly packed launcher.
TEST_F(SetupProgram, AnXzBombEndsWithTheWrongSizeAndNoMoreMemoryThanAnHonestObject) {
    constexpr std::uint64_t MIB = 1 << 20;
    const std::string zeros(MIB, '\0');
    set_content(zeros, make_xz_bomb({.block_bytes = MIB, .blocks = 1}));
    publish_launcher();
    const auto honest = run({"--out", "launcher.exe"});
    ASSERT_EQ(honest.exit_code, 0) << honest.err;

    const std::string bomb = make_xz_bomb({.block_bytes = 64 * MIB, .blocks = 256});
    set_content(zeros, bomb);
    publish_launcher();
    const std::size_t requests_before = requested_paths().size();
    const auto result = run({"--out", "other.exe", "--info", "result.txt"});

    const std::string message = fmt::format(
        "The launcher could not be downloaded: the download has the wrong size ({} bytes, "
        "expected {}); try again",
        MIB + 1, MIB);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.err, "vorbek-setup: " + message + "\n");
    EXPECT_EQ(read_file(dir_ / "result.txt"), "error\n" + message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "other.exe"));
    EXPECT_FALSE(work_folder_left());
    const auto paths = requested_paths();
    EXPECT_EQ(std::count(paths.begin() + static_cast<std::ptrdiff_t>(requests_before), paths.end(),
                         object_path()),
              2);  // the second pass fetches the object again
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(result.peak_rss_kib, honest.peak_rss_kib + 32 * 1024)
        << "peak " << result.peak_rss_kib << " KiB against " << honest.peak_rss_kib
        << " KiB with the honest object";
#endif
}

}  // namespace
}  // namespace vorbek::test
