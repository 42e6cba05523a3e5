#pragma once
// What the window shows without a folder, and the status line over the content.
#include <string_view>

#include "app.hpp"
#include "style.hpp"

namespace tolvanex {

// The empty state's column, below the space the frame leaves above it; centres its items.
void draw_empty_state(App& app, WindowContext& context);

// The status line: its floating area ("status-overlay") over the content, with its box.
void draw_status_overlay(App& app, WindowContext& context, std::string_view text, Colour colour);

// While the still shown for `key` stands in for an animation that was refused, the status line
// says why, as a notice: the first time its file's still is drawn, and renewed in every frame
// while `renew` (the pointer is on it).
void explain_still(App& app, const ImageKey& key, bool renew);

}  // namespace tolvanex
