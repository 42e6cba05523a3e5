#pragma once
// How a press of a mouse button becomes a decision in the line of waiting presses: the state of
// each button's last press, taken in the frame it went down; the multi-click it belongs to; the
// click on a photo decided when the button is let go; and the line itself, which key presses
// share, performed in the order made, each once the reply to the command before it is in.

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

// The click on a photo of this view (the viewer or the grid) whose button was let go this frame,
// if any: performed now, or once the presses before it are, the command in flight among them.
// When its turn comes and its photo has left the listing, it is dropped, and the status line says
// why. A grid click also selects its photo.
void decide_photo_click(App& app, WindowContext& context, bool in_viewer);

// A primary click opened the viewer or went back to the grid: its double click's second press,
// wherever it lands, decides nothing, and the key presses still waiting were meant for the view
// that was left (clicks on photos carry their photo and stay).
void view_switched_by_click(App& app);

const ButtonPress& press_of(const App& app, MouseButton button);

// In line behind the presses before it; a press that finds the line full (max_waiting_presses)
// is not performed, and the status line counts those.
void wait_in_line(App& app, WaitingPress press);

// Performs the waiting presses in order, each on what the one before it left, while no command
// is in flight.
void perform_waiting(App& app, WindowContext& context);

}  // namespace tolvanex
