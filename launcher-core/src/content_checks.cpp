#include <cstdint>
#include <limits>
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
    rules::FoldedPathSet paths(total_bytes, entries.size());
    std::vector<std::string_view> folded;
    folded.reserve(entries.size());
    for (const ContentFile& entry : entries) {
        folded.push_back(paths.insert(entry.path).first);
    }
    if (paths.size() < entries.size()) {
        return invalid("a path is listed twice");
    }

    std::uint64_t total_size = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ContentFile& entry = entries[i];
        if (auto checked = check_content_file(entry); !checked) {
            return checked;
        }
        if (folded[i] == "version.json") {
            return invalid("version.json is listed");
        }
        // A listed file may not also be a folder of another listed file.
        for (std::size_t slash = folded[i].find('/'); slash != std::string_view::npos;
             slash = folded[i].find('/', slash + 1)) {
            if (paths.contains(folded[i].substr(0, slash))) {
                return invalid(fmt::format("{} is inside a listed file", entry.path));
            }
        }
        total_size = saturating_add(total_size, entry.size);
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
