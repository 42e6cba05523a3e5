#include "top_bar.hpp"

namespace tolvanex {

void draw_top_panel(App&, WindowContext&, bool, Instant) {}

}  // namespace tolvanex
