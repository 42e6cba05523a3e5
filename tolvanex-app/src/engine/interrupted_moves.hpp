#pragma once
// At the open of a folder: photos whose files lie in two places. A batch that the end of the
// program cut short (a kill, a crash, a power cut) left a note of its moves, by which its photos
// are brought together again; a stem found in two places without such a note may be the person's
// doing and is only named.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/messages.hpp"

namespace tolvanex {

// Follows the note that a batch left for `folder` (canonical) in `records`: every photo of it
// whose files are both where the batch found them and where it was taking them goes back whole
// to where the batch found it. A note that is damaged, of another folder, or that no longer fits
// the files (one that it names changed since) moves nothing. Gives what was done, if anything.
std::optional<std::string> mend_interrupted_moves(const fs::path& records, const fs::path& folder);

// Names the stems whose raw and JPEG files lie in two of `folder`, its `keep` and its `rejected`,
// taking the folder's own files from its listing `photos`; none when there are none.
std::optional<std::string> split_stems_notice(const fs::path& folder, const std::vector<PhotoGroup>& photos);

}  // namespace tolvanex
