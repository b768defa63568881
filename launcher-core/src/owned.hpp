// Ownership of what C libraries hand out: a unique_ptr that releases a handle with the
// library's own function, and the check that a handle was made at all.
#pragma once

#include <cstdlib>
#include <memory>

namespace vorbek {

// Releases a handle with `release`, the library's function for it.
template <auto release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        release(handle);
    }
};

template <typename T, auto release>
using Owned = std::unique_ptr<T, ReleaseWith<release>>;

// A handle that a library cannot make means exhausted memory or a broken installation.
// Neither is an answer the caller could report, so the process ends.
template <typename T>
T* require(T* handle) {
    if (handle == nullptr) {
        std::abort();
    }
    return handle;
}

}  // namespace vorbek
