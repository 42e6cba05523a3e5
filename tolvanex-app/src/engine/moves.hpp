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

// Moves one file; an existing file at `to` makes the move fail. Gives the system error text.
std::optional<std::string> move_file(const fs::path& from, const fs::path& to);

}  // namespace tolvanex
