#include "grid_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "common/file_extensions.hpp"
#include "settings/settings.hpp"
#include "textures/image_key.hpp"

namespace tolvanex {

namespace {

// A still's thumbnail is its first tier: a cell it covers gains nothing from a larger decode, which
// costs more than the thumbnail and, in a fast scroll, the decode of a photo coming into view.
constexpr std::array<std::uint32_t, 5> still_tiers = {thumbnail_size, 800, 1600, 3200, 4096};
constexpr std::array<std::uint32_t, 8> gif_tiers = {160, 320, 480, 640, 800, 1600, 3200, 4096};
constexpr std::uint32_t largest_tier = 4096;

}  // namespace

std::uint32_t cell_tier(const std::filesystem::path& file, float width, float height, float pixels_per_point) {
    // fmax ignores a side that is not a number.
    const float want = std::fmax(width, height) * pixels_per_point;
    if (!(want <= 3200.0f)) return largest_tier;
    const std::span<const std::uint32_t> tiers =
        lower_extension(file) == "gif" ? std::span<const std::uint32_t>(gif_tiers) : std::span<const std::uint32_t>(still_tiers);
    for (const std::uint32_t tier : tiers) {
        if (static_cast<float>(tier) >= want) return tier;
    }
    return largest_tier;
}

ClickDecision click_decision(MouseButton button, bool ctrl, bool inverted) {
    if (ctrl || button == MouseButton::middle) return {true, true};
    return {!((button == MouseButton::secondary) != inverted), false};
}

CellButtons cell_buttons(const Rect& cell) {
    const float sx = std::min(28.0f, cell.width());
    const float sy = std::min(28.0f, cell.height());
    const float dx = std::min((cell.width() - sx) / 2, 6.0f);
    const float dy = std::min((cell.height() - sy) / 2, 6.0f);
    CellButtons buttons;
    buttons.expand = Rect{cell.x1 - dx - sx, cell.y1 - dy - sy, cell.x1 - dx, cell.y1 - dy};
    const Rect rotate{cell.x0 + dx, buttons.expand.y0, cell.x0 + dx + sx, buttons.expand.y1};
    if (buttons.expand.x0 - rotate.x1 >= 6.0f) buttons.rotate = rotate;
    return buttons;
}

Rect fitted_image_rect(const Rect& cell, float width, float height, std::uint8_t rotation) {
    if (rotation % 2 == 1) std::swap(width, height);
    float scale = std::min(cell.width() / width, cell.height() / height);
    if (std::isnan(scale)) scale = cell.width() / width;
    const float w = width * scale;
    const float h = height * scale;
    const float cx = (cell.x0 + cell.x1) / 2;
    const float cy = (cell.y0 + cell.y1) / 2;
    return Rect{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

float row_fraction(float view_top, float row_top, float row_bottom) {
    // A row of no height, or a fraction that is not a number, counts as the row's top.
    const float fraction = (view_top - row_top) / (row_bottom - row_top);
    return std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
}

bool view_moved(float view_top, float previous_offset) { return std::abs(view_top - previous_offset) >= 0.1f; }

bool scroll_direction(bool scrolling_down, float view_top, float previous_offset) {
    if (!view_moved(view_top, previous_offset)) return scrolling_down;
    return view_top > previous_offset;
}

bool in_scroll(std::optional<double> moved_at, double now) { return moved_at && now - *moved_at < 0.25; }

RowRange prefetch_rows(std::size_t first, std::size_t end, std::size_t row_count, bool scrolling_down) {
    if (scrolling_down) return {std::min(end, row_count), std::min(end + 2, row_count)};
    return {first >= 2 ? first - 2 : 0, first};
}

std::vector<std::size_t> look_ahead_order(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows,
                                          std::size_t first, std::size_t end, bool scrolling_down) {
    const std::size_t count = rows.size();
    first = std::min(first, count);
    end = std::clamp(end, first, count);
    const RowRange prefetched = prefetch_rows(first, end, count, scrolling_down);
    // Rows after `from`, and rows before `to` nearest first, each within `limit` photos.
    std::vector<std::size_t> order;
    const auto after = [&](std::size_t from, std::size_t limit) {
        const std::size_t stop = order.size() + limit;
        for (std::size_t r = from; r < count && order.size() < stop; ++r) {
            for (std::uint64_t k = rows[r].first; k < rows[r].second && order.size() < stop; ++k) order.push_back(k);
        }
    };
    const auto before = [&](std::size_t to, std::size_t limit) {
        const std::size_t stop = order.size() + limit;
        for (std::size_t r = to; r-- > 0 && order.size() < stop;) {
            for (std::uint64_t k = rows[r].first; k < rows[r].second && order.size() < stop; ++k) order.push_back(k);
        }
    };
    if (scrolling_down) {
        after(prefetched.end, look_ahead_photos);
        before(first, look_behind_photos);
    } else {
        before(prefetched.first, look_ahead_photos);
        after(end, look_behind_photos);
    }
    return order;
}

float wheel_resized(float thumbnail_size, float dy) {
    if (!std::isfinite(dy)) return thumbnail_size;
    // Kept to 1/1000 of a point, so that equal steps up and down come back to the same size
    // instead of drifting by the float's rounding.
    return std::clamp(std::round(thumbnail_size * std::exp(dy * 0.002f) * 1000.0f) / 1000.0f, min_thumbnail_size,
                      max_thumbnail_size);
}

bool over_grid(const Rect& grid, float x, float y) { return x >= grid.x0 && x <= grid.x1 && y >= grid.y0 && y <= grid.y1; }

}  // namespace tolvanex
