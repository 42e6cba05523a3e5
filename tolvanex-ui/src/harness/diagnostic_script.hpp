#pragma once
// The self-test's script: its 55 stages, their checks and texts, its pacing and the synthetic input
// it injects, apart from the window. The window side (diagnostic.cpp) fills a DiagnosticView from
// the App before each stage and carries out the StageEffects afterwards.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/records.hpp"

namespace tolvanex {

inline constexpr std::string_view diagnostic_pass_text =
    "Keyboard, batch click, undo, full screen, zoom, rotation, resize/UI scale, collapse, shortcut "
    "editing/conflicts/persistence/dispatch keep/reject-all icons very large thumbnails, Ctrl+wheel, rotate on "
    "photo, decision glow and mouse swap notice verified";

inline constexpr std::uint64_t diagnostic_stage_count = 55;
inline constexpr auto diagnostic_step_interval = std::chrono::milliseconds(700);
inline constexpr auto diagnostic_time_limit = std::chrono::seconds(45);

// What the stages read of the running program, taken just before the stage runs.
struct DiagnosticView {
    std::uint64_t count = 0;  // listed photos
    std::uint64_t undo = 0;
    bool viewer_open = false;
    bool native_zoom = false;
    std::optional<bool> feedback_reject;         // the last decision's reject flag, when one is shown
    std::optional<std::uint8_t> selected_turns;  // rotation entry of the selected photo
    std::optional<PhotoId> third_id;             // the photo at index 2
    std::optional<std::uint8_t> third_turns;
    bool target_listed = false;  // the state's `target` is in the listing
    std::optional<std::uint8_t> target_turns;
    bool editor_message = false;
    bool editor_open = false;
    bool capturing = false;
    std::size_t shortcut_overrides = 0;
    bool saved_space_keeps = false;  // the probe directory's settings map Space to keep
    std::optional<float> first_rect_width;
    float thumbnail_size = 0;
    float ui_zoom = 1;
    bool inverted = false;
    bool notice = false;
    Point grid_centre;
};

// What the window must do after a stage.
struct StageEffects {
    std::optional<std::string> failure;  // to FAIL.txt, then close; the stage did nothing else
    bool passed = false;                 // PASS.txt, then close
    bool close_note = false;             // the verdict found a wrong final state: close note, close
    bool screenshot = false;
    std::optional<float> thumbnail_size;
    std::optional<float> ui_zoom;
    std::optional<std::array<float, 2>> inner_size;  // points
};

// Runs stage `state.step` (already advanced; above 55 the verdict) against `view`: its check, then
// its action on the state's queues and points, the rest as effects.
StageEffects run_stage(DiagnosticState& state, const DiagnosticView& view);

enum class DiagnosticTurn { wait, run_step, timed_out };

struct DiagnosticPacing {
    DiagnosticTurn turn = DiagnosticTurn::wait;
    std::optional<HarnessClock::duration> wake_in;  // when waiting only for time: when the step is due
};

// Whether a stage may run now: only when idle, once min(count, 12) images were uploaded, and 700 ms
// after the last one; more than 45 s after the start the run has timed out.
DiagnosticPacing diagnostic_pacing(const DiagnosticState& state, HarnessInstant now, bool idle, std::uint64_t uploads,
                                   std::uint64_t count);

// One synthetic input event, in points.
struct SyntheticEvent {
    enum class Kind : std::uint8_t { pointer_moved, button, wheel, modifiers, key };
    Kind kind = Kind::modifiers;
    Point point{};         // pointer_moved, button
    bool pressed = false;  // button, key
    bool ctrl = false;     // button, wheel, modifiers, key
    Key key = Key::A;      // key
    float wheel_lines = 0; // wheel: vertical steps, positive away from the user
    bool operator==(const SyntheticEvent&) const = default;
};

// The events to append before the next frame, in order; takes them out of the state (the wheel
// point, the pending button, the key queue and the batch click). Every frame's events reset the
// modifiers first, except in the frame after a Ctrl+click, in which the window delivers its release.
std::vector<SyntheticEvent> take_synthetic_input(DiagnosticState& state);

// True when take_synthetic_input would give more than the modifier reset.
bool synthetic_input_pending(const DiagnosticState& state);

// "Diagnostic closed at stage {}: photos {}/{}, undo {}, viewer {}".
std::string diagnostic_close_note_text(const DiagnosticState& state, std::uint64_t count, std::uint64_t undo,
                                       bool viewer_open);

// None, or Some([412.5 300.0]).
std::string format_point_debug(const std::optional<Point>& point);

}  // namespace tolvanex
