// The vorbek-setup front end: command line, console lines, the work folder, the copy at
// --out and its read-back, the failure report, the result file and the run itself. This is
// the only part of the system that prints and that decides the process exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vorbek/download.hpp"
#include "vorbek/text.hpp"

namespace vorbek::setup {

// ---------------------------------------------------------------------------------------
// Exit codes

enum class SetupExitCode : std::uint8_t {
    Success = 0,
    Usage = 2,
    UpdateInfo = 3,
    DownloadCheck = 4,
    LocalFiles = 5,
};

// What a failing step of the run hands to the failure report.
struct SetupFailure {
    SetupExitCode code = SetupExitCode::UpdateInfo;
    std::string message;
};

// ---------------------------------------------------------------------------------------
// Command line

inline constexpr std::string_view USAGE =
    "usage: vorbek-setup --out <launcher.exe> [--info <file>]";

struct SetupArgs {
    std::filesystem::path out;
    std::optional<std::filesystem::path> info;

    bool operator==(const SetupArgs&) const = default;
};

// Reads the arguments after the program name; the error is the text that the run shows
// after "vorbek-setup: ". `out` must end in a file name by the platform's path rules.
std::expected<SetupArgs, std::string> parse_args(std::span<const std::string> arguments);

// ---------------------------------------------------------------------------------------
// Console

inline constexpr std::uint64_t PROGRESS_STEP = 10;

// Writes `text` and "\n" to standard output at once; a failed write is ignored.
void say(std::string_view text);

// Writes "vorbek-setup: {text}\n" to standard error; a failed write is ignored.
void print_error_line(std::string_view text);

// The progress callback of the download: prints "Downloading the launcher... {}%" when the
// whole percentage is exactly 100 or at least PROGRESS_STEP above `last_percent`.
void print_download_progress(std::uint64_t& last_percent, const DownloadProgress& progress);

// ---------------------------------------------------------------------------------------
// Work folder, copy at --out, read-back

inline constexpr std::size_t READ_BACK_CHUNK = 65536;

// The name of this process's work folder inside the system's temporary folder.
std::string work_dir_name();

// Clears and creates the private work folder "vorbek-setup-{pid}" in the system's temporary
// folder. An entry of that name that is a link, belongs to another user or is not a folder
// is never followed or removed: that is an error whose text is the entry's quoted path and
// what is wrong with it (platform::make_private_folder).
std::expected<std::filesystem::path, IoError> make_work_dir();

// The one owner of the run's work folder once make_work_dir has made it: removes the folder
// with everything in it when the owner ends or when remove() is called, ignoring failures. An
// owner made empty, or moved from, holds nothing and removes nothing.
class WorkFolder {
  public:
    WorkFolder() = default;
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ~WorkFolder() { remove(); }
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
    // Removes the folder held so far, then holds `other`'s.
    WorkFolder& operator=(WorkFolder&& other) noexcept;

    // The folder held, if any.
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // Removes the folder now; the owner holds nothing afterwards.
    void remove() noexcept;

  private:
    std::optional<std::filesystem::path> path_;
};

// Copies the staged launcher to `out`, creating the missing parent folders first and
// deleting a file (never a folder) that is in the way.
std::expected<void, IoError> copy_to_out(const std::filesystem::path& staged,
                                         const std::filesystem::path& out);

// The SHA-256 digest text of the file's whole content, read in READ_BACK_CHUNK pieces. A
// read that fails, an interrupted one included, is not repeated: it is the error.
std::expected<std::string, IoError> sha256_file(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------
// Failure report and result file

inline constexpr std::size_t MESSAGE_LIMIT = 300;

// Splits at White_Space, joins the pieces with single spaces and keeps the first
// MESSAGE_LIMIT characters (code points; a byte that is not valid UTF-8 counts as one).
std::string normalize_message(std::string_view text);

// Creates the missing parent folders, then creates or truncates the file and writes `text`.
std::expected<void, IoError> write_info(const std::filesystem::path& path, std::string_view text);

// The common end of a failed run: removes the work folder (which it takes over; empty when
// the folder was not made), prints the normalised message as the error line, writes
// "error\n{}\n" to the result file (ignoring failures) and returns `code`.
SetupExitCode report_failure(SetupExitCode code, std::string_view message, WorkFolder work_folder,
                             const std::optional<std::filesystem::path>& info);

// ---------------------------------------------------------------------------------------
// The run

// The copy at --out as read back: its length and digest text.
struct OutCopy {
    std::uint64_t length = 0;
    std::string sha256;
};

// Reads the copy at `out` back and compares it with what the download recorded: first the
// length (the content is not read when it differs), then the digest text, byte for byte.
// Every failure has the exit code DownloadCheck.
std::expected<OutCopy, SetupFailure> read_back(const std::filesystem::path& out,
                                               const PendingUpdate& pending);

// The whole run of vorbek-setup for the arguments after the program name: every console
// line, the work folder, the copy at --out, the result file; returns the exit code.
SetupExitCode run_setup(std::span<const std::string> arguments);

// The program: prepares the standard streams, reads the command line from the platform and
// runs; `argc` and `argv` are main's.
SetupExitCode run_program(int argc, char** argv);

}  // namespace vorbek::setup
