/*
 * Start geometry from a saved record and the known monitors: nearest_monitor picks the monitor
 * containing or nearest a point, scale_of turns its dpi into a factor of at least 1, and
 * place_window and minimum_inner_size apply the same limits, converting between points and pixels
 * by that factor. update_window_record keeps the record that place_window reads at the next start.
 */
#include "placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvanex {

namespace {

// Squared distance from (x, y) to the rectangle; 0 inside (right and bottom edges excluded).
std::int64_t distance_squared(const PixelRect& rect, std::int32_t x, std::int32_t y) {
    // Outside the rectangle the distance runs to its last pixel column or row (right - 1, bottom -
    // 1), hence the + 1.
    const std::int64_t dx = x < rect.left ? std::int64_t{rect.left} - x : x >= rect.right ? std::int64_t{x} - rect.right + 1 : 0;
    const std::int64_t dy = y < rect.top ? std::int64_t{rect.top} - y : y >= rect.bottom ? std::int64_t{y} - rect.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

}  // namespace

std::int32_t to_int32(float value) {
    if (std::isnan(value)) return 0;
    // 2147483648 is 2^31 and exact as a float; values at or past it are saturated before the cast.
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t round_to_int32(float value) { return to_int32(std::round(value)); }

std::optional<std::size_t> nearest_monitor(std::span<const MonitorArea> monitors, std::int32_t x, std::int32_t y) {
    std::optional<std::size_t> best;
    std::int64_t best_distance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const std::int64_t distance = distance_squared(monitors[i].bounds, x, y);
        // Strict less keeps the first of equally near monitors, so the first one containing the
        // point wins.
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

float scale_of(const MonitorArea& monitor) {
    // A non-finite dpi or one below 96 gives scale 1; 144 dpi gives 1.5.
    const float dpi = std::isfinite(monitor.dpi) ? monitor.dpi : 96.0f;
    return std::max(dpi, 96.0f) / 96.0f;
}

}  // namespace

std::optional<WindowPlacement> place_window(const SavedPlacement& saved, std::span<const MonitorArea> monitors) {
    if (!std::isfinite(saved.x) || !std::isfinite(saved.y) || !std::isfinite(saved.width) ||
        !std::isfinite(saved.height)) {
        return std::nullopt;
    }
    const auto index = nearest_monitor(monitors, to_int32(saved.x), to_int32(saved.y));
    if (!index) return std::nullopt;
    const MonitorArea& monitor = monitors[*index];
    const auto left = static_cast<float>(monitor.work_area.left);
    const auto top = static_cast<float>(monitor.work_area.top);
    const auto right = static_cast<float>(monitor.work_area.right);
    const auto bottom = static_cast<float>(monitor.work_area.bottom);
    const float s = scale_of(monitor);

    // At scale 1.5 on a 1920-pixel work area the cap is 1280 points, so a saved 1240 stays and
    // becomes 1860 pixels.
    const float width = std::min((right - left) / s, std::max(saved.width, min_inner_width)) * s;  // pixels
    // The height's cap (work area less title_allowance, in points) never falls below
    // least_height_limit, and the cap wins over the minimum.
    const float height = std::min(std::max(saved.height, min_inner_height),
                                  std::max((bottom - top) / s - title_allowance, least_height_limit));  // points
    // When the window is larger than the work area these fall back to its left or top edge, so
    // clamp always gets a low bound not above the high one.
    const float x_max = std::max(right - width, left);
    const float y_max = std::max(bottom - (title_allowance + height) * s, top);
    return WindowPlacement{round_to_int32(std::clamp(saved.x, left, x_max)),
                           round_to_int32(std::clamp(saved.y, top, y_max)), round_to_int32(width),
                           round_to_int32(height * s)};
}

std::optional<PixelSize> minimum_inner_size(std::span<const MonitorArea> monitors, std::int32_t x, std::int32_t y) {
    const auto index = nearest_monitor(monitors, x, y);
    if (!index) return std::nullopt;
    const PixelRect& work = monitors[*index].work_area;
    const float s = scale_of(monitors[*index]);
    // Same caps as place_window applied to the minimum, so place_window never sizes the window
    // below this.
    const float width = std::min(static_cast<float>(work.right - work.left) / s, min_inner_width);  // points
    const float height = std::min(
        min_inner_height, std::max(static_cast<float>(work.bottom - work.top) / s - title_allowance, least_height_limit));
    return PixelSize{round_to_int32(width * s), round_to_int32(height * s)};
}

SavedPlacement default_placement(std::int32_t x, std::int32_t y) {
    return SavedPlacement{static_cast<float>(x), static_cast<float>(y), default_inner_width, default_inner_height};
}

void update_window_record(std::optional<Window>& record, const ViewportInfo& viewport, float pixels_per_point) {
    if (viewport.settling || viewport.fullscreen.value_or(false) || viewport.minimized.value_or(false)) return;
    if (viewport.maximized.value_or(false)) {
        // Only the flag, so the last normal geometry stays for restoring; with no record yet none
        // is made.
        if (record) record->maximized = true;
        return;
    }
    if (!viewport.inner_rect || !viewport.outer_rect) return;
    record = Window{{viewport.outer_rect->x0 * pixels_per_point, viewport.outer_rect->y0 * pixels_per_point},
                    {viewport.inner_rect->width(), viewport.inner_rect->height()},
                    false};
}

}  // namespace tolvanex
