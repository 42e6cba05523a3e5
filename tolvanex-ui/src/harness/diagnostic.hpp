#pragma once
// The self-test that drives the real window with synthetic input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app.hpp"

namespace tolvanex {

DiagnosticState new_diagnostic_state(const std::filesystem::path& probe_dir);

// The input filter's part: appends this frame's synthetic events.
void append_diagnostic_input(App& app, std::vector<InputEvent>& raw);

// One step per frame; nothing without a DiagnosticState.
void run_diagnostic_step(App& app, WindowContext& context);

void write_diagnostic_close_note(const DiagnosticState& state, std::size_t photo_count, std::uint64_t undo_depth,
                                 bool viewer_open);

}  // namespace tolvanex
