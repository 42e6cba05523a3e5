#pragma once
// What the window shows without a folder, and the status line over the content.
#include <string_view>

#include "app.hpp"
#include "style.hpp"

namespace tolvanex {

// The empty state's column; called inside a top-down layout centred horizontally.
void draw_empty_state(App& app, WindowContext& context);

// The content of the status overlay's box.
void draw_status_overlay(App& app, WindowContext& context, std::string_view text, Colour colour);

}  // namespace tolvanex
