// Environment variables for tests on POSIX.
#include "environment.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vorbek::test {

// The variable that the POSIX platform layer reads for the temporary folder.
const char* const TEMP_FOLDER_VARIABLE = "TMPDIR";
// A single byte that can never occur in UTF-8.
const std::string NOT_UNICODE = "\xff";

// The third argument replaces an existing value; a failure throws with the variable's name.
void set_environment(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw std::runtime_error("cannot set " + name);
    }
}

// Unsetting a variable that is not set is not an error.
void unset_environment(const std::string& name) {
    ::unsetenv(name.c_str());
}

// Only a missing variable gives nothing; a variable set to empty gives an empty string.
std::optional<std::string> environment_value(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return value;
    }
    return std::nullopt;
}

}  // namespace vorbek::test
