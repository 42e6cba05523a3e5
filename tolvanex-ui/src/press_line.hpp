#pragma once
// The line of waiting presses: key presses and clicks made while a command is in flight wait
// here in the order made, and each is performed once the reply to the command before it is in,
// on what the presses before it left. Keys go in line from the frame's key dispatch, clicks from
// the clicks (clicks.hpp); both are carried out by the actions (actions.hpp).
#include "app.hpp"

namespace tolvanex {

// The frame step: every key press (not a repeat) of this frame that a shortcut maps to an action
// is consumed from the input and goes in line, in the order pressed; then the line is performed.
// Nothing is kept while the editor is open, a text field takes the keys or a folder is being
// opened.
void dispatch_keys(App& app, WindowContext& context);

// In line behind the presses before it; a press that finds the line full (max_waiting_presses)
// is not performed, and the status line counts those.
void wait_in_line(App& app, WaitingPress press);

// Performs the waiting presses in order, each on what the one before it left, while no command
// is in flight. A click that went in line in one view and whose turn comes in the other (a press
// before it opened or closed the viewer) is decided in the view it lands in: on the viewer's
// photo, or, landing in the grid, where nothing of the viewer is, not at all, and the status line
// says why. A click whose photo has left the listing is dropped, and the status line says why.
void perform_waiting(App& app, WindowContext& context);

}  // namespace tolvanex
