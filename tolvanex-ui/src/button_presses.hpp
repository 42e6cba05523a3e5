#pragma once
// The state of each mouse button's last press, taken in the frame it went down, for the clicks
// that the grid and the viewer decide when the button is let go.

#include <optional>

#include "app.hpp"
#include "grid_rules.hpp"

namespace tolvanex {

// Records the modifiers, time, place and double-click flag of every button that went down this
// frame, from the frame's window events. Harmless when called more than once in a frame. True
// when a button went down this frame.
bool note_button_presses(App& app, WindowContext& context);

// Right after the widget of a grid cell or of the viewer's image: when a button went down on it
// in this frame, its press is on that photo.
void note_press_on_photo(App& app, PhotoId photo, bool in_viewer);

// A press on a photo in this view (the viewer or the grid) whose button was let go this frame,
// when it makes a click: not dragged away, not cancelled (the pointer taken away, as focus lost
// while holding does), not the second press of a double click. Each press makes one at most.
struct PhotoPress {
    MouseButton button;
    PhotoId photo;
    Modifiers modifiers;
};
std::optional<PhotoPress> released_photo_press(App& app, bool in_viewer);

// A primary click opened the viewer or went back to the grid: its double click's second press,
// wherever it lands, decides nothing, and the key presses still waiting were meant for the view
// that was left (clicks on photos carry their photo and stay).
void view_switched_by_click(App& app);

const ButtonPress& press_of(const App& app, MouseButton button);

}  // namespace tolvanex
