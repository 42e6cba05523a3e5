/*
 * Keeps the catalogue's decision and rotation changes undoable. set_decisions and rotate_state
 * each push one snapshot of the states they are about to replace onto catalogue.snapshots.
 * restore_catalog_snapshot pops the newest snapshot, so undo runs in reverse order of the changes.
 * set_decisions checks every id before writing any, so a failing id leaves both the states and the
 * snapshot stack as they were.
 */
#include "engine/catalogue_ops.hpp"

#include <algorithm>

namespace tolvanex {

bool empty_or_repeated(const std::vector<PhotoId>& ids) {
    std::vector<PhotoId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting a copy puts equal ids side by side, so one adjacent_find pass finds a repeat:
    // {5,2,5} sorts to {2,5,5} and is refused.
    return sorted.empty() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

std::expected<PhotoState, std::string> catalog_lookup_step(const Catalogue& catalogue, PhotoId id) {
    const auto found = catalogue.states.find(id);
    if (found == catalogue.states.end() || found->second.decision != Decision::unsorted) {
        return std::unexpected("Photo is unavailable");
    }
    return found->second;
}

std::optional<std::string> set_decisions(Catalogue& catalogue, const std::vector<PhotoId>& ids, bool reject) {
    if (empty_or_repeated(ids)) return "Empty or repeated selection";
    std::vector<PhotoState> old_states;
    old_states.reserve(ids.size());
    for (const PhotoId id : ids) {
        auto state = catalog_lookup_step(catalogue, id);
        if (!state) return state.error();
        old_states.push_back(*state);
    }
    // Only reached once every id passed the lookup, so either all photos change or none do.
    const Decision decision = reject ? Decision::rejected : Decision::kept;
    for (const PhotoState& old : old_states) catalogue.states[old.id].decision = decision;
    catalogue.snapshots.push_back(std::move(old_states));
    return std::nullopt;
}

std::optional<std::string> rotate_state(Catalogue& catalogue, PhotoId id, bool clockwise) {
    const auto found = catalogue.states.find(id);
    if (found == catalogue.states.end()) return "Photo is unavailable";
    catalogue.snapshots.push_back({found->second});
    // Clockwise adds a quarter turn, counter-clockwise subtracts one, modulo four.
    std::uint8_t& rotation = found->second.rotation;
    // Adding 3 rather than subtracting 1 keeps the unsigned sum from going below zero: 0
    // counter-clockwise gives (0+3)&3 = 3, and 3 clockwise gives 4&3 = 0.
    rotation = static_cast<std::uint8_t>((rotation + (clockwise ? 1 : 3)) & 3);
    return std::nullopt;
}

std::optional<std::string> restore_catalog_snapshot(Catalogue& catalogue) {
    if (catalogue.snapshots.empty()) return "Nothing to undo";
    // The snapshot is moved out before pop_back destroys it. Whole states are written back, so
    // undoing a rotation also restores the decision its snapshot held.
    const std::vector<PhotoState> saved = std::move(catalogue.snapshots.back());
    catalogue.snapshots.pop_back();
    for (const PhotoState& state : saved) catalogue.states[state.id] = state;
    return std::nullopt;
}

}  // namespace tolvanex
