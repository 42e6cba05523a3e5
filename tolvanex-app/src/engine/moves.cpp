#include "engine/moves.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "common/path_text.hpp"
#include "common/paths.hpp"
#include "common/text_format.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// The candidate name of one file for suffix `n` (0: its own name).
std::string candidate_name(std::string_view name, std::uint32_t n) {
    if (n == 0) return std::string(name);
    const NameParts parts = split_name(name);
    std::string result(parts.stem);
    result += '_';
    result += std::to_string(n);
    if (parts.has_extension) {
        result += '.';
        result += parts.extension;
    }
    return result;
}

// Links are not followed: a dangling link or a link loop holds its name as firmly as a file, and
// a move onto it would fail on every retry. A name that cannot be tested counts as free; the move
// then reports why.
bool is_free(const fs::path& candidate) {
    const auto taken = platform::files().name_taken(candidate);
    return !taken || !*taken;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> destination_names(const std::vector<fs::path>& files,
                                                                    const fs::path& folder) {
    std::vector<std::string_view> names;
    names.reserve(files.size());
    for (const fs::path& file : files) {
        const std::string_view name = last_name(file.native());
        if (name.empty()) return std::unexpected("Invalid file name");
        names.push_back(name);
    }
    // The last value is tried too; the counter never wraps back to 0.
    constexpr std::uint32_t last_suffix = std::numeric_limits<std::uint32_t>::max() - 1;
    for (std::uint32_t n = 0;; ++n) {
        std::vector<fs::path> candidates;
        candidates.reserve(names.size());
        bool all_free = true;
        for (const std::string_view name : names) {
            candidates.push_back(folder / candidate_name(name, n));
            if (!is_free(candidates.back())) {
                all_free = false;
                break;
            }
        }
        if (all_free) return candidates;
        if (n == last_suffix) return std::unexpected("No available destination name");
    }
}

bool is_gone(const fs::path& file) {
    const auto entry = platform::files().link_stat(file);
    if (entry) return !entry->is_regular;
    return entry.error() == ENOENT;
}

std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
    const auto moved = platform::files().move_no_replace(from, to);
    if (moved) return std::nullopt;
    std::string error = platform::os_error_text(moved.error().code);
    // Nothing records that link, so Undo cannot clear it: the user has to.
    if (moved.error().leftover_link_code != 0) {
        error += format_text(". A second link to the file remains at {}: {}", path_text(to),
                             platform::os_error_text(moved.error().leftover_link_code));
    }
    return error;
}

}  // namespace tolvanex
