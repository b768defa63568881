// Variables set for the lifetime of an object.
#include "environment.hpp"

#include <utility>

#include "vorbek/platform.hpp"

namespace vorbek::test {

// Members start in declaration order, so name_ already holds the moved name when old_ reads the
// current value, which happens before anything is changed.
ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(environment_value(name_)) {
    if (value) {
        set_environment(name_, *value);
    } else {
        unset_environment(name_);
    }
}

// A variable that was unset before is unset again rather than left with an empty value.
ScopedVariable::~ScopedVariable() {
    if (old_) {
        set_environment(name_, *old_);
    } else {
        unset_environment(name_);
    }
}

// The path goes in as UTF-8, the form set_environment takes.
TempFolderOverride::TempFolderOverride(const std::filesystem::path& folder, const char* name)
    : ScopedVariable(name, platform::path_to_utf8(folder)) {}

}  // namespace vorbek::test
