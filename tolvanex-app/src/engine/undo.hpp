#pragma once
// Rotating a photo and undoing the newest sort or rotation of the run, wherever it happened.
// Engine thread only.
#include <optional>
#include <string>

#include "engine/engine_state.hpp"
#include "engine/probe_worker.hpp"

namespace tolvanex {

// One quarter turn of a listed photo, recorded for Undo. Refused while a move awaits recovery.
std::optional<std::string> rotate_photo(EngineState& state, PhotoId id, bool clockwise);

struct UndoResult {
    std::optional<std::string> message;  // an error, or the files that could not be found
    bool listed_again = false;           // the current folder's listing is new and in capture-time order
};

// Moves the files of the newest sort back (newest move first) and restores the photo states it
// replaced; a file that cannot go back yet (a file in its place, permissions, a full disk) leaves
// the rest for the next Undo, in recovery, its photo whole where the sort put it, while a file that no retry could bring back (gone from
// where the sort put it, its folder there no longer a folder or a link loop, on another file
// system) is left out and named, and the rest of its photo stays with it. Then the current folder
// is listed again and put in capture-time order with `prober`.
UndoResult undo_last(EngineState& state, const FileProber& prober);

}  // namespace tolvanex
