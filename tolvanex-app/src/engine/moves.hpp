#pragma once
// Names for one photo's files inside a destination folder, and file moves that never replace.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/messages.hpp"

namespace tolvanex {

// One free path in `folder` per file, in file order: every file keeps its name, or all get the
// same suffix "_{n}" before their extension (the smallest n that frees every name).
std::expected<std::vector<fs::path>, std::string> destination_names(const std::vector<fs::path>& files,
                                                                    const fs::path& folder);

// No regular file has the name any more: it was moved or deleted behind the program's back (another
// window, a file manager), something else took its place (a folder, a link), which is never
// moved as the file, or a folder on its path is no longer a folder. A name that cannot be tested
// for another reason does not count as gone; its move then says why.
bool is_gone(const fs::path& file);

// Why a move failed: the errno of the failed step and the system error text.
struct MoveFailure {
    int code = 0;
    std::string text;
};

// Moves one file; an existing file at `to` makes the move fail.
std::optional<MoveFailure> move_file(const fs::path& from, const fs::path& to);

}  // namespace tolvanex
