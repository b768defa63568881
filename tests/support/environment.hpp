// Environment variables for tests, set the way the platform layer reads them: setenv on
// POSIX; on Windows the process's UTF-16 environment (GetEnvironmentVariableW), into which
// the UTF-8 value is converted. A value that is not Unicode text is written on Windows as
// environment_variable gives it back: an unpaired surrogate in its 3-byte form stands for
// the surrogate itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorbek::test {

void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);
// The current value, or nothing when the variable is not set.
std::optional<std::string> environment_value(const std::string& name);

// Sets (or, with nothing, unsets) a variable for the lifetime of the object, then puts back
// what was there.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The first variable that names the system's temporary folder: TMPDIR on POSIX, TMP on
// Windows (read by GetTempPathW).
extern const char* const TEMP_FOLDER_VARIABLE;

// The system's temporary folder is `folder` for the lifetime of the object: set in the
// variable `name`, by default the first that names it.
class TempFolderOverride : public ScopedVariable {
  public:
    explicit TempFolderOverride(const std::filesystem::path& folder,
                                const char* name = TEMP_FOLDER_VARIABLE);
};

// A value that is not Unicode text in the environment: bytes that are not UTF-8 on POSIX;
// an unpaired surrogate on Windows, whose environment holds UTF-16.
extern const std::string NOT_UNICODE;

}  // namespace vorbek::test
