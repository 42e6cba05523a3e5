/*
 * Classifies extensions against two fixed lists. The path-taking functions take the last name of
 * the path with last_name, cut its extension with split_name, lower-case it, and pass it to the
 * *_lower checks. Those checks search the arrays linearly.
 */
#include "common/file_extensions.hpp"

#include <algorithm>
#include <array>

#include "common/paths.hpp"
#include "common/text.hpp"

namespace tolvanex {

namespace {

constexpr std::array<std::string_view, 18> raw_extensions = {
    "raw", "nef", "nrw", "cr2", "cr3", "arw", "sr2", "srf", "dng",
    "orf", "rw2", "raf", "pef", "srw", "3fr", "iiq", "rwl", "x3f"};

// "jpg" and "jpeg" are listed here too, so is_accepted_lower accepts them through this list while
// is_jpeg_lower checks them on its own.
constexpr std::array<std::string_view, 11> other_accepted_extensions = {
    "jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "avif"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool is_raw_lower(std::string_view extension) { return contains(raw_extensions, extension); }
bool is_jpeg_lower(std::string_view extension) { return extension == "jpg" || extension == "jpeg"; }
bool is_accepted_lower(std::string_view extension) {
    return is_raw_lower(extension) || contains(other_accepted_extensions, extension);
}

std::string lower_extension(const std::filesystem::path& path) {
    const NameParts parts = split_name(last_name(path.native()));
    // "x", ".bashrc" and "x." all give "": the first two have no extension, and the last has an
    // empty one.
    return parts.has_extension ? lower_case(parts.extension) : std::string();
}

bool is_raw_extension(const std::filesystem::path& path) {
    const NameParts parts = split_name(last_name(path.native()));
    // Every raw extension has three characters: skip the lower-casing for any other length.
    return parts.has_extension && parts.extension.size() == 3 && is_raw_lower(lower_case(parts.extension));
}

// No length shortcut here: "JPEG" is lower-cased to "jpeg" and matches.
bool is_jpeg_extension(const std::filesystem::path& path) { return is_jpeg_lower(lower_extension(path)); }

}  // namespace tolvanex
