#pragma once
// The shortcut editor dialog and the help pane inside it.
#include "app.hpp"

namespace tolvanex {

// The frame step: a pending key capture, the dialog, saving and closing. Returns at once while
// the editor is closed.
void shortcut_editor_step(App& app, WindowContext& context);

}  // namespace tolvanex
