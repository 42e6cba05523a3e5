#pragma once
// The full-screen viewer of the selected photo.
#include "app.hpp"

namespace tolvanex {

// One frame of the viewer inside the central panel, below the top bar.
void draw_viewer(App& app, WindowContext& context);

}  // namespace tolvanex
