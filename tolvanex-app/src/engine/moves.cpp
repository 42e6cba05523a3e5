#include "engine/moves.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "common/path_text.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/text_format.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// The longest final name the file systems take, in bytes.
constexpr std::size_t name_limit = 255;

// The number of bytes of each stem kept in the names with `suffix`: as many as let every file's
// numbered name fit, cut back to a character boundary of the first stem. One cut for all files,
// so that a raw file and its JPEG keep one stem. Names that fit as they are keep their stems.
std::size_t stem_room(const std::vector<NameParts>& parts, std::string_view suffix) {
    std::size_t room = name_limit;
    for (const NameParts& part : parts) {
        const std::size_t rest = suffix.size() + (part.has_extension ? 1 + part.extension.size() : 0);
        room = std::min(room, rest < name_limit ? name_limit - rest : 0);
    }
    if (parts.empty()) return room;
    const std::string_view stem = parts.front().stem;
    if (room >= stem.size()) return room;
    while (room > 0 && utf8_continuation(stem[room])) --room;
    // Nothing of the stem would be left: the name is kept, and its move says why it fails.
    return room == 0 ? name_limit : room;
}

// The candidate name of one file for suffix `n` (0: its own name).
std::string candidate_name(std::string_view name, const NameParts& parts, std::string_view suffix,
                           std::size_t stem_bytes) {
    if (suffix.empty()) return std::string(name);
    std::string result(parts.stem.substr(0, stem_bytes));
    result += suffix;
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
    std::vector<NameParts> parts;
    names.reserve(files.size());
    parts.reserve(files.size());
    for (const fs::path& file : files) {
        const std::string_view name = last_name(file.native());
        if (name.empty()) return std::unexpected("Invalid file name");
        names.push_back(name);
        parts.push_back(split_name(name));
    }
    // The last value is tried too; the counter never wraps back to 0.
    constexpr std::uint32_t last_suffix = std::numeric_limits<std::uint32_t>::max() - 1;
    for (std::uint32_t n = 0;; ++n) {
        std::string suffix;
        if (n != 0) suffix.append(1, '_').append(std::to_string(n));
        const std::size_t stem_bytes = stem_room(parts, suffix);
        std::vector<fs::path> candidates;
        candidates.reserve(names.size());
        bool all_free = true;
        for (std::size_t i = 0; i < names.size(); ++i) {
            candidates.push_back(folder / candidate_name(names[i], parts[i], suffix, stem_bytes));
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
    return entry.error() == ENOENT || entry.error() == ENOTDIR;
}

std::optional<MoveFailure> move_file(const fs::path& from, const fs::path& to) {
    const auto moved = platform::files().move_no_replace(from, to);
    if (moved) return std::nullopt;
    MoveFailure failure{moved.error().code, platform::os_error_text(moved.error().code)};
    // Nothing records that link, so Undo cannot clear it: the user has to.
    if (moved.error().leftover_link_code != 0) {
        failure.text += format_text(". A second link to the file remains at {}: {}", path_text(to),
                                    platform::os_error_text(moved.error().leftover_link_code));
    }
    return failure;
}

}  // namespace tolvanex
