#pragma once
// The window system's monitors, the window's frame and its state, for the placement and the
// viewport information. The frame extents are taken the same way when the position is read and
// when it is restored, so the window never drifts by its title bar from run to run.
#include <vector>

#include "placement.hpp"
#include "window/run_window.hpp"
#include "window/viewport.hpp"

namespace tolvanex {

std::vector<MonitorArea> monitor_areas();

// Moves and sizes the window by `place_window`, then maximizes it when `maximized` is set;
// leaves it where it is when the record cannot be applied.
void restore_window_placement(NativeWindow window, const SavedPlacement& saved, bool maximized);

// Without a saved record: the default size where the window system put the window, clamped
// into the work area as a saved record would be.
void place_default_window(NativeWindow window);

// The window's rectangles and states; points are physical pixels divided by the window's content
// scale times `zoom`.
ViewportInfo read_viewport(NativeWindow window, float zoom);

}  // namespace tolvanex
