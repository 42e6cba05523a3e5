#pragma once
// The catalogue's changes of decisions and rotations, each undoable through a snapshot of the
// states it replaces. Engine thread only.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.hpp"

namespace tolvanex {

// True when `ids` is empty or names one photo more than once.
bool empty_or_repeated(const std::vector<PhotoId>& ids);

// The state of `id` when it exists and is unsorted, else "Photo is unavailable".
std::expected<PhotoState, std::string> catalog_lookup_step(const Catalogue& catalogue, PhotoId id);

// Marks every photo of `ids` kept (or rejected), after pushing one snapshot of their old states.
std::optional<std::string> set_decisions(Catalogue& catalogue, const std::vector<PhotoId>& ids, bool reject);

// Turns the photo one quarter turn, after pushing a snapshot of its old state.
std::optional<std::string> rotate_state(Catalogue& catalogue, PhotoId id, bool clockwise);

// Pops the newest snapshot and writes its states back.
std::optional<std::string> restore_catalog_snapshot(Catalogue& catalogue);

}  // namespace tolvanex
