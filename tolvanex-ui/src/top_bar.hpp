#pragma once
// The row at the top of the window: folder, counter, size slider, toolbar buttons.
#include "app.hpp"

namespace tolvanex {

// The content of the top bar's row; `frame_time` is the frame's clock reading.
void draw_top_panel(App& app, WindowContext& context, bool command_slow, Instant frame_time);

}  // namespace tolvanex
