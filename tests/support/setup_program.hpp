// The vorbek-setup program that the program-level tests run, and what differs between its
// two targets: the host build's program, or the Windows build's vorbek-setup.exe under Wine,
// run from a host build configured with VORBEK_TEST_WINDOWS_BUILD (which defines
// VORBEK_TARGET_WINDOWS for these tests).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace vorbek::test {

#ifdef VORBEK_TARGET_WINDOWS
inline constexpr bool TARGET_IS_WINDOWS = true;
#else
inline constexpr bool TARGET_IS_WINDOWS = false;
#endif

// A program of the build under test, by the path that the configuration gives.
inline Program target_program(const char* path) {
    return TARGET_IS_WINDOWS ? Program::windows(path) : Program(path);
}

// An absolute host path in the form that the program under test is given paths.
inline std::string target_path(const std::filesystem::path& path) {
    return TARGET_IS_WINDOWS ? windows_path(path) : path.string();
}

// A system error as the program reports it: the system's message, then " (os error N)".
// The POSIX program's message and errno are pinned. For the Windows program only the Windows
// error code is: under Wine the message is Wine's own wording.
struct OsError {
    std::string_view posix_words;
    int posix_code;
    int windows_code;
};

// Whether `text` is `before`, the report of `error`, then `after`.
inline ::testing::AssertionResult is_os_error_text(std::string_view text, std::string_view before,
                                                   const OsError& error,
                                                   std::string_view after = "") {
    const std::string code =
        " (os error " + std::to_string(TARGET_IS_WINDOWS ? error.windows_code : error.posix_code) +
        ")";
    if (!TARGET_IS_WINDOWS) {
        const std::string expected =
            std::string(before) + std::string(error.posix_words) + code + std::string(after);
        if (text == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the text is\n  \"" << text << "\"\nnot\n  \"" << expected << "\"";
    }
    const std::string end = code + std::string(after);
    if (text.size() > before.size() + end.size() && text.starts_with(before) &&
        text.ends_with(end)) {
        const std::string_view words =
            text.substr(before.size(), text.size() - before.size() - end.size());
        if (words.find_first_of("\r\n") == std::string_view::npos) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the text is\n  \"" << text << "\"\nnot\n  \"" << before
                                         << "<the system's message>" << end << "\"";
}

}  // namespace vorbek::test
