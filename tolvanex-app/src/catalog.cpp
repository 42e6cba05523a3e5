/*
 * Finds the photos in a folder and groups them. Accepted files are gathered by case-insensitive
 * stem. When a stem has a raw file, its raw and JPEG files form one group, and every other file
 * stands alone. Groups are ordered by their first file and numbered in that order, and
 * primary_file picks the file that stands for a group.
 */
#include "catalog.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "text.hpp"
#include "text_format.hpp"

namespace tolvanex {

namespace {

constexpr std::array<std::string_view, 18> raw_extensions = {
    "raw", "nef", "nrw", "cr2", "cr3", "arw", "sr2", "srf", "dng",
    "orf", "rw2", "raf", "pef", "srw", "3fr", "iiq", "rwl", "x3f"};

constexpr std::array<std::string_view, 11> other_accepted_extensions = {
    "jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "avif"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_raw_lower(std::string_view ext) { return contains(raw_extensions, ext); }
bool is_jpeg_lower(std::string_view ext) { return ext == "jpg" || ext == "jpeg"; }

struct Candidate {
    fs::path path;
    std::string extension;  // lower-cased
};

}  // namespace

std::string lower_extension(const fs::path& path) {
    const NameParts parts = split_name(last_name(path.native()));
    return parts.has_extension ? lower_case(parts.extension) : std::string();
}

bool is_raw_extension(const fs::path& path) {
    const NameParts parts = split_name(last_name(path.native()));
    // Every raw extension has three characters: skip the lower-casing for any other length.
    return parts.has_extension && parts.extension.size() == 3 && is_raw_lower(lower_case(parts.extension));
}

bool is_jpeg_extension(const fs::path& path) { return is_jpeg_lower(lower_extension(path)); }

std::expected<std::vector<PhotoGroup>, std::string> scan_folder(const fs::path& folder) {
    auto names = platform::files().list_regular_files(folder);
    if (!names) {
        const std::string error = platform::os_error_text(names.error().code);
        // A failure to open the folder names the folder in the message. A failure while reading
        // the listing gives only the system's text.
        if (names.error().stage == platform::ListError::Stage::opening) {
            return std::unexpected(format_text("Cannot open {}: {}", folder.string(), error));
        }
        return std::unexpected(error);
    }

    std::map<std::string, std::vector<Candidate>> by_stem;
    for (const std::string& name : *names) {
        const NameParts parts = split_name(name);
        if (!parts.has_extension) continue;
        std::string extension = lower_case(parts.extension);
        if (!is_raw_lower(extension) && !contains(other_accepted_extensions, extension)) continue;
        // Stems are lower-cased, so IMG_1.CR2 and img_1.jpg fall under one stem. The map also
        // keeps the stems sorted.
        by_stem[lower_case(parts.stem)].push_back({folder / name, std::move(extension)});
    }

    std::vector<PhotoGroup> groups;
    for (auto& [stem, candidates] : by_stem) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return compare_paths(a.path, b.path) < 0; });
        const bool has_raw = std::any_of(candidates.begin(), candidates.end(),
                                         [](const Candidate& c) { return is_raw_lower(c.extension); });
        PhotoGroup raw_group;
        for (Candidate& c : candidates) {
            // With a raw file present, the raw and JPEG files share one group: a.nef, a.jpg and
            // a.png give one group with the first two and another with a.png alone. Without a raw
            // file, even a JPEG stands alone.
            if (has_raw && (is_raw_lower(c.extension) || is_jpeg_lower(c.extension))) {
                raw_group.files.push_back(std::move(c.path));
            } else {
                groups.push_back(PhotoGroup{{std::move(c.path)}, 0, 1.5f});
            }
        }
        // The raw group's id and aspect are set, along with every other group's, after sorting.
        if (!raw_group.files.empty()) groups.push_back(std::move(raw_group));
    }

    std::stable_sort(groups.begin(), groups.end(), [](const PhotoGroup& a, const PhotoGroup& b) {
        return compare_paths(a.files.front(), b.files.front()) < 0;
    });
    // Ids are the positions after sorting, and every aspect starts at 1.5.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i].id = i;
        groups[i].aspect = 1.5f;
    }
    return groups;
}

// With `prefer_raw`, this returns the first raw file in the group's order. Otherwise, or when
// there is no raw file, it returns the first JPEG, and failing that the first file. The group must
// hold at least one file, and the result refers into it.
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
