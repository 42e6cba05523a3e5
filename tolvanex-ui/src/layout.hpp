#pragma once
// The grid's justified rows: every photo of a row has the row's height, photos are 6 points apart,
// and every row but the last fills the width exactly. Pure arithmetic, no toolkit.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/messages.hpp"
#include "geometry.hpp"

namespace tolvanex {

struct GridLayout {
    std::vector<Rect> rects;  // one per laid-out photo, in listing order, content coordinates
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // (start, end) photo indices, end exclusive
    float total_height = 0;
    float width = 0;          // the content width the rects were built with
    float target_height = 0;  // the target row height the rects were built with (at least 1)
    bool dirty = false;       // the next grid frame must rebuild
};

// Replaces the content of `layout` with the rows for `photos` (rotations: clockwise quarter turns,
// one per photo) at content width `width` and target row height `target_height`.
void build_grid_layout(GridLayout& layout, const std::vector<PhotoGroup>& photos,
                       const std::vector<std::uint8_t>& rotations, float width, float target_height);

// The photo of the row below (`down`) or above whose horizontal centre is nearest to that of `index`.
std::size_t nearest_in_adjacent_row(const GridLayout& layout, std::size_t index, bool down);

}  // namespace tolvanex
