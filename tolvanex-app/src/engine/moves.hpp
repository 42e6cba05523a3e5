#pragma once
// Names for one photo's files inside a destination folder, and file moves that never replace.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/messages.hpp"
#include "platform/files.hpp"

namespace tolvanex {

// One free path in `folder` per file, in file order: every file keeps its name, or all get the
// same suffix "_{n}" before their extension (the smallest n that frees every name). A path in
// `claimed` (the names already given to earlier photos of the same batch) counts as taken.
std::expected<std::vector<fs::path>, std::string> destination_names(
    const std::vector<fs::path>& files, const fs::path& folder,
    const std::unordered_set<std::string_view>* claimed = nullptr);

// No regular file has the name any more: it was moved or deleted behind the program's back (another
// window, a file manager), something else took its place (a folder, a link), which is never
// moved as the file, or a folder on its path is no longer a folder (a file, a link loop, through
// which nothing can be reached). A name that cannot be tested for another reason does not count
// as gone; its move then says why.
bool is_gone(const fs::path& file);
// The same for what link_stat said of the file's name.
bool is_gone(const std::expected<platform::FileStat, int>& entry);

// Why a move failed: the errno of the failed step and the system error text.
struct MoveFailure {
    int code = 0;
    std::string text;
};

// Moves one file; an existing file at `to` makes the move fail.
std::optional<MoveFailure> move_file(const fs::path& from, const fs::path& to);

// Whether a move that failed with `code` may succeed once the person has mended something in
// place (a file in the way, permissions, a full or busy disk, a passing fault) and retries. Every
// other failure (a link loop, another file system, a folder on the way that is no longer one, a
// read-only file system, a name too long) comes back on every retry until things are moved.
bool retry_can_help(int code);

}  // namespace tolvanex
