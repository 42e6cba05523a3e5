#pragma once
// The self-test that drives the real window with synthetic input: the window side of its script
// (harness/diagnostic_script.hpp).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app.hpp"

namespace tolvanex {

// The input filter's part: appends this frame's synthetic events.
void append_diagnostic_input(App& app, std::vector<InputEvent>& raw);

// Once per frame, after the shortcut editor: saves screenshots, then runs at most one stage;
// nothing without a DiagnosticState.
void run_diagnostic_step(App& app, WindowContext& context);

// FAIL.txt with the stage reached, unless this run already wrote its verdict.
void write_diagnostic_close_note(DiagnosticState& state, std::size_t photo_count, std::uint64_t undo_depth,
                                 bool viewer_open);

}  // namespace tolvanex
