#pragma once
// How a press of a mouse button becomes a click in the line of waiting presses (press_line.hpp):
// the state of each button's last press, taken in the frame it went down; the multi-click it
// belongs to; the photo or button it went down on, as the frame the person saw showed it; the
// click decided when the button is let go.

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
// rotate buttons, the top bar's undo, keep all and reject all), which senses presses however it is
// drawn: when the primary button went down on it in this frame, its press is on that button and
// makes `click`, unless the frame the person saw when pressing drew it disabled. Shift at the
// press turns a rotation counter-clockwise.
void note_press_on_button(App& app, ButtonClick click, bool drawn_enabled = true);

// After the frame's view (the grid or the viewer) is drawn: the press of this view whose button
// was let go this frame, if it makes a click (not dragged away, not cancelled by the pointer taken away, not
// while the editor is open), goes in line behind the presses before it and is performed in its
// turn. A click on a photo decides it unless it is one more press of a multi-click or the viewer
// is at 100 %, where every press pans; a click that switches the view decides nothing when one
// more press of a multi-click, and the presses after it, each within the double-click time of
// the one before, belong to its multi-click wherever the window has moved them.
void decide_click(App& app, WindowContext& context);

// At the end of the frame's drawing: what it showed of the buttons, by which the presses made
// while it was on the screen are judged.
void note_frame_shown(App& app, Instant drawn_at);

}  // namespace tolvanex
