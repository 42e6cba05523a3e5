#pragma once
// The grid's rules that need no toolkit: which image size a cell asks for, what a click means,
// where a cell's buttons and image go, which rows are prefetched, and Ctrl+wheel resizing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "geometry.hpp"

namespace tolvanex {

// The size tier (longest side in pixels) of a cell `width` x `height` points at
// `pixels_per_point`: the first tier of the file's list that covers the cell, 4096 beyond 3200.
// GIF files have finer tiers, since their animations are decoded whole; for other files a cell
// that the 256-pixel thumbnail covers shows the thumbnail as its tier.
std::uint32_t cell_tier(const std::filesystem::path& file, float width, float height, float pixels_per_point);

enum class MouseButton { primary, secondary, middle };

struct ClickDecision {
    bool reject = false;
    bool through = false;  // every photo from the first listed one up to the clicked one
};

// A click on a photo: left rejects and right keeps (the other way round when `inverted`); a middle
// click or any click with Ctrl rejects through.
ClickDecision click_decision(MouseButton button, bool ctrl, bool inverted);

// The two small buttons at a cell's bottom corners; cells too narrow for both have no rotate button.
struct CellButtons {
    Rect expand;
    std::optional<Rect> rotate;
};
CellButtons cell_buttons(const Rect& cell);

// The rectangle, centred in `cell`, of an image of `width` x `height` pixels turned by `rotation`
// clockwise quarter turns, fitted to the cell (small images are enlarged).
Rect fitted_image_rect(const Rect& cell, float width, float height, std::uint8_t rotation);

// How far (0 to 1) the view's top edge lies into a row that spans row_top..row_bottom.
float row_fraction(float view_top, float row_top, float row_bottom);

// Whether a view that starts at `view_top` has moved since the last frame's offset: by 0.1 points
// or more.
bool view_moved(float view_top, float previous_offset);

// The scroll direction after a frame whose view starts at `view_top`; moves under 0.1 points keep
// the previous direction.
bool scroll_direction(bool scrolling_down, float view_top, float previous_offset);

// Whether the view is in a scroll at toolkit time `now`: it moved less than a quarter of a second
// before, about the longest pause between the wheel steps of a hand that keeps turning.
bool in_scroll(std::optional<double> moved_at, double now);

// The rows (first..end, end exclusive) whose thumbnails are fetched ahead: two beyond the visible
// rows first..end in the scroll direction.
struct RowRange {
    std::size_t first = 0;
    std::size_t end = 0;
};
RowRange prefetch_rows(std::size_t first, std::size_t end, std::size_t row_count, bool scrolling_down);

// The photos whose thumbnails are made ahead into the disk cache, nearest first: those of the rows
// beyond the visible rows first..end and their prefetch rows in the scroll direction, up to
// `look_ahead_photos`, then those on the other side, up to `look_behind_photos`. The thumbnails
// of 1,250 photos take about 220 MB of the disk cache's 512 MiB.
inline constexpr std::size_t look_ahead_photos = 1000;
inline constexpr std::size_t look_behind_photos = 250;
std::vector<std::size_t> look_ahead_order(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows,
                                          std::size_t first, std::size_t end, bool scrolling_down);

// The thumbnail size after one Ctrl+wheel step of `dy` points (positive: larger), within
// 100..2400. A delta that is not a finite number changes nothing.
float wheel_resized(float thumbnail_size, float dy);

// True when a pointer at (x, y) is over the grid's area, edges included.
bool over_grid(const Rect& grid, float x, float y);

}  // namespace tolvanex
