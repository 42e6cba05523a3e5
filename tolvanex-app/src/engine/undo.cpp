#include "engine/undo.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "engine/capture_order.hpp"
#include "engine/catalogue_ops.hpp"
#include "engine/file_identity.hpp"
#include "engine/move_stop.hpp"
#include "engine/move_record.hpp"
#include "engine/moves.hpp"
#include "engine/open_folder.hpp"
#include "engine/probe_memo.hpp"
#include "platform/files.hpp"

namespace tolvanex {

namespace {

// The file is gone from where the sort put it and its old place holds it again (the user put it
// back by hand): that move needs no undoing, and retrying it could never succeed. Another file at
// the old place (one that took the name while the file was sorted) does not count: it has not the
// size or last-write time of the file that moved.
bool already_back(const FileMove& move) {
    platform::FileSystem& files = platform::files();
    const auto at_destination = files.name_taken(move.to);
    if (!at_destination || *at_destination) return false;
    const auto at_source = files.link_stat(move.from);
    return at_source && at_source->is_regular && at_source->size == move.size &&
           at_source->modified_ns == move.modified_ns;
}

// The folder on the way to `file` that a file, a link to one or a link loop has replaced, if any.
std::optional<fs::path> replaced_folder(const fs::path& file) {
    platform::FileSystem& files = platform::files();
    for (fs::path folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        const auto entry = files.stat(folder);
        if (entry) return entry->is_directory ? std::nullopt : std::optional(folder);
        // A link loop at this very name (its own entry is there); a loop further up is found there.
        if (entry.error() == ELOOP && files.link_stat(folder)) return folder;
        if (entry.error() != ENOTDIR && entry.error() != ELOOP) return std::nullopt;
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
    // Files that came back and went where the sort had put them again, since another file of their
    // photo has to stay there.
    std::vector<fs::path> with_their_photo;
    // Photos whose files stay apart: those back in their folder, and those where the sort put them.
    struct Split {
        std::vector<fs::path> back;
        std::vector<fs::path> away;
    };
    std::vector<Split> split;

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

// How the moves of one photo went back.
struct PhotoRestore {
    std::vector<const FileMove*> moved_back;  // by this Undo
    std::vector<const FileMove*> found_back;  // in their folder again already: by hand, or an earlier Undo
    std::vector<std::pair<const FileMove*, MoveFailure>> staying;  // no retry could move them
};

// A photo stays whole: when a file of it has to stay where the sort put it, the files of it that
// this Undo moved back go there again. Files found back are left where the person put them. A
// photo whose files then lie apart is split, and the reply says where each part is.
void keep_photo_whole(const PhotoRestore& photo, LeftOut& left_out) {
    for (const auto& [move, failure] : photo.staying) left_out.add_staying(*move, failure.text);
    if (photo.staying.empty()) return;
    LeftOut::Split split;
    for (const auto& [move, failure] : photo.staying) split.away.push_back(move->to);
    for (const FileMove* move : photo.found_back) split.back.push_back(move->from);
    std::vector<fs::path> sorted_again;
    for (const FileMove* move : photo.moved_back) {
        if (move_file(move->from, move->to)) {
            split.back.push_back(move->from);
        } else {
            sorted_again.push_back(move->to);
        }
    }
    if (split.back.empty()) {
        left_out.with_their_photo.insert(left_out.with_their_photo.end(), sorted_again.begin(), sorted_again.end());
        return;
    }
    split.away.insert(split.away.end(), sorted_again.begin(), sorted_again.end());
    left_out.split.push_back(std::move(split));
}

std::string split_text(const LeftOut::Split& split);

// The note of the moves back that an Undo of `batch` will make, for the next open should the
// program end in between: the files still where the sort put them (`at_destination` tells what
// has each one's name there), by photo, of the photos with two or more of them (one file cannot
// end up in two places). None when no photo is left or a path fits no note.
std::optional<MoveRecord> undo_record(const MoveBatch& batch,
                                      const std::vector<std::expected<platform::FileStat, int>>& at_destination) {
    MoveRecord record;
    record.folder = batch.moves.front().from.parent_path();
    std::optional<PhotoId> noted;  // whose files the newest photo of the note has
    for (std::size_t i = 0; i < batch.moves.size(); ++i) {
        const FileMove& move = batch.moves[i];
        // Only a file found there can be noted with what it is.
        if (!at_destination[i] || !at_destination[i]->is_regular) continue;
        auto source = recorded_place(record.folder, move.to);
        auto target = recorded_place(record.folder, move.from);
        if (!source || !target) return std::nullopt;
        if (noted != move.photo) record.photos.emplace_back();
        noted = move.photo;
        const platform::FileStat& found = *at_destination[i];
        record.photos.back().files.push_back(
            RecordedFile{std::move(*source), std::move(*target), found.size, found.modified_ns});
    }
    std::erase_if(record.photos, [](const RecordedPhoto& photo) { return photo.files.size() < 2; });
    if (record.photos.empty()) return std::nullopt;
    return record;
}

// Puts the files of a photo that came back where the sort put them again, since another file of
// it cannot come back yet: the photo stays whole there while the recovery waits. Gives the files
// that stay back all the same (their move there failed too).
std::vector<fs::path> sort_again(const PhotoRestore& photo) {
    std::vector<fs::path> still_back;
    for (const FileMove* move : photo.moved_back) {
        if (move_file(move->from, move->to)) still_back.push_back(move->from);
    }
    return still_back;
}

// Moves the batch's files back, newest first, dropping each restored move from the batch. A file
// that no retry could bring back is left out and recorded in `left_out`: one no longer where the
// sort put it (deleted from there by hand, another program took it, its folder is no longer a
// folder), or one that cannot be moved from there, which keeps the rest of its photo with it. A
// failure that a retry may cure keeps the moves of that photo in the batch for the next Undo, and
// the files of it that came back go where the sort put them again. The folders the sort created
// go again once every file is dealt with (only empty ones can). The files moved back that nothing
// but the sort's and this move changed go into `renamed`. With `records`, the moves are noted
// there while they are made.
std::optional<std::string> restore_batch(MoveBatch& batch, LeftOut& left_out, std::vector<RenamedFile>& renamed,
                                         const std::optional<fs::path>& records) {
    // What has each file's name where the sort put it, read once for the note and for the moves.
    std::vector<std::expected<platform::FileStat, int>> at_destination;
    at_destination.reserve(batch.moves.size());
    for (const FileMove& move : batch.moves) at_destination.push_back(platform::files().link_stat(move.to));
    const auto record = records && !batch.moves.empty() ? undo_record(batch, at_destination) : std::nullopt;
    const auto note = record ? HeldRecord::write(*records, *record) : std::nullopt;

    while (!batch.moves.empty()) {
        const std::size_t end = batch.moves.size();
        std::size_t first = end - 1;
        while (first > 0 && batch.moves[first - 1].photo == batch.moves[end - 1].photo) --first;
        PhotoRestore photo;
        std::vector<std::size_t> gone;  // named once: not kept for the next Undo
        std::vector<RenamedFile> unchanged;  // for `renamed`, once the photo is back whole
        for (std::size_t i = end; i-- > first;) {
            const FileMove& move = batch.moves[i];
            if (is_gone(at_destination[i])) {
                if (already_back(move)) {
                    photo.found_back.push_back(&move);
                } else {
                    left_out.add_gone(move.to);
                    gone.push_back(i);
                }
                continue;
            }
            // Unchanged since the sort, as far as its identity tells, it needs no probe after the move.
            const bool untouched = move.before && move.after && known(read_identity(move.to)) == move.after;
            auto failure = move_file(move.to, move.from);
            if (!failure) {
                photo.moved_back.push_back(&move);
                if (const auto after = untouched ? known(read_identity(move.from)) : std::nullopt) {
                    unchanged.push_back(RenamedFile{move.from, *move.before, *after});
                }
            } else if (already_back(move)) {
                photo.found_back.push_back(&move);
            } else if (!retry_can_help(failure->code) || !photo.staying.empty()) {
                // Once a file of the photo has to stay, the photo cannot come back whole anyway.
                photo.staying.emplace_back(&move, std::move(*failure));
            } else {
                std::optional<std::string> error;
                // Those that could not go there again either are found back on the next Undo.
                const std::vector<fs::path> still_back = sort_again(photo);
                if (!still_back.empty()) {
                    error = split_text(LeftOut::Split{still_back, {move.to}});
                    std::erase_if(unchanged, [&](const RenamedFile& file) {
                        return std::ranges::find(still_back, file.path) == still_back.end();
                    });
                    std::ranges::move(unchanged, std::back_inserter(renamed));
                }
                error = joined_lines(std::move(error),
                                     format_text("Cannot restore {}: {}. Resolve the conflict and retry Undo.",
                                                 path_text(move.from), failure->text));
                for (const std::size_t index : gone) {
                    batch.moves.erase(batch.moves.begin() + static_cast<std::ptrdiff_t>(index));
                }
                return error;
            }
        }
        keep_photo_whole(photo, left_out);
        if (photo.staying.empty()) std::ranges::move(unchanged, std::back_inserter(renamed));
        batch.moves.resize(first);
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

// Says which files went where the sort put them again, to stay with their photos.
std::string with_their_photo_text(const std::vector<fs::path>& files) {
    if (files.size() == 1) {
        return format_text("{} stays there too, so that its photo stays whole.", path_text(files.front()));
    }
    return format_text("{} more files stay in {}, so that their photos stay whole.", files.size(),
                       path_text(files.front().parent_path()));
}

// "a, b and c".
std::string listed(const std::vector<fs::path>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) text += i + 1 == files.size() ? " and " : ", ";
        text += path_text(files[i]);
    }
    return text;
}

// Says where each part of a split photo is.
std::string split_text(const LeftOut::Split& split) {
    return format_text("A photo is split: {} {} back, {} {} where the sort put {}.", listed(split.back),
                       split.back.size() == 1 ? "is" : "are", listed(split.away),
                       split.away.size() == 1 ? "stays" : "stay", split.away.size() == 1 ? "it" : "them");
}

// Everything an Undo left out, one reason to a line.
std::optional<std::string> left_out_text(const LeftOut& left_out) {
    std::optional<std::string> text;
    if (!left_out.missing.empty()) text = missing_text(left_out.missing);
    for (const fs::path& folder : left_out.not_folders) {
        text = joined_lines(std::move(text), format_text("{} is no longer a folder", path_text(folder)));
    }
    for (const LeftOut::Staying& staying : left_out.staying) {
        text = joined_lines(std::move(text), staying_text(staying));
    }
    if (!left_out.with_their_photo.empty()) {
        text = joined_lines(std::move(text), with_their_photo_text(left_out.with_their_photo));
    }
    for (const LeftOut::Split& split : left_out.split) text = joined_lines(std::move(text), split_text(split));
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
        auto error = restore_batch(state.batches.back(), files, renamed, state.move_records);
        if (prober.memo) prober.memo->note_renamed(std::move(renamed));
        left_out = left_out_text(files);
        if (error) {
            state.recovery_pending = true;
            return {joined_lines(std::move(left_out), std::move(error))};
        }
        state.batches.pop_back();
    }
    if (entry.catalog) {
        if (auto error = restore_catalog_snapshot(state.catalogue)) {
            return {joined_lines(std::move(left_out), std::move(error))};
        }
    }
    state.history.pop_back();
    state.recovery_pending = false;

    if (!state.folder) return {std::move(left_out)};
    const fs::path folder = *state.folder;
    if (auto error = open_folder(state, folder)) return {joined_lines(std::move(left_out), std::move(error))};
    sort_listing(state.photos, collect_photo_probes(state.photos, prober));
    return {std::move(left_out), true};
}

}  // namespace tolvanex
