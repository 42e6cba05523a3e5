#pragma once
// Moving selected photos into `keep` or `rejected` beside them, recorded for Undo.
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.hpp"

namespace tolvanex {

// Moves every file of each photo of `ids` (in that order) into the sub-folder `rejected` (or
// `keep`) of its folder under free names. A failed move rolls that photo back at once; a failed
// rollback leaves the engine in recovery until Undo. Whatever moved is recorded as one undoable
// operation, marked in the catalogue and left out of the listing. Gives the error text, if any.
std::optional<std::string> sort_selection(EngineState& state, const std::vector<PhotoId>& ids, bool reject);

}  // namespace tolvanex
