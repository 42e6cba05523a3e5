#pragma once
// Carrying out the 18 actions, and the frame's key dispatch onto them.
#include <cstddef>

#include "app.hpp"

namespace tolvanex {

// The frame step: every key press (not a repeat) of this frame that a shortcut maps to an action
// is consumed from the input and performed, in the order pressed; a press that finds a command in
// flight waits for its reply in the line it shares with the clicks (clicks.hpp). Nothing is kept
// while the editor is open, a text field takes the keys or a folder is being opened.
void dispatch_keys(App& app, WindowContext& context);

// Carries out the action with this index (shortcuts.hpp's `actions`).
void perform(App& app, std::size_t index, WindowContext& context);

}  // namespace tolvanex
