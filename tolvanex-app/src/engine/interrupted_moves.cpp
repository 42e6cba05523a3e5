/*
 * Repairs and reports photos whose files are split between the folder and its keep and rejected
 * subfolders. mend_interrupted_moves reads the note an interrupted batch left, classifies each
 * noted file by what now holds its source and target names, and drops the whole note if any file
 * changed; otherwise it moves back the target files of each partly moved photo, and removes the
 * note only when all of them succeeded. split_stems_notice finds raw or JPEG stems present in more
 * than one of the three places and only names them. Both return text for the status line, or none.
 */
#include "engine/interrupted_moves.hpp"

#include <cerrno>
#include <algorithm>
#include <map>

#include "common/file_extensions.hpp"
#include "common/path_text.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/text_format.hpp"
#include "engine/move_record.hpp"
#include "engine/moves.hpp"
#include "platform/files.hpp"

namespace tolvanex {

namespace {

// Where a file of a note is now.
enum class Found { at_source, at_target, nowhere, changed };

// What has the name `path`: nothing, the noted file (a regular file of its size and last-write
// time: a move keeps both), or something else.
enum class Name { free, noted, other };

// A missing name (ENOENT) is free; any other failed query, an entry that is not a regular file, or
// one with another size or last-write time counts as something else.
Name name_state(const fs::path& path, const RecordedFile& file) {
    const auto entry = platform::files().link_stat(path);
    if (!entry) return entry.error() == ENOENT ? Name::free : Name::other;
    return entry->is_regular && entry->size == file.size && entry->modified_ns == file.modified_ns ? Name::noted
                                                                                                    : Name::other;
}

// A file counts as at one name only when the other name is free; e.g. the noted file at both
// names, or at one name with something else at the other, counts as changed.
Found find_file(const fs::path& folder, const RecordedFile& file) {
    const Name source = name_state(folder / file.source, file);
    const Name target = name_state(folder / file.target, file);
    if (source == Name::noted && target == Name::free) return Found::at_source;
    if (target == Name::noted && source == Name::free) return Found::at_target;
    if (source == Name::free && target == Name::free) return Found::nowhere;  // gone before, or since
    return Found::changed;
}

// The place of a note as the person sees it: "keep", "rejected", or the folder's name.
std::string place_text(const fs::path& folder, std::string_view place) {
    // A place with no slash is the folder itself, so the folder's name is shown; otherwise its
    // first part, e.g. "keep" for "keep/a.cr3".
    const std::size_t slash = place.find('/');
    return slash == std::string_view::npos ? path_text(folder.filename()) : std::string(place.substr(0, slash));
}

// A photo of a note by its stem in the folder (the name it has outside `keep` and `rejected`).
std::string stem_text(const RecordedFile& file) {
    // The name without a slash is the one in the folder itself; when the source lies in keep or
    // rejected, the target is that name.
    const std::string& name = file.source.find('/') == std::string::npos ? file.source : file.target;
    return path_text(fs::path(std::string(split_name(name).stem)));
}

struct Mended {
    std::string stem;
    std::string place;
};

std::string mended_text(const std::vector<Mended>& mended) {
    if (mended.size() == 1) {
        return format_text("{} was being moved when Tolvanex stopped; its files are together again in {}.",
                           mended.front().stem, mended.front().place);
    }
    // Several photos are said to be in one place only if every mended photo's place equals the
    // first one's.
    bool one_place = true;
    for (const Mended& photo : mended) one_place = one_place && photo.place == mended.front().place;
    if (one_place) {
        return format_text("{} photos were being moved when Tolvanex stopped; their files are together again in {}.",
                           mended.size(), mended.front().place);
    }
    return format_text("{} photos were being moved when Tolvanex stopped; the files of each are together again.",
                       mended.size());
}

// "a, b and c", at most `shown` of them, then how many more.
std::string listed(const std::vector<std::string>& items, std::size_t shown) {
    std::string text;
    const std::size_t count = std::min(items.size(), shown);
    for (std::size_t i = 0; i < count; ++i) {
        // The separator before the last item is " and " only when every item is shown; e.g. four
        // items with shown 3 give "a, b, c and 1 more".
        if (i > 0) text += i + 1 == count && count == items.size() ? " and " : ", ";
        text += items[i];
    }
    if (count < items.size()) text += format_text(" and {} more", items.size() - count);
    return text;
}

}  // namespace

std::optional<std::string> mend_interrupted_moves(const fs::path& records, const fs::path& folder) {
    // No note for this folder: there is nothing to mend.
    auto left = LeftRecord::find(records, folder);
    if (!left) return std::nullopt;
    // A note that cannot be followed is removed, so it is not tried again, and the message says
    // nothing was moved.
    const auto ignored = [&](std::string_view why) {
        left->remove();
        return format_text("Moves in {} were under way when Tolvanex stopped, but their record {}; nothing was moved.",
                           path_text(folder), why);
    };
    if (!left->contents()) return ignored(left->contents().error());
    const MoveRecord& record = *left->contents();

    // Every file is looked at before anything moves: one that changed since makes the whole note
    // unfit to follow.
    std::vector<std::vector<Found>> found(record.photos.size());
    // found[p][f] keeps each file's place, so the second pass moves files without looking at them
    // again.
    for (std::size_t p = 0; p < record.photos.size(); ++p) {
        for (const RecordedFile& file : record.photos[p].files) {
            found[p].push_back(find_file(folder, file));
            if (found[p].back() == Found::changed) return ignored("no longer fits the files (they changed since)");
        }
    }

    std::vector<Mended> mended;
    std::optional<std::string> failures;
    for (std::size_t p = 0; p < record.photos.size(); ++p) {
        const auto& files = record.photos[p].files;
        // Only a photo with files at both its targets and its sources is split; one wholly moved,
        // wholly unmoved or gone stays as it is.
        const bool moved = std::ranges::find(found[p], Found::at_target) != found[p].end();
        const bool unmoved = std::ranges::find(found[p], Found::at_source) != found[p].end();
        if (!moved || !unmoved) continue;
        // Back where the batch found it: the move never replaces, so a name taken since only fails.
        std::optional<std::string> failure;
        // The first failed move stops this photo's moves; files already moved back stay back.
        for (std::size_t f = 0; f < files.size() && !failure; ++f) {
            if (found[p][f] != Found::at_target) continue;
            if (const auto error = move_file(folder / files[f].target, folder / files[f].source)) {
                failure = format_text("Could not move {}: {}", path_text(folder / files[f].target), error->text);
            }
        }
        if (failure) {
            // The failures of several photos gather, one per line.
            failures = joined_lines(
                std::move(failures),
                format_text("{} was being moved when Tolvanex stopped, and its files are still apart. {}.",
                            stem_text(files.front()), *failure));
        } else {
            // The place is that of the sources, where the files now lie together again.
            mended.push_back(Mended{stem_text(files.front()), place_text(folder, files.front().source)});
        }
    }
    // A note whose photos could not all be brought together is tried again at the next open.
    if (!failures) left->remove();
    // Mended photos come first in the message, then failures; either may be none.
    return joined_lines(mended.empty() ? std::nullopt : std::optional(mended_text(mended)), std::move(failures));
}

std::optional<std::string> split_stems_notice(const fs::path& folder, const std::vector<PhotoGroup>& photos) {
    struct Stem {
        std::string text;
        unsigned places = 0;  // bit 0 the folder, 1 keep, 2 rejected
        bool raw = false;
    };
    std::map<std::string, Stem> stems;
    // Takes the stem's text from the first name seen, sets its place's bit and remembers whether
    // any of its files is raw.
    const auto note = [](Stem& stem, std::string_view name_stem, unsigned place, bool raw) {
        if (stem.text.empty()) stem.text = path_text(fs::path(std::string(name_stem)));
        stem.places |= 1u << place;
        stem.raw = stem.raw || raw;
    };
    const char* const sorted[] = {"keep", "rejected"};
    // keep sets bit 1 and rejected bit 2; a sorted folder that cannot be listed is skipped.
    for (unsigned place = 1; place <= 2; ++place) {
        const auto names = platform::files().list_regular_files(folder / sorted[place - 1]);
        if (!names) continue;
        for (const std::string& name : *names) {
            const NameParts parts = split_name(name);
            if (!parts.has_extension) continue;
            const std::string extension = lower_case(parts.extension);
            if (!is_raw_lower(extension) && !is_jpeg_lower(extension)) continue;
            // Stems are grouped by name_key, so names with the same key share one entry.
            note(stems[name_key(parts.stem)], parts.stem, place, is_raw_lower(extension));
        }
    }
    // Nothing in keep or rejected means no stem can be split.
    if (stems.empty()) return std::nullopt;
    // The folder's own files come from the listing, and only stems already seen in a sorted folder
    // are looked at.
    for (const PhotoGroup& photo : photos) {
        for (const fs::path& file : photo.files) {
            const NameParts parts = split_name(last_name(file.native()));
            const auto stem = stems.find(name_key(parts.stem));
            if (stem == stems.end()) continue;
            const std::string extension = lower_case(parts.extension);
            if (!is_raw_lower(extension) && !is_jpeg_lower(extension)) continue;
            // Named as in the folder, where the person last saw the photo whole.
            if ((stem->second.places & 1u) == 0) stem->second.text.clear();
            note(stem->second, parts.stem, 0, is_raw_lower(extension));
        }
    }

    std::vector<std::string> split;
    const Stem* first = nullptr;
    for (const auto& [key, stem] : stems) {
        // A stem is named only when it has a raw file and more than one place bit: places &
        // (places - 1) clears the lowest bit, so 0b101 gives 0b100 (split) while 0b010 gives 0.
        if (!stem.raw || (stem.places & (stem.places - 1)) == 0) continue;
        if (!first) first = &stem;
        split.push_back(stem.text);
    }
    if (split.empty()) return std::nullopt;
    // Several split stems are counted, and at most five of them are named.
    if (split.size() > 1) {
        return format_text("{} photos have files in two places: {}. They stay as they are.", split.size(),
                           listed(split, 5));
    }
    std::vector<std::string> places;
    // One stem's places are named in the order folder, keep, rejected; e.g. folder and keep give
    // "both <folder> and keep".
    if (first->places & 1u) places.push_back(path_text(folder.filename()));
    for (unsigned place = 1; place <= 2; ++place) {
        if (first->places & (1u << place)) places.push_back(sorted[place - 1]);
    }
    return format_text("{} has files in {}{}; they stay as they are.", first->text, places.size() == 2 ? "both " : "",
                       listed(places, places.size()));
}

}  // namespace tolvanex
