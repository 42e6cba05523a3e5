#pragma once
// Carrying out the 18 actions, and the frame's key dispatch onto them.
#include <cstddef>

#include "app.hpp"

namespace tolvanex {

// The frame step: the first key press (not a repeat) of this frame that a shortcut maps to an
// action is consumed from the input and performed. Not called while busy or while the editor is
// open.
void dispatch_keys(App& app, WindowContext& context);

// Carries out the action with this index (shortcuts.hpp's `actions`).
void perform(App& app, std::size_t index, WindowContext& context);

}  // namespace tolvanex
