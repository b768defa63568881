// Runs a fuzz harness over the files given on the command line (folders are walked, in
// name order), the way the fuzzer runs it over one input. A failed check of the harness, or
// a sanitizer finding, ends the program abnormally.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "vorbek/platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using vorbek::platform::path_to_utf8;
    // The arguments as UTF-8 on every platform (argv is in the ANSI code page on Windows).
    const auto arguments = vorbek::platform::program_arguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "replay: %s\n", arguments.error().c_str());
        return 2;
    }
    std::vector<fs::path> files;
    for (const std::string& text : *arguments) {
        const fs::path arg = vorbek::platform::path_from_utf8(text);
        if (fs::is_directory(arg)) {
            for (const auto& item : fs::recursive_directory_iterator(arg)) {
                if (item.is_regular_file() && item.path().filename().native()[0] != '.') {
                    files.push_back(item.path());
                }
            }
        } else if (fs::is_regular_file(arg)) {
            files.push_back(arg);
        } else {
            std::fprintf(stderr, "replay: no file or folder %s\n", text.c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fputs("replay: no inputs\n", stderr);
        return 2;
    }
    for (const auto& file : files) {
        std::fprintf(stderr, "replay: %s\n", path_to_utf8(file).c_str());
        const std::string bytes = vorbek::test::read_file(file);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu inputs, no failure\n", files.size());
    return 0;
}
