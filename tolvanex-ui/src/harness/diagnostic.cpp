/*
 * Runs a scripted diagnostic inside the live window. Synthetic input from the script is appended
 * to each frame's raw input. Once per frame, run_diagnostic_step saves any screenshots, asks
 * diagnostic_pacing whether a stage is due, and if so hands run_stage a DiagnosticView snapshot of
 * the app and applies the StageEffects it returns. The run ends in PASS.txt, FAIL.txt or a close
 * note, each written at most once through verdict_written, followed by a close command to the
 * window.
 */
#include "harness/diagnostic.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text_format.hpp"
#include "harness/diagnostic_script.hpp"
#include "harness/result_files.hpp"
#include "harness/screenshot_file.hpp"

namespace tolvanex {

namespace {

constexpr Modifiers no_modifiers{};
constexpr Modifiers ctrl_held{.ctrl = true};

// Synthetic events carry Ctrl as their only modifier; every other modifier is always off.
Modifiers with_ctrl(bool ctrl) { return ctrl ? ctrl_held : no_modifiers; }

// Button events are always the primary button, and wheel events move only vertically, in lines. A
// modifiers event, and any kind the switch does not return for, becomes a ModifiersEvent carrying
// only the Ctrl state.
InputEvent input_event(const SyntheticEvent& e) {
    using Kind = SyntheticEvent::Kind;
    switch (e.kind) {
        case Kind::pointer_moved:
            return PointerMoved{e.point.x, e.point.y};
        case Kind::button:
            return ButtonEvent{PointerButton::primary, e.pressed, e.point.x, e.point.y, with_ctrl(e.ctrl)};
        case Kind::wheel:
            return WheelEvent{WheelUnit::line, 0.0f, e.wheel_lines, with_ctrl(e.ctrl)};
        case Kind::key:
            return key_event(e.key, e.pressed, with_ctrl(e.ctrl));
        case Kind::modifiers:
            break;
    }
    return ModifiersEvent{with_ctrl(e.ctrl)};
}

// An index past the rotation list gives none instead of reading out of range, for example a
// selected index when the list is shorter.
std::optional<std::uint8_t> rotation_at(const App& app, std::size_t index) {
    if (index < app.rotations.size()) return app.rotations[index];
    return std::nullopt;
}

// Copies only the values the stages compare, so run_stage reads neither App nor the window
// directly.
DiagnosticView view_of(const App& app, const DiagnosticState& state, const WindowContext& context) {
    DiagnosticView v;
    v.count = app.photos.size();
    v.undo = app.undo_depth;
    v.viewer_open = app.viewer_open;
    v.native_zoom = app.native_zoom;
    if (app.decision_feedback) v.feedback_reject = app.decision_feedback->reject;
    v.selected_turns = rotation_at(app, app.selected);
    // The third photo's id and turns are filled only when at least three photos are listed;
    // otherwise they keep the view's defaults.
    if (app.photos.size() >= 3) {
        v.third_id = app.photos[2].id;
        v.third_turns = rotation_at(app, 2);
    }
    if (state.target) {
        // The target is looked up by id, not by position, so it still counts as listed after other
        // photos move.
        const auto found = std::ranges::find(app.photos, *state.target, &PhotoGroup::id);
        if (found != app.photos.end()) {
            v.target_listed = true;
            v.target_turns = rotation_at(app, static_cast<std::size_t>(found - app.photos.begin()));
        }
    }
    v.editor_message = app.editor_message.has_value();
    v.editor_open = app.editor_open;
    v.capturing = app.capturing != 255;
    v.shortcut_overrides = app.settings.shortcuts.size();
    // Only the stage that checks the saved shortcut reads the file.
    if (state.step == 32) {
        // state.step has already been incremented when the view is built, so this read happens
        // during stage 32 itself.
        const Settings saved = load_settings(state.probe_dir / "settings.json");
        v.saved_space_keeps = action_for_key(saved.shortcuts, Key::Space, Modifiers{}) == action_keep;
    }
    if (!app.grid_layout.rects.empty()) v.first_rect_width = app.grid_layout.rects.front().width();
    v.thumbnail_size = app.settings.thumbnail_size;
    v.ui_zoom = context.zoom_factor();
    v.inverted = app.settings.inverted;
    v.notice = app.notice.has_value();
    v.grid_centre = centre_of(app.grid_rect);
    return v;
}

// Saves this frame's screenshots; the first that cannot be written fails the run at this stage.
std::optional<std::string> save_screenshots(const DiagnosticState& state, const WindowContext& context) {
    for (const InputEvent& event : context.events()) {
        const auto* shot = std::get_if<ScreenshotEvent>(&event);
        if (shot == nullptr) continue;
        const auto written = write_png_file(state.probe_dir / ("screen-" + std::to_string(state.step) + ".png"),
                                            shot->width, shot->height, shot->rgba);
        if (!written) return format_text("Screenshot of stage {} failed: {}", state.step, written.error());
    }
    return std::nullopt;
}

// A verdict that cannot be written is remembered by the result files for the program's exit.
void write_verdict(DiagnosticState& state, std::string_view name, std::string_view text, WindowContext& context) {
    (void)write_result_file(state.probe_dir, name, text);
    state.verdict_written = true;
    context.send(CloseCommand{});
}

}  // namespace

void append_diagnostic_input(App& app, std::vector<InputEvent>& raw) {
    if (!app.diagnostic_state) return;
    // Each frame's synthetic events are taken from the state and appended after the real input, in
    // script order.
    for (const SyntheticEvent& event : take_synthetic_input(*app.diagnostic_state)) raw.push_back(input_event(event));
}

void run_diagnostic_step(App& app, WindowContext& context) {
    if (!app.diagnostic_state) return;
    DiagnosticState& state = *app.diagnostic_state;
    // The first call clears old verdicts and forces the default settings once; marking grid_layout
    // dirty makes the grid lay itself out again at the default size.
    if (!state.started) {
        // Files of an earlier run must not stand for this one.
        remove_stale_results(state.probe_dir, {"PASS.txt", "FAIL.txt"});
        // The script's clicks and sizes assume the default mouse buttons and thumbnail size,
        // whatever the probe's settings file says.
        app.settings.thumbnail_size = default_thumbnail_size;
        app.settings.inverted = false;
        app.grid_layout.dirty = true;
        state.started = true;
    }
    // Screenshots are saved before the verdict check, so one requested by the last stage is still
    // written after PASS or FAIL. A failed save fails the run only while no verdict exists yet.
    const std::optional<std::string> unsaved = save_screenshots(state, context);
    if (state.verdict_written) return;
    if (unsaved) return write_verdict(state, "FAIL.txt", *unsaved, context);

    const Instant now = Clock::now();
    const DiagnosticPacing pacing = diagnostic_pacing(state, now, !app.busy && !app.checking_copies,
                                                      app.texture_manager.uploads(), app.photos.size());
    // A timed-out run writes the close note, which becomes FAIL.txt unless a verdict already
    // exists, and then closes the window.
    if (pacing.turn == DiagnosticTurn::timed_out) {
        write_diagnostic_close_note(state, app.photos.size(), app.undo_depth, app.viewer_open);
        context.send(CloseCommand{});
        return;
    }
    if (pacing.turn == DiagnosticTurn::wait) {
        // The step is due at a known instant: a frame then, not at the next idle repaint.
        if (pacing.wake_in) context.request_repaint_after(*pacing.wake_in);
        return;
    }

    // The counter rises before run_stage, so the first stage run is stage 1 and view_of sees the
    // new number.
    state.last_step = now;
    ++state.step;
    const StageEffects effects = run_stage(state, view_of(app, state, context));
    // Effects are taken in order: a failure wins over a pass, and a pass over a close note. Any of
    // these ends the step before the screenshot, size, zoom or window-size effects can apply.
    if (effects.failure) return write_verdict(state, "FAIL.txt", *effects.failure, context);
    if (effects.passed) return write_verdict(state, "PASS.txt", diagnostic_pass_text, context);
    if (effects.close_note) {
        write_diagnostic_close_note(state, app.photos.size(), app.undo_depth, app.viewer_open);
        context.send(CloseCommand{});
        return;
    }
    if (effects.screenshot) context.send(ScreenshotCommand{});
    if (effects.thumbnail_size) app.settings.thumbnail_size = *effects.thumbnail_size;
    if (effects.ui_zoom) context.set_zoom_factor(*effects.ui_zoom);
    if (effects.inner_size) context.send(InnerSizeCommand{(*effects.inner_size)[0], (*effects.inner_size)[1]});
    // The injected input goes in before the next frame; the next stage is due in 700 ms.
    if (synthetic_input_pending(state)) context.request_repaint();
    context.request_repaint_after(diagnostic_step_interval);
}

void write_diagnostic_close_note(DiagnosticState& state, std::size_t photo_count, std::uint64_t undo_depth,
                                 bool viewer_open) {
    // A call after a PASS, a FAIL or an earlier note writes nothing. The note never closes the
    // window itself; run_diagnostic_step sends the close command after each call.
    if (state.verdict_written) return;
    (void)write_result_file(state.probe_dir, "FAIL.txt",
                            diagnostic_close_note_text(state, photo_count, undo_depth, viewer_open));
    state.verdict_written = true;
}

}  // namespace tolvanex
