// The run of vorbek-setup, from the parsed command line to the exit code.
#include <string>

#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"
#include "vorbek/text.hpp"

namespace fs = std::filesystem;

namespace vorbek::setup {
namespace {

// What the run knows once the copy at --out has been read back and matched.
struct ReadyLauncher {
    std::string version;
    std::uint64_t length = 0;
    std::string sha256;
};

std::unexpected<SetupFailure> failure(SetupExitCode code, std::string message) {
    return std::unexpected(SetupFailure{code, std::move(message)});
}

std::unexpected<SetupFailure> update_info_failure(const ManifestError& error) {
    return failure(SetupExitCode::UpdateInfo,
                   fmt::format("The update information could not be read: {}", error));
}

std::expected<LauncherRelease, SetupFailure> read_launcher_entry(const std::string& base) {
    // The documents live only until the manifest is loaded.
    std::expected<Manifest, ManifestError> manifest = [&] {
        auto document = fetch_document(base + "/manifest.json");
        if (!document) {
            return std::expected<Manifest, ManifestError>(std::unexpected(document.error()));
        }
        auto signature = fetch_document(base + "/manifest.json.sig");
        if (!signature) {
            return std::expected<Manifest, ManifestError>(std::unexpected(signature.error()));
        }
        return load_manifest(*document, *signature);
    }();
    if (!manifest) {
        return update_info_failure(manifest.error());
    }
    // The load has already removed an entry that fails its check.
    if (!manifest->launcher) {
        return failure(SetupExitCode::UpdateInfo, "The download server does not offer a launcher.");
    }
    return std::move(*manifest->launcher);
}

// Steps from the base URL to the matched read-back; `work` takes the work folder as soon
// as it exists, so that it is removed however the run ends.
std::expected<ReadyLauncher, SetupFailure> install_launcher(const SetupArgs& args,
                                                            WorkFolder& work) {
    const std::string base = download_base_url();
    // A password in the base URL is used for the requests but never shown.
    say(fmt::format("Reading {}/manifest.json", display_url(base)));

    auto entry = read_launcher_entry(base);
    if (!entry) {
        return std::unexpected(std::move(entry.error()));
    }
    say(fmt::format("The newest launcher is {} ({} bytes).", entry->version,
                    entry->content_file.size));

    auto made = make_work_dir();
    if (!made) {
        return failure(SetupExitCode::LocalFiles,
                       fmt::format("Could not create a temporary folder: {}", made.error().text));
    }
    work = WorkFolder(*made);

    std::uint64_t last_percent = 0;
    const CancelFlag cancel{0};  // the run never cancels its download
    const auto pending = download_launcher(base, *made, *entry, cancel,
                                           [&last_percent](const DownloadProgress& progress) {
                                               print_download_progress(last_percent, progress);
                                           });
    if (!pending) {
        return failure(SetupExitCode::DownloadCheck,
                       fmt::format("The launcher could not be downloaded: {}", pending.error()));
    }
    const fs::path staged = *made / STAGING_FOLDER / pending->file;

    say(fmt::format("Checking the launcher (SHA-256 {})", pending->sha256));
    if (auto copied = copy_to_out(staged, args.out); !copied) {
        return failure(SetupExitCode::LocalFiles,
                       fmt::format("Could not write {}: {}", platform::path_to_utf8(args.out),
                                   copied.error().text));
    }
    auto copy = read_back(args.out, *pending);
    if (!copy) {
        return std::unexpected(std::move(copy.error()));
    }
    return ReadyLauncher{std::move(entry->version), copy->length, std::move(copy->sha256)};
}

}  // namespace

std::expected<OutCopy, SetupFailure> read_back(const fs::path& out, const PendingUpdate& pending) {
    const auto length = platform::file_length(out);
    if (!length) {
        return failure(SetupExitCode::DownloadCheck,
                       fmt::format("Could not read the launcher back: {}", length.error().text));
    }
    if (*length != pending.size) {
        return failure(
            SetupExitCode::DownloadCheck,
            fmt::format("The downloaded launcher has the wrong size ({} bytes, expected {}).",
                        *length, pending.size));
    }
    auto digest = sha256_file(out);
    if (!digest) {
        return failure(SetupExitCode::DownloadCheck,
                       fmt::format("Could not read the launcher back: {}", digest.error().text));
    }
    if (*digest != pending.sha256) {
        return failure(SetupExitCode::DownloadCheck,
                       "The downloaded launcher does not match the published checksum.");
    }
    return OutCopy{*length, std::move(*digest)};
}

SetupExitCode run_setup(std::span<const std::string> arguments) {
    const auto args = parse_args(arguments);
    if (!args) {
        print_error_line(args.error());
        return SetupExitCode::Usage;
    }

    WorkFolder work;
    const auto ready = install_launcher(*args, work);
    if (!ready) {
        return report_failure(ready.error().code, ready.error().message, std::move(work),
                              args->info);
    }

    say(fmt::format("Launcher {} is ready ({} bytes, SHA-256 {}).", ready->version, ready->length,
                    ready->sha256));
    // The work folder goes after the success line and before the result file is written.
    work.remove();

    if (args->info) {
        const auto written = write_info(*args->info, fmt::format("ok\n{}\n{}\n{}\n", ready->version,
                                                                 ready->sha256, ready->length));
        if (!written) {
            print_error_line(written.error().text);
            return SetupExitCode::LocalFiles;
        }
    }
    return SetupExitCode::Success;
}

SetupExitCode run_program(int argc, char** argv) {
    platform::prepare_standard_streams();
    const auto arguments = platform::program_arguments(argc, argv);
    if (!arguments) {
        // An argument that the platform cannot give as text is a command-line error.
        print_error_line(arguments.error());
        return SetupExitCode::Usage;
    }
    return run_setup(*arguments);
}

}  // namespace vorbek::setup
