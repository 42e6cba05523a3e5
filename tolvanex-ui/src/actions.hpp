#pragma once
// Carrying out the 18 actions.
#include <cstddef>

#include "app.hpp"

namespace tolvanex {

// Carries out the action with this index (shortcuts.hpp's `actions`).
void perform(App& app, std::size_t index, WindowContext& context);

}  // namespace tolvanex
