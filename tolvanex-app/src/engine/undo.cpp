#include "engine/undo.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "engine/capture_order.hpp"
#include "engine/catalogue_ops.hpp"
#include "engine/move_stop.hpp"
#include "engine/moves.hpp"
#include "engine/open_folder.hpp"
#include "engine/probe_memo.hpp"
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

// The folder on the way to `file` that a file, or a link to one, has replaced, if any.
std::optional<fs::path> replaced_folder(const fs::path& file) {
    for (fs::path folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        const auto entry = platform::files().stat(folder);
        if (entry) return entry->is_directory ? std::nullopt : std::optional(folder);
        if (entry.error() != ENOTDIR) return std::nullopt;
    }
    return std::nullopt;
}

// What an Undo leaves out, since no retry could bring it back; named in the reply.
struct LeftOut {
    std::vector<fs::path> missing;      // gone from where the sort put them
    std::vector<fs::path> not_folders;  // folders there that a file or a link to one replaced, each once
    // Files that cannot be moved from where they are, by folder and the error that keeps them there.
    struct Staying {
        fs::path folder;
        std::string error;
        FileMove first;
        std::size_t count = 0;
    };
    std::vector<Staying> staying;

    void add_gone(const fs::path& file) {
        auto folder = replaced_folder(file);
        if (!folder) {
            missing.push_back(file);
        } else if (std::ranges::find(not_folders, *folder) == not_folders.end()) {
            not_folders.push_back(std::move(*folder));
        }
    }
    void add_staying(const FileMove& move, std::string error) {
        fs::path folder = move.to.parent_path();
        auto group =
            std::ranges::find_if(staying, [&](const Staying& s) { return s.folder == folder && s.error == error; });
        if (group == staying.end()) {
            group = staying.insert(staying.end(), Staying{std::move(folder), std::move(error), move});
        }
        ++group->count;
    }
};

// A move back that failed so fails again on every retry until the user moves things: the file lies
// on another file system (its folder moved there and left as a link), a folder on the way is no
// longer a folder, or the file system is read-only. Files are only renamed, never copied.
bool retry_cannot_help(int code) { return code == EXDEV || code == ENOTDIR || code == EROFS; }

// Moves the batch's files back, newest first, dropping each restored move from the batch. A file
// that no retry could bring back is left out and recorded in `left_out`: one no longer where the
// sort put it (deleted from there by hand, another program took it, its folder is no longer a
// folder), or one that cannot be moved from there. The folders the sort created go again once
// every file is dealt with (only empty ones can). The files moved back that nothing but the sort's
// and this move changed go into `renamed`.
std::optional<std::string> restore_batch(MoveBatch& batch, LeftOut& left_out, std::vector<RenamedFile>& renamed) {
    while (!batch.moves.empty()) {
        const FileMove& move = batch.moves.back();
        if (is_gone(move.to)) {
            if (!already_back(move)) left_out.add_gone(move.to);
        } else {
            const auto before = read_identity(move.to);
            if (auto failure = move_file(move.to, move.from); !failure) {
                const auto after = read_identity(move.from);
                if (move.before && move.after && before && *before == *move.after && after) {
                    renamed.push_back(RenamedFile{move.from, *move.before, *after});
                }
            } else if (!already_back(move)) {
                if (!retry_cannot_help(failure->code)) {
                    return format_text("Cannot restore {}: {}. Resolve the conflict and retry Undo.",
                                       path_text(move.from), failure->text);
                }
                left_out.add_staying(move, std::move(failure->text));
            }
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

// Says where files stay and why.
std::string staying_text(const LeftOut::Staying& staying) {
    if (staying.count == 1) {
        return format_text("Cannot restore {}: {}. It stays at {}.", path_text(staying.first.from), staying.error,
                           path_text(staying.first.to));
    }
    return format_text("Cannot restore {} files: {}. They stay in {}.", staying.count, staying.error,
                       path_text(staying.folder));
}

// The texts of one Undo, each on a line of its own.
std::optional<std::string> joined(std::optional<std::string> first, std::optional<std::string> second) {
    if (!first) return second;
    if (second) *first += "\n" + *second;
    return first;
}

// Everything an Undo left out, one reason to a line.
std::optional<std::string> left_out_text(const LeftOut& left_out) {
    std::optional<std::string> text;
    if (!left_out.missing.empty()) text = missing_text(left_out.missing);
    for (const fs::path& folder : left_out.not_folders) {
        text = joined(std::move(text), format_text("{} is no longer a folder", path_text(folder)));
    }
    for (const LeftOut::Staying& staying : left_out.staying) text = joined(std::move(text), staying_text(staying));
    return text;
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
    std::optional<std::string> left_out;
    if (entry.moved && !state.batches.empty()) {
        // The exit waits for an Undo under way as for one photo's moves; none begins after it.
        const PhotoMoveScope scope(state.move_stop.get());
        if (!scope.allowed()) return {"The program is closing; nothing was undone"};
        LeftOut files;
        std::vector<RenamedFile> renamed;
        auto error = restore_batch(state.batches.back(), files, renamed);
        if (prober.memo) prober.memo->note_renamed(std::move(renamed));
        left_out = left_out_text(files);
        if (error) {
            state.recovery_pending = true;
            return {joined(std::move(left_out), std::move(error))};
        }
        state.batches.pop_back();
    }
    if (entry.catalog) {
        if (auto error = restore_catalog_snapshot(state.catalogue)) {
            return {joined(std::move(left_out), std::move(error))};
        }
    }
    state.history.pop_back();
    state.recovery_pending = false;

    if (!state.folder) return {std::move(left_out)};
    const fs::path folder = *state.folder;
    if (auto error = open_folder(state, folder)) return {joined(std::move(left_out), std::move(error))};
    sort_listing(state.photos, collect_photo_probes(state.photos, prober));
    return {std::move(left_out), true};
}

}  // namespace tolvanex
