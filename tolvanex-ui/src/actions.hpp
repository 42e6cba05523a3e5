#pragma once
// Carrying out the 18 actions, and the frame's key dispatch onto them.
#include <cstddef>

#include "app.hpp"

namespace tolvanex {

// The frame step: every key press (not a repeat) of this frame that a shortcut maps to an action
// is consumed from the input and performed, in the order pressed; a press that finds a command in
// flight waits for its reply, with the clicks on photos (at most max_waiting_presses wait). Nothing
// is kept while the editor is open, a text field takes the keys or a folder is being opened.
void dispatch_keys(App& app, WindowContext& context);

// The click on a photo of this view (the viewer or the grid) whose button was let go this frame,
// if any: performed now, or once the presses before it are, the command in flight among them.
// When its turn comes and its photo has left the listing, it is dropped, and the status line says
// why. A grid click also selects its photo.
void decide_photo_click(App& app, WindowContext& context, bool in_viewer);

// Carries out the action with this index (shortcuts.hpp's `actions`).
void perform(App& app, std::size_t index, WindowContext& context);

}  // namespace tolvanex
