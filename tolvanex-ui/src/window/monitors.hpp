#pragma once
// The window system's monitors, the window's frame and its state, for the placement and the
// viewport information. Before the window is shown its frame is asked of the window manager (the
// window has none yet) with a limit of our own; once shown, it is read from the frame's property
// (frame_extents.hpp), which the manager keeps equal to its answer, so the window never drifts by
// its title bar from run to run. No call here waits on the window manager.
#include <optional>
#include <vector>

#include "placement.hpp"
#include "window/frame_extents.hpp"
#include "window/run_window.hpp"
#include "window/viewport.hpp"

namespace tolvanex {

// What the placement before the map leaves for after it.
struct PendingPlacement {
    // The outer corner the window was put at while the manager's frame was not known (its inner
    // corner there): moved by the frame once the manager has set it.
    std::optional<std::pair<int, int>> outer_corner;
    // Maximized once mapped, by a request to the manager: a window that is mapped maximized leaves
    // some managers (IceWM) without its normal size.
    bool maximize = false;
};

std::vector<MonitorArea> monitor_areas();

// Before the window is shown: moves and sizes the window by `place_window`, with the minimum size
// kept within the work area, then leaves the maximize for after the map when `maximized` is set;
// leaves it where it is when the record cannot be applied.
void restore_window_placement(NativeWindow window, const SavedPlacement& saved, bool maximized);

// Without a saved record: the default size where the window system put the window, clamped
// into the work area as a saved record would be.
void place_default_window(NativeWindow window);

// Every turn of the window loop once the window is shown: what the placement left pending, as far
// as the window allows it by now.
void finish_placement(NativeWindow window, bool viewable);

// The window's rectangles and states, with `frame` around it; points are physical pixels divided
// by the window's content scale times `zoom`. Asks the X server only, never the window manager.
ViewportInfo read_viewport(NativeWindow window, const FrameExtents& frame, float zoom);

}  // namespace tolvanex
