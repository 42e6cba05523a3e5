#include "engine/moves.hpp"

#include <cstdint>
#include <limits>

#include "common/paths.hpp"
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

// A name counts as taken only when its metadata can be read (links followed).
bool is_free(const fs::path& candidate) { return !platform::files().stat(candidate).has_value(); }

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

std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
    const auto moved = platform::files().move_no_replace(from, to);
    if (!moved) return platform::os_error_text(moved.error());
    return std::nullopt;
}

}  // namespace tolvanex
