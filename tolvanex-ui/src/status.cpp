#include "status.hpp"

namespace tolvanex {

void draw_empty_state(App&, WindowContext&) {}

void draw_status_overlay(App&, WindowContext&, std::string_view, Colour) {}

}  // namespace tolvanex
