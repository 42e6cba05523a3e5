#include "grid.hpp"

namespace tolvanex {

void show_grid(App&, WindowContext&) {}

void draw_grid(App&, WindowContext&, float, Rect) {}

void resize_thumbnails_by_wheel(App&, WindowContext&, std::vector<InputEvent>&) {}

}  // namespace tolvanex
