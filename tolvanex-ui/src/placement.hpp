#pragma once
// Where the window goes at start: the saved placement clamped into the work area of the monitor
// nearest to the saved position, sized for that monitor's scale. Pure arithmetic in 32-bit
// floats; the window glue supplies the monitors and moves the window.
#include <cstdint>
#include <optional>
#include <span>

#include "settings/settings.hpp"
#include "window/viewport.hpp"

namespace tolvanex {

inline constexpr float min_inner_width = 820.0f;   // points
inline constexpr float min_inner_height = 560.0f;  // points
inline constexpr float title_allowance = 40.0f;    // points kept for the title bar and frame
inline constexpr float least_height_limit = 100.0f;
inline constexpr float default_inner_width = 1240.0f;  // points, a first start's size
inline constexpr float default_inner_height = 820.0f;

struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct MonitorArea {
    PixelRect bounds;     // the whole monitor, physical pixels on the desktop
    PixelRect work_area;  // without panels and docks
    float dpi = 96.0f;
};

// The saved record's numbers: outer top-left corner in physical pixels, inner size in points.
struct SavedPlacement {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// The outer top-left corner and the inner size, in physical pixels.
struct WindowPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t inner_width = 0;
    std::int32_t inner_height = 0;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// Truncation toward zero; values beyond the 32-bit range saturate, NaN gives 0.
std::int32_t to_int32(float value);
// Rounding half away from zero, then as `to_int32`.
std::int32_t round_to_int32(float value);

// The index of the monitor that contains (x, y), else of the one nearest to it; none without
// monitors.
std::optional<std::size_t> nearest_monitor(std::span<const MonitorArea> monitors, std::int32_t x, std::int32_t y);

// None when a number of the record is not finite or no monitor is known: the window then stays
// where the window system put it.
std::optional<WindowPlacement> place_window(const SavedPlacement& saved, std::span<const MonitorArea> monitors);

// The least inner size, in physical pixels, that the window may have on the monitor nearest to
// (x, y): the minimum in points at that monitor's scale, within its work area by the limits of
// place_window, so that a window manager that keeps the minimum keeps the window on the screen
// too; none without monitors.
struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
std::optional<PixelSize> minimum_inner_size(std::span<const MonitorArea> monitors, std::int32_t x, std::int32_t y);

// A first start: the default size at the window's outer corner (physical pixels), placed by the
// same rule as a saved record, so that it fits a small work area too.
SavedPlacement default_placement(std::int32_t x, std::int32_t y);

// The record's upkeep, every frame of a normal run: the last normal geometry (outer corner in
// pixels, inner size in points), or only `maximized` set while the window is maximized; nothing
// changes while it is full screen or minimized, while it settles after full screen, or while the
// window system lacks a rectangle.
void update_window_record(std::optional<Window>& record, const ViewportInfo& viewport, float pixels_per_point);

}  // namespace tolvanex
