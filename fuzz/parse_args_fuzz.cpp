// The command line, from arguments separated by NUL bytes in the input, against a reference
// walk of the option rules (UTF-8 judged by the harnesses' own decoder). The last component rule of
// --out is checked apart: separators at the end, repeated separators and "." components after the
// first never change it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "utf8.hpp"
#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"
#include "vorbek/text.hpp"

namespace {

using vorbek::setup::SetupArgs;

// Walks the arguments left to right and returns the first error met, so an early bad argument
// hides every later one. A repeated --out or --info keeps its last value, because each one
// overwrites the same optional.
std::expected<SetupArgs, std::string> reference_parse(const std::vector<std::string>& args) {
    std::optional<std::string> out;
    std::optional<std::string> info;
    const auto not_text = [](const std::string& arg) {
        return std::unexpected("argument " + vorbek::quoted(arg) + " is not valid UTF-8");
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!vorbek::fuzz::is_valid_utf8(arg)) {
            return not_text(arg);
        }
        if (arg == "--help" || arg == "-h") {
            return std::unexpected(std::string(vorbek::setup::USAGE));
        }
        if (arg != "--out" && arg != "--info") {
            return std::unexpected("unexpected argument " + vorbek::quoted(arg));
        }
        // An option with nothing after it fails here, e.g. {"--out"} gives "--out needs a path".
        if (i + 1 == args.size()) {
            return std::unexpected(arg + " needs a path");
        }
        (arg == "--out" ? out : info) = args[++i];
        if (!vorbek::fuzz::is_valid_utf8(args[i])) {
            return not_text(args[i]);
        }
    }
    // Checked only after every argument is read, so any argument error wins; no arguments at all
    // give this error.
    if (!out) {
        return std::unexpected(std::string("--out is required"));
    }
    // Only --out must name a file; --info is kept as given.
    if (!vorbek::platform::names_a_file(*out)) {
        return std::unexpected(std::string("--out must name a file"));
    }
    SetupArgs result;
    result.out = *out;
    if (info) {
        result.info = *info;
    }
    return result;
}

// Each '/' becomes "//", e.g. "a/b/" gives "a//b//", which must not change whether the path names
// a file.
std::string doubled_separators(std::string_view path) {
    std::string out;
    for (const char c : path) {
        out += c;
        if (c == '/') {
            out += '/';
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vorbek::fuzz::as_text(data, size);
    std::vector<std::string> args;
    if (!input.empty()) {
        // Splits at every NUL: "a\0\0b" gives {"a", "", "b"} and a final NUL adds an empty last
        // argument. Any non-empty input gives at least one argument.
        for (std::size_t start = 0;;) {
            const std::size_t end = input.find('\0', start);
            // When no NUL is left, end is npos and substr clamps the length to the rest of the
            // input.
            args.emplace_back(input.substr(start, end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // Both the value and the exact error text must match.
    FUZZ_CHECK(vorbek::setup::parse_args(args) == reference_parse(args));

    // Every argument is tried as a path, not only values after --out, so the fuzzer reaches the
    // path rule directly.
    for (const std::string& path : args) {
        const bool names = vorbek::platform::names_a_file(path);
        FUZZ_CHECK(vorbek::platform::names_a_file(path + "/") == names);
        FUZZ_CHECK(vorbek::platform::names_a_file(path + "/.") == names);
        FUZZ_CHECK(vorbek::platform::names_a_file(doubled_separators(path)) == names);
    }
    return 0;
}
