// The system error codes that tests expect, named by what happened: errno values on POSIX,
// Windows error codes on Windows, each as that platform really reports the case. Expected
// texts are made from them with platform::os_error_text in the test process, so they hold
// whatever words the system uses.
#pragma once

#ifndef _WIN32
#include <cerrno>
#endif

namespace vorbek::test::os_error {

#ifdef _WIN32
// Opening a file that is not there, in a folder that is.
inline constexpr int FILE_NOT_FOUND = 2;  // ERROR_FILE_NOT_FOUND
// Opening or creating a file in a folder that is not there, or the empty path.
inline constexpr int PATH_NOT_FOUND = 3;  // ERROR_PATH_NOT_FOUND
// Opening a folder as a file (for reading or writing), or replacing a folder by a file.
inline constexpr int IS_A_FOLDER = 5;  // ERROR_ACCESS_DENIED
// Making a folder where a file is, or a folder inside it: the file's own name already
// exists.
inline constexpr int NOT_A_FOLDER = 183;  // ERROR_ALREADY_EXISTS
// Whether a folder opens like a file, so that its first read is what fails.
inline constexpr bool FOLDER_OPENS_FOR_READING = false;
#else
inline constexpr int FILE_NOT_FOUND = ENOENT;
inline constexpr int PATH_NOT_FOUND = ENOENT;
inline constexpr int IS_A_FOLDER = EISDIR;
inline constexpr int NOT_A_FOLDER = ENOTDIR;
inline constexpr bool FOLDER_OPENS_FOR_READING = true;
#endif

}  // namespace vorbek::test::os_error
