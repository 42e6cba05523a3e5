/*
 * Builds the photo listing of one folder. scan_folder lists regular files, keeps the names whose
 * lower-cased extension is accepted, and groups them by case-folded stem. Within a stem that has a
 * raw file, raws and JPEGs join into one photo; every other file stays a photo of its own. Photos
 * are sorted by first file name and numbered in that order, and primary_file picks which file of a
 * photo to open.
 */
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
    std::string_view name;
    std::string extension;  // lower-cased
};

// A photo with the name of its first file. All files lie in one folder, so path order is the
// byte order of their names: sorting by name spares parsing the paths again and again.
struct NamedGroup {
    std::string_view first_name;
    PhotoGroup group;
};

}  // namespace

std::expected<std::vector<PhotoGroup>, std::string> scan_folder(const fs::path& folder) {
    // Every Candidate name views a string in *names, so *names must outlive by_stem and named.
    auto names = platform::files().list_regular_files(folder);
    if (!names) {
        const std::string error = platform::os_error_text(names.error().code);
        // Only a failure to open names the folder; a later failure returns the system's error text
        // alone.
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
        // name_key puts "IMG_1.CR2" and "img_1.jpg" under one key, so they can join.
        by_stem[name_key(parts.stem)].push_back({name, std::move(extension)});
    }

    std::vector<NamedGroup> named;
    named.reserve(names->size());
    for (auto& [stem, candidates] : by_stem) {
        // Byte order makes the first pushed file the smallest name, which later decides the
        // photo's place.
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
        const bool has_raw = std::any_of(candidates.begin(), candidates.end(),
                                         [](const Candidate& c) { return is_raw_lower(c.extension); });
        NamedGroup raw_group;
        for (const Candidate& c : candidates) {
            // For IMG_1.CR2, IMG_1.JPG and IMG_1.png, this yields one photo [IMG_1.CR2, IMG_1.JPG]
            // and one photo [IMG_1.png]. Without the CR2, each file is a photo of its own.
            if (has_raw && (is_raw_lower(c.extension) || is_jpeg_lower(c.extension))) {
                if (raw_group.group.files.empty()) raw_group.first_name = c.name;
                raw_group.group.files.push_back(folder / c.name);
            } else {
                // The id here is a placeholder, replaced after sorting; 1.5 stands until
                // sort_listing gives the probe's aspect.
                named.push_back(NamedGroup{c.name, PhotoGroup{{folder / c.name}, 0, 1.5f}});
            }
        }
        if (!raw_group.group.files.empty()) named.push_back(std::move(raw_group));
    }

    // Names in one folder are distinct, so no two photos share a first name.
    std::sort(named.begin(), named.end(),
              [](const NamedGroup& a, const NamedGroup& b) { return a.first_name < b.first_name; });
    std::vector<PhotoGroup> groups;
    groups.reserve(named.size());
    for (NamedGroup& photo : named) {
        // The id is the photo's index in the sorted listing.
        photo.group.id = groups.size();
        groups.push_back(std::move(photo.group));
    }
    return groups;
}

// For [a.CR2, a.JPG], prefer_raw gives a.CR2 and otherwise a.JPG. A lone a.png gives a.png. Files
// must be non-empty, which scan_folder's groups always are.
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
