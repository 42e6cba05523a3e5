#include "engine/sorting.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_set>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "engine/catalogue_ops.hpp"
#include "engine/file_identity.hpp"
#include "engine/move_record.hpp"
#include "engine/move_stop.hpp"
#include "engine/moves.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

using ListingIndex = std::map<PhotoId, const PhotoGroup*>;

// A copy of the listed photo `id`, else "Photo no longer available".
std::expected<PhotoGroup, std::string> selected_groups_step(const ListingIndex& listing, PhotoId id) {
    const auto found = listing.find(id);
    if (found == listing.end()) return std::unexpected("Photo no longer available");
    return *found->second;
}

// The checks that run before anything changes: the copies of the selected photos, or the error.
std::expected<std::vector<PhotoGroup>, std::string> checked_selection(const EngineState& state,
                                                                      const std::vector<PhotoId>& ids) {
    if (state.recovery_pending) return std::unexpected("Use Undo to finish recovering the previous operation first.");
    if (empty_or_repeated(ids)) return std::unexpected("Empty or repeated selection");
    ListingIndex listing;
    for (const PhotoGroup& photo : state.photos) listing.emplace(photo.id, &photo);
    std::vector<PhotoGroup> groups;
    groups.reserve(ids.size());
    for (const PhotoId id : ids) {
        auto group = selected_groups_step(listing, id);
        if (!group) return std::unexpected(group.error());
        groups.push_back(std::move(*group));
    }
    for (const PhotoId id : ids) {
        const auto found = state.catalogue.states.find(id);
        if (found == state.catalogue.states.end() || found->second.decision != Decision::unsorted) {
            return std::unexpected("Photo already sorted");
        }
    }
    return groups;
}

// Makes sure the destination folder exists: creates it (recorded in `batch`) or uses an existing
// directory, also one reached through a symbolic link.
std::optional<std::string> prepare_folder(const fs::path& folder, MoveBatch& batch) {
    platform::FileSystem& files = platform::files();
    const auto created = files.make_directory(folder);
    if (created) {
        batch.created_folders.push_back(folder);
        return std::nullopt;
    }
    if (created.error() == EEXIST) {
        // A file, a FIFO, a link to a file, a dangling link or a link loop has the name.
        const auto existing = files.stat(folder);
        if (existing && existing->is_directory) return std::nullopt;
        return format_text("{} is not a folder", path_text(folder));
    }
    return format_text("{}: {}", path_text(folder), platform::os_error_text(created.error()));
}

// One selected photo, ready to move: the files of it still there, what they were before the
// move, and where they go. A photo whose files are all gone has nothing to move.
struct PlannedPhoto {
    PhotoGroup group;
    std::vector<platform::FileStat> found;
    std::vector<fs::path> destinations;
    fs::path gone;  // the first file of a photo whose files are all gone, else empty
};

struct SortPlan {
    std::vector<PlannedPhoto> photos;
    std::optional<std::string> error;  // of the photo after the last one planned
};

// Where each photo goes, worked out before the first move so that the batch can note it all at
// once. The destination folders are made sure of here (those made are recorded in `batch`); the
// photos of one sort normally share one, and thousands of them need not ask for it again each.
// The names given to earlier photos count as taken for the later ones.
SortPlan plan_sort(std::vector<PhotoGroup>& groups, bool reject, MoveBatch& batch) {
    SortPlan plan;
    plan.photos.reserve(groups.size());
    std::unordered_set<std::string_view> claimed;  // into the destinations of `plan`, which stay put
    fs::path ready;
    for (PhotoGroup& group : groups) {
        PlannedPhoto photo;
        if (!group.files.empty()) {
            const fs::path first = group.files.front();
            // A gone file has nothing to move and nothing to roll back.
            photo.found.reserve(group.files.size());
            std::erase_if(group.files, [&](const fs::path& file) {
                const auto entry = platform::files().link_stat(file);
                if (is_gone(entry)) return true;
                photo.found.push_back(entry.value_or(platform::FileStat{}));
                return false;
            });
            if (group.files.empty()) {
                photo.group.id = group.id;
                photo.gone = first;
                plan.photos.push_back(std::move(photo));
                continue;
            }
        }
        if (group.files.empty()) {
            plan.error = "Empty photo group";
            break;
        }
        const fs::path parent = group.files.front().parent_path();
        if (parent.empty()) {
            plan.error = "Photo has no parent folder";
            break;
        }
        fs::path folder = parent / (reject ? "rejected" : "keep");
        if (folder != ready) {
            if ((plan.error = prepare_folder(folder, batch))) break;
            ready = std::move(folder);
        }
        auto destinations = destination_names(group.files, ready, &claimed);
        if (!destinations) {
            plan.error = destinations.error();
            break;
        }
        photo.destinations = std::move(*destinations);
        photo.group = std::move(group);
        for (const fs::path& destination : plan.photos.emplace_back(std::move(photo)).destinations) {
            claimed.insert(destination.native());
        }
    }
    return plan;
}

// The note of the moves `plan` will make, for the next open should the program end in between.
// A photo of one file cannot end up in two places and is left out; none when no photo is left, or
// a path does not fit a note (never the case for a listed folder's photos).
std::optional<MoveRecord> sort_record(const SortPlan& plan) {
    MoveRecord record;
    for (const PlannedPhoto& photo : plan.photos) {
        if (photo.group.files.size() < 2) continue;
        if (record.folder.empty()) record.folder = photo.group.files.front().parent_path();
        RecordedPhoto& noted = record.photos.emplace_back();
        noted.files.reserve(photo.group.files.size());
        for (std::size_t i = 0; i < photo.group.files.size(); ++i) {
            auto source = recorded_place(record.folder, photo.group.files[i]);
            auto target = recorded_place(record.folder, photo.destinations[i]);
            if (!source || !target) return std::nullopt;
            noted.files.push_back(RecordedFile{std::move(*source), std::move(*target), photo.found[i].size,
                                               photo.found[i].modified_ns});
        }
    }
    if (record.photos.empty()) return std::nullopt;
    return record;
}

// Moves one photo's files to their destinations. On a failed move its earlier moves are reversed,
// newest first; those that cannot be reversed stay in `batch` for Undo and the error says so.
std::optional<std::string> move_group(const PlannedPhoto& photo, MoveBatch& batch) {
    const PhotoGroup& group = photo.group;
    const std::size_t first_move = batch.moves.size();
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        const fs::path& from = group.files[i];
        const fs::path& to = photo.destinations[i];
        const auto before = read_identity(from);
        const auto move_error = move_file(from, to);
        if (!move_error) {
            batch.moves.push_back(FileMove{from, to, photo.found[i].size, photo.found[i].modified_ns, group.id,
                                           known(before), known(read_identity(to))});
            continue;
        }
        std::string error = format_text("Could not move {}: {}", path_text(from), move_error->text);
        while (batch.moves.size() > first_move) {
            const FileMove& done = batch.moves.back();
            if (const auto back_error = move_file(done.to, done.from)) {
                // Undo tries again, and leaves the file there when no retry could help.
                error += format_text(retry_can_help(back_error->code)
                                         ? ". Recovery pending for {}: {}. Use Undo to retry."
                                         : ". {} cannot go back: {}; it stays there.",
                                     path_text(done.to), back_error->text);
                break;
            }
            batch.moves.pop_back();
        }
        return error;
    }
    return std::nullopt;
}

std::string gone_text(const std::vector<fs::path>& gone_photos) {
    if (gone_photos.size() == 1) return format_text("{} is no longer in the folder", path_text(gone_photos.front()));
    return format_text("{} photos are no longer in the folder", gone_photos.size());
}

}  // namespace

std::optional<std::string> sort_selection(EngineState& state, const std::vector<PhotoId>& ids, bool reject) {
    auto groups = checked_selection(state, ids);
    if (!groups) return groups.error();

    MoveBatch batch;
    SortPlan plan = plan_sort(*groups, reject, batch);
    // One write and one flush for the whole batch, before its first move; gone when it ends.
    const auto record = state.move_records ? sort_record(plan) : std::nullopt;
    const auto note = record ? HeldRecord::write(*state.move_records, *record) : std::nullopt;

    std::vector<PhotoId> moved_ids;
    std::vector<PhotoId> gone_ids;
    std::vector<fs::path> gone_photos;  // the first file of each photo whose files are all gone
    std::optional<std::string> error;
    bool stopped = false;
    for (const PlannedPhoto& photo : plan.photos) {
        if (!photo.gone.empty()) {
            gone_ids.push_back(photo.group.id);
            gone_photos.push_back(photo.gone);
            continue;
        }
        // At exit the photo being moved is finished and no further one begins; the rest stay
        // unsorted where they are.
        const PhotoMoveScope scope(state.move_stop.get());
        if ((stopped = !scope.allowed())) break;
        if ((error = move_group(photo, batch))) break;
        moved_ids.push_back(photo.group.id);
    }
    if (!error && !stopped) error = std::move(plan.error);

    const bool recorded = !batch.moves.empty();
    if (recorded) {
        state.batches.push_back(std::move(batch));
    } else {
        // Nothing moved: the folders made for this call go again (only empty ones can).
        for (auto folder = batch.created_folders.rbegin(); folder != batch.created_folders.rend(); ++folder) {
            (void)platform::files().remove_directory(*folder);
        }
    }
    // The checks above make this succeed; should it not, no snapshot is claimed for the entry.
    const bool catalog = !moved_ids.empty() && !set_decisions(state.catalogue, moved_ids, reject);
    if (recorded) state.history.push_back(HistoryEntry{true, catalog});

    // A photo whose files are all gone leaves the listing without a decision.
    std::set<PhotoId> leaving(moved_ids.begin(), moved_ids.end());
    leaving.insert(gone_ids.begin(), gone_ids.end());
    std::erase_if(state.photos, [&](const PhotoGroup& photo) { return leaving.contains(photo.id); });
    state.recovery_pending = error.has_value() && recorded;
    if (gone_photos.empty()) return error;
    std::string message = gone_text(gone_photos);
    if (error) message += "\n" + *error;
    return message;
}

}  // namespace tolvanex
