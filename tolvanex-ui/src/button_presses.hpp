#pragma once
// The state of each mouse button's last press, taken in the frame it went down, for the clicks
// that the grid and the viewer decide when the button is let go.
#include <imgui.h>

#include <optional>

#include "app.hpp"
#include "grid_rules.hpp"

namespace tolvanex {

// Records the modifiers, time, place and double-click flag of every button that went down this
// frame, from the frame's window events. Harmless when called more than once in a frame.
void note_button_presses(App& app, WindowContext& context);

// A primary click opened the viewer or went back to the grid: its double click's second press,
// wherever it lands, decides nothing, and the key presses still waiting were meant for the view
// that was left.
void view_switched_by_click(App& app);

const ButtonPress& press_of(const App& app, MouseButton button);

// The first of the three buttons let go this frame, if any.
std::optional<MouseButton> released_button();
ImGuiMouseButton toolkit_button(MouseButton button);

}  // namespace tolvanex
