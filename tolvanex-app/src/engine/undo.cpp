#include "engine/undo.hpp"

#include <algorithm>
#include <vector>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "engine/capture_order.hpp"
#include "engine/catalogue_ops.hpp"
#include "engine/move_stop.hpp"
#include "engine/moves.hpp"
#include "engine/open_folder.hpp"
#include "platform/files.hpp"

namespace tolvanex {

namespace {

// The file is gone from where the sort put it and its old place holds a file again (the user
// put it back by hand): that move needs no undoing, and retrying it could never succeed.
bool already_back(const FileMove& move) {
    platform::FileSystem& files = platform::files();
    const auto at_destination = files.name_taken(move.to);
    const auto at_source = files.name_taken(move.from);
    return at_destination && !*at_destination && at_source && *at_source;
}

// Moves the batch's files back, newest first, dropping each restored move from the batch. A file
// no longer where the sort put it (deleted from there by hand, or another program took it) is left
// out and named in `missing`: no retry could bring it back. The folders the sort created go again
// once every file is back (only empty ones can).
std::optional<std::string> restore_batch(MoveBatch& batch, std::vector<fs::path>& missing) {
    while (!batch.moves.empty()) {
        const FileMove& move = batch.moves.back();
        if (is_gone(move.to)) {
            if (!already_back(move)) missing.push_back(move.to);
        } else if (auto error = move_file(move.to, move.from); error && !already_back(move)) {
            return format_text("Cannot restore {}: {}. Resolve the conflict and retry Undo.", path_text(move.from),
                               *error);
        }
        batch.moves.pop_back();
    }
    for (auto folder = batch.created_folders.rbegin(); folder != batch.created_folders.rend(); ++folder) {
        (void)platform::files().remove_directory(*folder);
    }
    return std::nullopt;
}

// Names the files where they were looked for: in `keep` or `rejected`.
std::string missing_text(const std::vector<fs::path>& missing) {
    if (missing.size() == 1) return format_text("{} is no longer there", path_text(missing.front()));
    return format_text("{} files are no longer in {}", missing.size(),
                       path_text(missing.front().parent_path().filename()));
}

// The texts of one Undo, each on a line of its own.
std::optional<std::string> joined(std::optional<std::string> first, std::optional<std::string> second) {
    if (!first) return second;
    if (second) *first += "\n" + *second;
    return first;
}

}  // namespace

std::optional<std::string> rotate_photo(EngineState& state, PhotoId id, bool clockwise) {
    if (state.recovery_pending) return "Finish recovery with Undo first.";
    const bool listed =
        std::any_of(state.photos.begin(), state.photos.end(), [&](const PhotoGroup& photo) { return photo.id == id; });
    if (!listed) return "Photo no longer available";
    if (auto error = rotate_state(state.catalogue, id, clockwise)) return error;
    state.history.push_back(HistoryEntry{false, true});
    return std::nullopt;
}

UndoResult undo_last(EngineState& state, const FileProber& prober) {
    if (state.history.empty()) return {"Nothing to undo"};
    const HistoryEntry entry = state.history.back();
    std::optional<std::string> missing;
    if (entry.moved && !state.batches.empty()) {
        // The exit waits for an Undo under way as for one photo's moves; none begins after it.
        const PhotoMoveScope scope(state.move_stop.get());
        if (!scope.allowed()) return {"The program is closing; nothing was undone"};
        std::vector<fs::path> missing_files;
        auto error = restore_batch(state.batches.back(), missing_files);
        if (!missing_files.empty()) missing = missing_text(missing_files);
        if (error) {
            state.recovery_pending = true;
            return {joined(std::move(missing), std::move(error))};
        }
        state.batches.pop_back();
    }
    if (entry.catalog) {
        if (auto error = restore_catalog_snapshot(state.catalogue)) {
            return {joined(std::move(missing), std::move(error))};
        }
    }
    state.history.pop_back();
    state.recovery_pending = false;

    if (!state.folder) return {std::move(missing)};
    const fs::path folder = *state.folder;
    if (auto error = open_folder(state, folder)) return {joined(std::move(missing), std::move(error))};
    sort_listing(state.photos, collect_photo_probes(state.photos, prober));
    return {std::move(missing), true};
}

}  // namespace tolvanex
