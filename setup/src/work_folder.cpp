// The owner of the run's work folder.
#include <system_error>

#include "vorbek/setup/setup.hpp"

namespace vorbek::setup {

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::nullopt);
    }
    return *this;
}

void WorkFolder::remove() noexcept {
    if (path_) {
        std::error_code ignored;  // clean-up: a folder that cannot be removed stays
        std::filesystem::remove_all(*path_, ignored);
        path_.reset();
    }
}

}  // namespace vorbek::setup
