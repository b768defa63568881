// The content checks: one content file, a list of them that forms one build, and the launcher
// entry.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "rules.hpp"
#include "vorbek/manifest.hpp"
#include "vorbek/text.hpp"

namespace vorbek {
namespace {

using rules::invalid;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Four dot-separated parts of 1 to 5 ASCII digits each.
bool is_launcher_version(std::string_view version) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot - start);
        if (part.empty() || part.size() > 5 ||
            part.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        start = dot + 1;
    }
}

}  // namespace

std::expected<void, ManifestError> check_content_file(const ContentFile& entry) {
    if (!is_safe_path(entry.path)) {
        return invalid("path " + quoted(entry.path));
    }
    if (!is_sha256_hex(entry.sha256)) {
        return invalid(fmt::format("{}: sha256 is not 64 lowercase hex digits", entry.path));
    }
    if (entry.xz.has_value() && *entry.xz == 0) {
        return invalid(fmt::format("{}: compressed size is zero", entry.path));
    }
    return {};
}

std::expected<void, ManifestError> check_content_list(const std::vector<ContentFile>& entries) {
    if (entries.size() > MAX_LIST_ENTRIES) {
        return invalid("too many files");
    }
    if (entries.empty()) {
        return {};
    }

    std::size_t total_bytes = 0;
    for (const ContentFile& entry : entries) {
        total_bytes += entry.path.size();
    }
    // One pass over the entries collects the folded paths, judges every entry on its own
    // until one fails, and adds up the sizes. The messages still come in the order of the
    // rules: a path listed twice first, then the first entry in list order that breaks a
    // rule of its own or lies inside a listed file, then the total.
    rules::FoldedPathSet paths(total_bytes, entries.size());
    std::size_t first_failed = entries.size();
    std::expected<void, ManifestError> failure;
    std::uint64_t total_size = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ContentFile& entry = entries[i];
        const std::string_view folded = paths.insert(entry.path).first;
        if (first_failed == entries.size()) {
            failure = check_content_file(entry);
            if (failure && folded == "version.json") {
                failure = invalid("version.json is listed");
            }
            if (!failure) {
                first_failed = i;
            }
        }
        total_size = saturating_add(total_size, entry.size);
    }
    if (paths.size() < entries.size()) {
        return invalid("a path is listed twice");
    }

    // With no path twice, the set's members are the entries' folded paths in list order.
    // A listed file may not also be a folder of another listed file; that can still be
    // the first failure only for the entries before first_failed.
    const std::span<const std::string_view> folded = paths.members();
    for (std::size_t i = 0; i < first_failed; ++i) {
        if (paths.contains_folder_of(folded[i])) {
            return invalid(fmt::format("{} is inside a listed file", entries[i].path));
        }
    }
    if (!failure) {
        return failure;
    }
    if (total_size > MAX_BUILD_BYTES) {
        return invalid("the build is too large");
    }
    return {};
}

std::expected<void, ManifestError> check_launcher_release(const LauncherRelease& release) {
    if (!is_launcher_version(release.version)) {
        return invalid("launcher version " + quoted(release.version));
    }
    const ContentFile& file = release.content_file;
    if (file.path.find('/') != std::string::npos) {
        return invalid("launcher path " + quoted(file.path));
    }
    return check_content_file(file);
}

}  // namespace vorbek
