#pragma once
// The window system's monitors, the window's frame and its state, for the placement and the
// viewport information. Before the window is shown its frame is asked of the window manager (the
// window has none yet); once shown, it is read from the frame's property (frame_extents.hpp), which
// the manager keeps equal to its answer, so the window never drifts by its title bar from run to run.
#include <vector>

#include "placement.hpp"
#include "window/frame_extents.hpp"
#include "window/run_window.hpp"
#include "window/viewport.hpp"

namespace tolvanex {

std::vector<MonitorArea> monitor_areas();

// Before the window is shown: moves and sizes the window by `place_window`, then maximizes it when `maximized` is set;
// leaves it where it is when the record cannot be applied.
void restore_window_placement(NativeWindow window, const SavedPlacement& saved, bool maximized);

// Without a saved record: the default size where the window system put the window, clamped
// into the work area as a saved record would be.
void place_default_window(NativeWindow window);

// The window's rectangles and states, with `frame` around it; points are physical pixels divided
// by the window's content scale times `zoom`. Asks the X server only, never the window manager.
ViewportInfo read_viewport(NativeWindow window, const FrameExtents& frame, float zoom);

}  // namespace tolvanex
