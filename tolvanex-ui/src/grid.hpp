#pragma once
// The grid of justified rows: the layout and scroll area around it, and its cells.
#include <vector>

#include "app.hpp"
#include "geometry.hpp"

namespace tolvanex {

// One frame of the grid inside the central panel, below the top bar: sets `grid_rect`, lays the
// grid out, shows the scroll area with `draw_grid`, stores `scroll_offset`.
void show_grid(App& app, WindowContext& context);

// The scroll area's content: `width` the content width, `viewport` the visible rectangle in
// content coordinates (y0 the scroll offset).
void draw_grid(App& app, WindowContext& context, float width, Rect viewport);

// The input filter's part: Ctrl with the mouse wheel over `grid_rect` resizes the thumbnails
// instead of scrolling (the wheel events are removed from `raw`).
void resize_thumbnails_by_wheel(App& app, WindowContext& context, std::vector<InputEvent>& raw);

}  // namespace tolvanex
