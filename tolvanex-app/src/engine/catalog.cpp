#include "engine/catalog.hpp"

#include <algorithm>
#include <map>

#include "common/file_extensions.hpp"
#include "common/path_text.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/text_format.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

struct Candidate {
    fs::path path;
    std::string extension;  // lower-cased
};

}  // namespace

std::expected<std::vector<PhotoGroup>, std::string> scan_folder(const fs::path& folder) {
    auto names = platform::files().list_regular_files(folder);
    if (!names) {
        const std::string error = platform::os_error_text(names.error().code);
        if (names.error().stage == platform::ListError::Stage::opening) {
            return std::unexpected(format_text("Cannot open {}: {}", path_text(folder), error));
        }
        return std::unexpected(error);
    }

    std::map<std::string, std::vector<Candidate>> by_stem;
    for (const std::string& name : *names) {
        const NameParts parts = split_name(name);
        if (!parts.has_extension) continue;
        std::string extension = lower_case(parts.extension);
        if (!is_accepted_lower(extension)) continue;
        by_stem[name_key(parts.stem)].push_back({folder / name, std::move(extension)});
    }

    std::vector<PhotoGroup> groups;
    for (auto& [stem, candidates] : by_stem) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return compare_paths(a.path, b.path) < 0; });
        const bool has_raw = std::any_of(candidates.begin(), candidates.end(),
                                         [](const Candidate& c) { return is_raw_lower(c.extension); });
        PhotoGroup raw_group;
        for (Candidate& c : candidates) {
            if (has_raw && (is_raw_lower(c.extension) || is_jpeg_lower(c.extension))) {
                raw_group.files.push_back(std::move(c.path));
            } else {
                groups.push_back(PhotoGroup{{std::move(c.path)}, 0, 1.5f});
            }
        }
        if (!raw_group.files.empty()) groups.push_back(std::move(raw_group));
    }

    std::stable_sort(groups.begin(), groups.end(), [](const PhotoGroup& a, const PhotoGroup& b) {
        return compare_paths(a.files.front(), b.files.front()) < 0;
    });
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i].id = i;
        groups[i].aspect = 1.5f;
    }
    return groups;
}

const fs::path& primary_file(const PhotoGroup& group, bool prefer_raw) {
    if (prefer_raw) {
        for (const fs::path& file : group.files) {
            if (is_raw_extension(file)) return file;
        }
    }
    for (const fs::path& file : group.files) {
        if (is_jpeg_extension(file)) return file;
    }
    return group.files.front();
}

}  // namespace tolvanex
