// consumer <manifest.json> <manifest.json.sig> <work folder>
//
// Loads a signed manifest with the installed library and starts the download of its
// launcher with the cancel flag already set, so that the download engine runs up to its
// first request and stops without one. Prints what each step gave.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "vorbek/download.hpp"
#include "vorbek/manifest.hpp"

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: consumer <manifest.json> <manifest.json.sig> <work folder>\n", stderr);
        return 2;
    }
    const auto manifest = vorbek::load_manifest(read_file(argv[1]), read_file(argv[2]));
    if (!manifest) {
        fmt::print("manifest: {}\n", manifest.error());
        return 1;
    }
    if (!manifest->launcher) {
        fmt::print("manifest: no launcher\n");
        return 1;
    }
    const vorbek::LauncherRelease& launcher = *manifest->launcher;
    fmt::print("launcher {} ({} bytes)\n", launcher.version, launcher.content_file.size);

    const vorbek::CancelFlag cancel{1};
    const auto pending = vorbek::download_launcher("http://127.0.0.1:9/dl", argv[3], launcher,
                                                   cancel, [](const vorbek::DownloadProgress&) {});
    if (pending) {
        fmt::print("download: finished\n");
        return 1;
    }
    fmt::print("download: {}\n", pending.error());
    return 0;
}
