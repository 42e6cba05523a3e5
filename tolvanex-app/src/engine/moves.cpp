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

// The end of the longest part of `stem` of at most `bytes` bytes that ends before a character.
std::size_t boundary_within(std::string_view stem, std::size_t bytes) {
    if (bytes >= stem.size()) return stem.size();
    while (bytes > 0 && utf8_continuation(stem[bytes])) --bytes;
    return bytes;
}

// The key by which the catalogue pairs a numbered name: its stem, `bytes` of the file's stem and
// the suffix, without regard to case.
std::string numbered_key(std::string_view stem, std::size_t bytes, std::string_view suffix) {
    std::string numbered(stem.substr(0, bytes));
    numbered += suffix;
    return name_key(numbered);
}

// The number of bytes of each file's stem kept in the names with `suffix`: all of it when every
// numbered name fits. Else each stem is cut before a character, as little as lets every name fit
// while all numbered stems still give one key, so that the raw file and its JPEG stay one photo.
// Stems that pair only lower-cased can differ in bytes (a KELVIN SIGN and a "k"), so the cuts
// differ too. Each shorter cut of the first stem is tried until the others have one of the same
// key; a key's length grows with its stem, so each other stem's cut only goes down (in a name that
// is not valid UTF-8 that may cut more than needed, never cuts that do not pair).
std::vector<std::size_t> stem_cuts(const std::vector<NameParts>& parts, std::string_view suffix) {
    std::vector<std::size_t> uncut;
    std::vector<std::size_t> cuts;  // at first the longest that fit
    uncut.reserve(parts.size());
    cuts.reserve(parts.size());
    for (const NameParts& part : parts) {
        const std::size_t rest = suffix.size() + (part.has_extension ? 1 + part.extension.size() : 0);
        uncut.push_back(part.stem.size());
        cuts.push_back(boundary_within(part.stem, rest < name_limit ? name_limit - rest : 0));
    }
    if (cuts == uncut) return uncut;

    std::vector<std::string> keys(parts.size());
    for (std::size_t i = 1; i < parts.size(); ++i) keys[i] = numbered_key(parts[i].stem, cuts[i], suffix);
    const std::string_view first_stem = parts.front().stem;
    for (std::size_t& first = cuts.front(); first > 0; first = boundary_within(first_stem, first - 1)) {
        const std::string key = numbered_key(first_stem, first, suffix);
        bool agree = true;
        for (std::size_t i = 1; i < parts.size() && agree; ++i) {
            while (cuts[i] > 0 && keys[i].size() > key.size()) {
                cuts[i] = boundary_within(parts[i].stem, cuts[i] - 1);
                keys[i] = numbered_key(parts[i].stem, cuts[i], suffix);
            }
            agree = keys[i] == key;
        }
        if (agree) return cuts;
    }
    // No cut leaves stems that pair: the names are kept, and their moves say why they fail.
    return uncut;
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
bool is_free(const fs::path& candidate, const std::unordered_set<std::string_view>* claimed) {
    if (claimed && claimed->contains(candidate.native())) return false;
    const auto taken = platform::files().name_taken(candidate);
    return !taken || !*taken;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> destination_names(
    const std::vector<fs::path>& files, const fs::path& folder, const std::unordered_set<std::string_view>* claimed) {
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
        const std::vector<std::size_t> stem_bytes = stem_cuts(parts, suffix);
        std::vector<fs::path> candidates;
        candidates.reserve(names.size());
        bool all_free = true;
        for (std::size_t i = 0; i < names.size(); ++i) {
            candidates.push_back(folder / candidate_name(names[i], parts[i], suffix, stem_bytes[i]));
            if (!is_free(candidates.back(), claimed)) {
                all_free = false;
                break;
            }
        }
        if (all_free) return candidates;
        if (n == last_suffix) return std::unexpected("No available destination name");
    }
}

bool is_gone(const fs::path& file) { return is_gone(platform::files().link_stat(file)); }

bool is_gone(const std::expected<platform::FileStat, int>& entry) {
    if (entry) return !entry->is_regular;
    return entry.error() == ENOENT || entry.error() == ENOTDIR || entry.error() == ELOOP;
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

bool retry_can_help(int code) {
    switch (code) {
    case EEXIST:     // a file in the way
    case ENOTEMPTY:  // a folder in the way
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
    case EIO:
    case EINTR:
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

}  // namespace tolvanex
