/*
 * Canonicalises and scans a folder, maps each photo to an id by its first file's order key, and
 * replaces the engine's folder and photos only once the scan succeeds. open_user_folder mends
 * moves cut short before that open and joins the notices; resume_index maps a saved place to a
 * position.
 */
#include "engine/open_folder.hpp"

#include <algorithm>

#include "common/path_text.hpp"
#include "common/paths.hpp"
#include "common/text_format.hpp"
#include "engine/catalog.hpp"
#include "engine/interrupted_moves.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

std::optional<std::string> open_folder(EngineState& state, const fs::path& folder) {
    auto canonical = platform::files().canonical(folder);
    if (!canonical) {
        return format_text("Cannot open {}: {}", path_text(folder), platform::os_error_text(canonical.error()));
    }
    auto photos = scan_folder(*canonical);
    if (!photos) return photos.error();

    // Ids are given only once the scan has succeeded, so a failed open gives none.
    for (PhotoGroup& photo : *photos) {
        const PhotoId next = state.photo_ids.size();
        // try_emplace keeps the id of a path seen in an earlier open; only a new key takes next,
        // the map's size, so ids run 0, 1, 2 without gaps.
        photo.id = state.photo_ids.try_emplace(path_order_key(photo.files.front().native()), next).first->second;
        state.catalogue.states.try_emplace(photo.id, PhotoState{photo.id, 0, Decision::unsorted});
    }
    state.folder = std::move(*canonical);
    state.photos = std::move(*photos);
    return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> open_user_folder(EngineState& state, const fs::path& folder) {
    std::optional<std::string> notices;
    if (state.move_records) {
        if (const auto canonical = platform::files().canonical(folder)) {
            // Mending runs before the scan, so the files it brings together are listed by it; a
            // failed canonicalisation skips the mending and lets open_folder report the error.
            notices = mend_interrupted_moves(*state.move_records, *canonical);
        }
    }
    if (auto error = open_folder(state, folder)) {
        return std::unexpected(*joined_lines(std::move(notices), std::move(error)));
    }
    return joined_lines(std::move(notices), split_stems_notice(*state.folder, state.photos));
}

std::optional<std::size_t> resume_index(const Resume& resume, const fs::path& folder,
                                        const std::vector<PhotoGroup>& photos) {
    if (photos.empty() || !paths_equal(resume.folder, folder)) return std::nullopt;
    const auto holds_photo = [&](const PhotoGroup& group) {
        return std::any_of(group.files.begin(), group.files.end(),
                           [&](const fs::path& file) { return paths_equal(file, resume.photo); });
    };
    const auto found = std::find_if(photos.begin(), photos.end(), holds_photo);
    if (found != photos.end()) return static_cast<std::size_t>(found - photos.begin());
    // With saved index 7 and 5 photos this gives 4; photos is not empty here, so size - 1 cannot
    // wrap.
    return static_cast<std::size_t>(std::min<std::uint64_t>(resume.index, photos.size() - 1));
}

}  // namespace tolvanex
