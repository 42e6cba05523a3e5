#include "viewer.hpp"

namespace tolvanex {

void draw_viewer(App&, WindowContext&) {}

}  // namespace tolvanex
