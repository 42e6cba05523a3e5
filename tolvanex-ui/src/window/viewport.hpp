#pragma once
// What the App may ask of its window after the frame, and what it may know of it.
#include <optional>
#include <variant>

#include "geometry.hpp"

namespace tolvanex {

struct CloseCommand {};
struct FullscreenCommand {
    bool on = true;
};
// The inner (client) size, in points.
struct InnerSizeCommand {
    float width = 0;
    float height = 0;
};
// The outer top-left corner (frame included), in points.
struct OuterPositionCommand {
    float x = 0;
    float y = 0;
};
// The frame's pixels, read after drawing; delivered as a ScreenshotEvent in a later frame.
struct ScreenshotCommand {};

using ViewportCommand =
    std::variant<CloseCommand, FullscreenCommand, InnerSizeCommand, OuterPositionCommand, ScreenshotCommand>;

// The window as seen at the start of the frame. Rectangles are in points on the desktop; a
// state the window system does not report is none.
struct ViewportInfo {
    std::optional<Rect> inner_rect;
    std::optional<Rect> outer_rect;
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    bool focused = false;
    float content_scale = 1.0f;  // the monitor's physical pixels per point at zoom 1
    // Full screen, or just back from it while the window manager still changes the window's
    // state: the rectangles and states are not the user's window.
    bool settling = false;
    // Mapped with its frame: not before the manager maps it, nor on another workspace, where some
    // managers (IceWM, Xfwm4) unmap a window without minimizing it.
    bool viewable = true;
};

}  // namespace tolvanex
