// The command line: --out <path> (required, ending in a file name) and --info <path>.
#include <string>

#include <fmt/format.h>

#include "vorbek/platform.hpp"
#include "vorbek/setup/setup.hpp"
#include "vorbek/text.hpp"

namespace vorbek::setup {

namespace {

// Arguments are text: one that is not valid UTF-8 is refused where the walk reaches it, so
// that no byte outside UTF-8 reaches the console, the result file or a path.
std::optional<std::string> refuse_non_utf8(const std::string& argument) {
    if (is_valid_utf8(argument)) {
        return std::nullopt;
    }
    return fmt::format("argument {} is not valid UTF-8", quoted(argument));
}

}  // namespace

std::expected<SetupArgs, std::string> parse_args(std::span<const std::string> arguments) {
    std::optional<std::string> out;
    std::optional<std::string> info;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (auto refused = refuse_non_utf8(arg)) {
            return std::unexpected(std::move(*refused));
        }
        if (arg == "--out" || arg == "--info") {
            if (i + 1 == arguments.size()) {
                return std::unexpected(fmt::format("{} needs a path", arg));
            }
            const std::string& value = arguments[++i];
            if (auto refused = refuse_non_utf8(value)) {
                return std::unexpected(std::move(*refused));
            }
            (arg == "--out" ? out : info) = value;
        } else if (arg == "--help" || arg == "-h") {
            return std::unexpected(std::string(USAGE));
        } else {
            return std::unexpected("unexpected argument " + quoted(arg));
        }
    }
    if (!out) {
        return std::unexpected(std::string("--out is required"));
    }
    if (!platform::names_a_file(*out)) {
        return std::unexpected(std::string("--out must name a file"));
    }
    SetupArgs args;
    args.out = platform::path_from_utf8(*out);
    if (info) {
        args.info = platform::path_from_utf8(*info);
    }
    return args;
}

}  // namespace vorbek::setup
