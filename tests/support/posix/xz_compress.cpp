// XZ content for download fixtures, made by the xz command.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "content_fixture.hpp"

namespace vorbek::test {

// The options go into the shell command unquoted, so several flags can be passed, while both paths
// are single-quoted. A failing xz is recorded by EXPECT_EQ but not stopped, and the work files are
// removed, so later calls in the same folder reuse their names.
std::string xz_compress(const TempDir& dir, std::string_view content, std::string_view options) {
    const std::filesystem::path in = dir / "xz-input";
    const std::filesystem::path out = dir / "xz-output";
    write_file(in, content);
    const std::string command = fmt::format("xz --format=xz --compress --stdout {} '{}' > '{}'",
                                            options, in.string(), out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string packed = read_file(out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return packed;
}

}  // namespace vorbek::test
