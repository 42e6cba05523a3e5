#pragma once
// How a press of a mouse button becomes a decision in the line of waiting presses: the state of
// each button's last press, taken in the frame it went down; the multi-click it belongs to; the
// photo or button it went down on; the click decided when the button is let go; and the line
// itself, which key presses share, performed in the order made, each once the reply to the
// command before it is in.

#include <cstddef>
#include <optional>

#include "app.hpp"

namespace tolvanex {

// Records the modifiers, time, place and multi-click of every button that went down this frame,
// from the frame's window events; a key press among them ends the multi-click before it. Harmless
// when called more than once in a frame. True when a button went down this frame.
bool note_button_presses(App& app, WindowContext& context);

// Right after the widget of a grid cell or of the viewer's image: when a button went down on it
// in this frame, its press is on that photo.
void note_press_on_photo(App& app, PhotoId photo, bool in_viewer);

// Right after the widget of a button whose click waits in line (a photo's expand, collapse and
// rotate buttons, the top bar's undo, keep all and reject all): when the primary button went down
// on it in this frame, its press is on that button, for `photo` when the button is a photo's own
// (a grid cell's also selects its photo in its turn). Shift at the press turns a rotation
// counter-clockwise.
void note_press_on_button(App& app, std::size_t action, std::optional<PhotoId> photo, bool in_viewer);

// After the frame's view (the grid or the viewer) is drawn: the press of this view whose button
// was let go this frame, if it makes a click (not dragged away, not cancelled by the pointer taken away, not
// while the editor is open), goes in line behind the presses before it and is performed in its
// turn. A click on a photo decides it unless it is one more press of a multi-click or the viewer
// is at 100 %, where every press pans; a click that switches the view decides nothing when one
// more press of a multi-click, and the press after it, within the double-click time wherever it
// lands, belongs to its multi-click. When a click's turn comes and its photo has left the listing,
// it is dropped, and the status line says why.
void decide_click(App& app, WindowContext& context);

// In line behind the presses before it; a press that finds the line full (max_waiting_presses)
// is not performed, and the status line counts those.
void wait_in_line(App& app, WaitingPress press);

// Performs the waiting presses in order, each on what the one before it left, while no command
// is in flight.
void perform_waiting(App& app, WindowContext& context);

}  // namespace tolvanex
