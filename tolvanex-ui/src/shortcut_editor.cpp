#include "shortcut_editor.hpp"

namespace tolvanex {

void shortcut_editor_step(App&, WindowContext&) {}

}  // namespace tolvanex
