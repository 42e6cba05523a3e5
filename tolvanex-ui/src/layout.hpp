#pragma once
// The grid's justified rows: every photo of a row has the row's height, photos are 6 points apart,
// and every row but the last fills the width exactly. Pure arithmetic, no toolkit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/messages.hpp"
#include "engine/resume.hpp"
#include "geometry.hpp"

namespace tolvanex {

struct GridLayout {
    std::vector<Rect> rects;  // one per laid-out photo, in listing order, content coordinates
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // (start, end) photo indices, end exclusive
    float total_height = 0;
    float width = 0;          // the content width the rects were built with
    float target_height = 0;  // the target row height the rects were built with (at least 1)
    bool dirty = false;       // the next grid frame must rebuild
    std::uint64_t builds = 0;  // how many times it was built: each build may hold other photos
};

// Replaces the content of `layout` with the rows for `photos` (rotations: clockwise quarter turns,
// one per photo) at content width `width` and target row height `target_height`.
void build_grid_layout(GridLayout& layout, const std::vector<PhotoGroup>& photos,
                       const std::vector<std::uint8_t>& rotations, float width, float target_height);

// True when the layout was not built for this content width and target height (a value that is
// not a number never matches), or was marked dirty.
inline bool layout_outdated(const GridLayout& layout, float width, float target_height) {
    return layout.dirty || width != layout.width || target_height != layout.target_height;
}

// The photo of the row below (`down`) or above whose horizontal centre is nearest to that of `index`.
std::size_t nearest_in_adjacent_row(const GridLayout& layout, std::size_t index, bool down);

// The rows that meet the content band top..bottom: first..end (end exclusive), found by bisection.
struct VisibleRows {
    std::size_t first = 0;  // rows wholly above the band
    std::size_t end = 0;    // rows whose top is not below the band's bottom
};
VisibleRows visible_rows(const GridLayout& layout, float top, float bottom);

// What decides the offset that a grid frame forces on its scroll area.
struct ScrollInputs {
    const Resume* pending_resume = nullptr;  // the place an open restores, until the user moves
    bool resume_on_open = false;
    bool busy = false;
    bool scroll_to_selected = false;
    std::size_t selected = 0;
    std::optional<float> benchmark_offset;
};
struct ScrollDecision {
    std::optional<float> target;  // none: the offset the user scrolled to stays
    std::size_t selected = 0;
    bool resume_on_open = false;
    bool resume_held = false;  // the pending resume stays (it waits, or it is this folder's)
};
// A later reason replaces an earlier one: the pending resume point in this frame's listing and
// layout (else the top at the first idle frame after an open), the selected photo, the
// benchmark's offset. The resume point is for the open's folder or it is let go; while a command
// is in flight it waits.
ScrollDecision choose_scroll_target(const GridLayout& layout, const fs::path& folder,
                                    const std::vector<PhotoGroup>& photos, const ScrollInputs& in);

}  // namespace tolvanex
