/*
 * Holds the self-test's script as plain functions over a DiagnosticState and a DiagnosticView, and
 * never touches the window. On each turn, diagnostic_pacing decides whether a stage may run.
 * run_stage then checks the view taken just before it, queues keys, pointer actions, a wheel step
 * or a batch click in the state, and returns everything else as StageEffects. take_synthetic_input
 * drains those queued requests into ordered events for the next frame, so an action queued by one
 * stage is usually checked by the stage after it. The texts built here end up in the verdict and
 * close-note files.
 */
#include "harness/diagnostic_script.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/text_format.hpp"

namespace tolvanex {

namespace {

// Spells booleans as the verdict texts show them, e.g. "viewer false".
std::string_view yes_no(bool value) { return value ? "true" : "false"; }

std::string turns_debug(const std::optional<std::uint8_t>& turns) {
    // std::to_string promotes the byte to int, so 3 turns print as Some(3) rather than as a
    // character; a missing entry prints None.
    return turns ? "Some(" + std::to_string(*turns) + ")" : "None";
}

// Queued keys are pressed and released together before the next frame. undo_key sends Ctrl+Z,
// while key(s, Key::Z) sends the plain Z used by the zoom stage.
void key(DiagnosticState& state, Key k) { state.key_queue.push_back(SyntheticKey{k, false}); }
void undo_key(DiagnosticState& state) { state.key_queue.push_back(SyntheticKey{Key::Z, true}); }

// A point that was never recorded injects nothing; the check after it then fails.
void pointer(DiagnosticState& state, const std::optional<Point>& point, PointerAction action) {
    // A missing point also clears any action still pending from before, so no earlier click is
    // carried into this stage.
    if (!point) {
        state.pointer_action = PointerAction::none;
        return;
    }
    state.pointer_point = *point;
    state.pointer_action = action;
}

std::string generic_failure(std::uint64_t stage, const DiagnosticView& v) {
    return format_text("Stage {} failed: photos {}, history {}, viewer {}, zoom {}", stage, v.count, v.undo,
                       yes_no(v.viewer_open), yes_no(v.native_zoom));
}

std::string rotate_failure(std::uint64_t stage, const DiagnosticState& s, const DiagnosticView& v) {
    return format_text("Rotate on photo failed at stage {}: turns {}, photos {}/{}, undo {}", stage,
                       turns_debug(v.target_turns), v.count, s.baseline_count, v.undo);
}

StageEffects failed(std::string text) {
    StageEffects effects;
    effects.failure = std::move(text);
    return effects;
}

StageEffects shot() {
    StageEffects effects;
    effects.screenshot = true;
    return effects;
}

}  // namespace

StageEffects run_stage(DiagnosticState& s, const DiagnosticView& v) {
    // base is read before stage 1 records it; stage 1 is the only stage that does not use it.
    const std::uint64_t stage = s.step;
    const std::uint64_t base = s.baseline_count;
    StageEffects effects;
    switch (stage) {
        case 1:
            // Every later count check compares against this number, e.g. a baseline of 20 photos.
            s.baseline_count = v.count;
            return shot();
        case 2:
            key(s, Key::K);
            return effects;
        case 3:
            // K must have kept one photo, e.g. 20 becomes 19. The reject flag is optional, so
            // feedback that is not shown fails here as well as a reject.
            if (v.count + 1 != base || v.feedback_reject != false) return failed(generic_failure(stage, v));
            return shot();
        case 4:
        case 8:
        case 16:
            // Stages 5 and 9 then check that undo restored the baseline with an empty history; the
            // undo at stage 16 is checked only by the final verdict.
            undo_key(s);
            return effects;
        case 5:
        case 9:
            if (v.count != base || v.undo != 0) return failed(generic_failure(stage, v));
            return shot();
        case 6:
            // take_synthetic_input turns this into one Ctrl+click on the third photo's cell, or
            // drops it if that cell was never drawn.
            s.batch_click = true;
            return effects;
        case 7:
            // The batch click must have sorted exactly three photos, e.g. 20 down to 17.
            if (v.count + 3 != base) return failed(generic_failure(stage, v));
            return shot();
        case 10:
        case 23:
            // Stage 10 opens the viewer, which stage 11 checks. Stage 23 has no check of its own;
            // stage 26 later requires the viewer to be closed.
            key(s, Key::Enter);
            return effects;
        case 11:
            if (!v.viewer_open) return failed(generic_failure(stage, v));
            return shot();
        case 12:
            key(s, Key::Z);
            return effects;
        case 13:
            if (!v.native_zoom) return failed(generic_failure(stage, v));
            return shot();
        case 14:
            key(s, Key::R);
            return effects;
        case 15:
            // selected_turns is optional, so a missing entry fails just as any value other than 1
            // does.
            if (v.selected_turns != 1) return failed(generic_failure(stage, v));
            return shot();
        case 17:
        case 33:
            key(s, Key::Escape);
            return effects;
        case 18:
            // The press here, the resize and UI scale change at stage 19 and the release at stage
            // 20 all use this one remembered point; target names the photo at index 2 at press
            // time.
            s.gesture_point = s.cell_point;
            s.target = v.third_id;
            pointer(s, s.gesture_point, PointerAction::press);
            return effects;
        case 19:
            // The size is in points. Stage 22 undoes the 1.25 zoom but leaves the window size as
            // set here.
            effects.inner_size = std::array<float, 2>{900, 620};
            effects.ui_zoom = 1.25f;
            return effects;
        case 20:
            pointer(s, s.gesture_point, PointerAction::release);
            return effects;
        case 21: {
            // Saturating difference: a count above the baseline counts as no photo sorted.
            const std::uint64_t d = base > v.count ? base - v.count : 0;
            // At most one photo may be sorted by the release, and only the target. E.g. with base
            // 20, a count of 19 with the target gone passes, while 19 with the target still listed
            // means another photo was hit.
            if (d >= 2 || v.undo >= 2 || (d == 1 && v.target_listed)) {
                return failed("Resize/scale changed the gesture target or caused repeated sorting");
            }
            // One sorted photo leaves one history entry; it is undone so later stages see the
            // baseline again.
            if (v.undo == 1) undo_key(s);
            return effects;
        }
        case 22:
            effects.ui_zoom = 1.0f;
            return effects;
        case 24:
            pointer(s, s.collapse_point, PointerAction::press);
            return effects;
        case 25:
            pointer(s, s.collapse_point, PointerAction::release);
            return effects;
        case 26:
            // The collapse must sort nothing, add no history and leave the viewer closed. The
            // failure text includes the recorded collapse point for diagnosis.
            if (v.count != base || v.undo != 0 || v.viewer_open) {
                return failed(format_text("Collapse changed sorting state: photos={}/{}, undo={}, viewer={}, target={}",
                                          v.count, base, v.undo, yes_no(v.viewer_open),
                                          format_point_debug(s.collapse_point)));
            }
            // This stage both checks and starts the next gesture: it presses the shortcuts button
            // and also asks for a screenshot.
            pointer(s, s.shortcuts_button_point, PointerAction::press);
            return shot();
        case 27:
            pointer(s, s.shortcuts_button_point, PointerAction::release);
            return effects;
        case 28:
            pointer(s, s.keep_shortcut_point, PointerAction::press);
            return effects;
        case 29:
            pointer(s, s.keep_shortcut_point, PointerAction::release);
            return effects;
        case 30:
            // X pressed while the keep shortcut is being captured must be rejected as a conflict.
            // Stage 31 expects an editor message, no overrides and no photo sorted.
            key(s, Key::X);
            return effects;
        case 31:
            if (!v.editor_message || v.shortcut_overrides != 0 || v.count != base) {
                return failed("Shortcut editor did not reject conflict or sorted while capturing");
            }
            // Space is then captured as the new keep key. Stage 32 checks that it was saved in the
            // probe directory's settings and that capture has ended.
            key(s, Key::Space);
            return effects;
        case 32:
            if (!v.saved_space_keeps || v.count != base || v.capturing) {
                return failed("Remapping was not persisted or changed photos");
            }
            return shot();
        case 34:
            // K, the old keep key, must now sort nothing, and the Escape at stage 33 must have
            // closed the editor. Space then has to keep one photo, which stage 36 undoes.
            key(s, Key::K);
            return effects;
        case 35:
            if (v.count != base || v.editor_open) return failed("Old shortcut still active or editor did not close");
            key(s, Key::Space);
            return effects;
        case 36:
            if (v.count + 1 != base) return failed("New shortcut did not keep photo");
            undo_key(s);
            return effects;
        case 37:
            pointer(s, s.keep_all_point, PointerAction::press);
            return effects;
        case 38:
            pointer(s, s.keep_all_point, PointerAction::release);
            return effects;
        case 39:
        case 42:
            // Keep-all (stage 39) and reject-all (stage 42) must each leave no photo listed and
            // exactly one history entry, i.e. every photo sorted as one undoable step, which the
            // queued undo then reverts.
            if (v.count != 0 || v.undo != 1) return failed(format_text("Batch icon failed at stage {}", stage));
            undo_key(s);
            return effects;
        case 40:
            pointer(s, s.reject_all_point, PointerAction::press);
            return effects;
        case 41:
            pointer(s, s.reject_all_point, PointerAction::release);
            return effects;
        case 43:
            // Asks for the largest thumbnails; stage 44 requires the first cell to be at least 700
            // points wide, and a missing rectangle fails.
            effects.thumbnail_size = 2400.0f;
            return effects;
        case 44:
            if (!v.first_rect_width || !(*v.first_rect_width >= 700)) {
                return failed("Maximum size did not enlarge photos across the window");
            }
            return shot();
        case 45:
            effects.thumbnail_size = 190.0f;
            // One Ctrl+wheel step of two lines at the grid centre, starting from 190. Stage 46
            // expects a size above 190 with the UI zoom still 1.0, then restores 190.
            s.wheel_point = v.grid_centre;
            return effects;
        case 46:
            if (!(v.thumbnail_size > 190) || v.ui_zoom != 1.0f || v.count != base) {
                return failed("Ctrl+wheel failed or changed UI scale/sorted a photo");
            }
            effects.thumbnail_size = 190.0f;
            return effects;
        case 47:
            s.target = v.third_id;
            // The turns before the rotate button is clicked, or 0 when there is no third photo or
            // no entry; stages 49 and 51 compare against it.
            s.remembered_turns = v.third_id ? v.third_turns.value_or(0) : 0;
            pointer(s, s.cell_rotate_point, PointerAction::press);
            return effects;
        case 48:
            pointer(s, s.cell_rotate_point, PointerAction::release);
            return effects;
        case 49:
            // One click must add one turn modulo four (e.g. 3 becomes 0), keep the photo listed,
            // leave the count unchanged and add one history entry.
            if (!v.target_listed || v.target_turns != (s.remembered_turns + 1) % 4 || v.count != base ||
                v.undo != 1) {
                return failed(rotate_failure(stage, s, v));
            }
            undo_key(s);
            return shot();
        // No action: gives the undo queued at stage 49 a stage to take effect before stage 51
        // checks that the turns are restored.
        case 50:
            return effects;
        case 51:
            if (!v.target_listed || v.target_turns != s.remembered_turns || v.count != base || v.undo != 0) {
                return failed(rotate_failure(stage, s, v));
            }
            // First press on the mouse glyph. Stage 52 releases it; 53 checks that the swap is on
            // with its notice and presses again; 54 releases; 55 checks that the swap is off with
            // the notice still shown.
            pointer(s, s.mouse_glyph_point, PointerAction::press);
            return effects;
        case 52:
        case 54:
            pointer(s, s.mouse_glyph_point, PointerAction::release);
            return effects;
        case 53:
            if (!v.inverted || !v.notice) return failed(format_text("Mouse swap notice failed at stage {}", stage));
            pointer(s, s.mouse_glyph_point, PointerAction::press);
            return shot();
        case 55:
            if (v.inverted || !v.notice) return failed(format_text("Mouse swap notice failed at stage {}", stage));
            return effects;
        default:
            // Reached above stage 55. The run passes only if photos, history and viewer are back
            // where they started; otherwise a close note records the wrong final state.
            if (v.count == base && v.undo == 0 && !v.viewer_open) {
                effects.passed = true;
            } else {
                effects.close_note = true;
            }
            return effects;
    }
}

DiagnosticPacing diagnostic_pacing(const DiagnosticState& state, HarnessInstant now, bool idle, std::uint64_t uploads,
                                   std::uint64_t count) {
    // Clamped, so a clock that reads earlier than the stored instant counts as no time passed.
    const auto since = [now](HarnessInstant t) { return now > t ? now - t : HarnessClock::duration::zero(); };
    // The time-out is checked first, so a program that stays busy or loading still ends after 45
    // s.
    if (since(state.start_time) > diagnostic_time_limit) return {DiagnosticTurn::timed_out, std::nullopt};
    // Busy or short of images: the engine's and the decoders' repaints wake the frame.
    if (!idle || uploads < std::min<std::uint64_t>(count, 12)) return {DiagnosticTurn::wait, std::nullopt};
    const auto waited = since(state.last_step);
    // E.g. 500 ms after the last stage, with a 700 ms interval, the result wakes in 200 ms. This
    // function only reads the state.
    if (waited < diagnostic_step_interval) {
        return {DiagnosticTurn::wait, HarnessClock::duration(diagnostic_step_interval) - waited};
    }
    return {DiagnosticTurn::run_step, std::nullopt};
}

std::vector<SyntheticEvent> take_synthetic_input(DiagnosticState& s) {
    using Kind = SyntheticEvent::Kind;
    std::vector<SyntheticEvent> events;
    const auto move_to = [&](Point p) { events.push_back(SyntheticEvent{.kind = Kind::pointer_moved, .point = p}); };
    const auto modifiers = [&](bool ctrl) { events.push_back(SyntheticEvent{.kind = Kind::modifiers, .ctrl = ctrl}); };

    // exchange clears the wheel request as it is read, so it is sent only once; a move comes first
    // so the wheel lands at the point.
    if (const std::optional<Point> wheel = std::exchange(s.wheel_point, std::nullopt)) {
        move_to(*wheel);
        events.push_back(SyntheticEvent{.kind = Kind::wheel, .point = *wheel, .ctrl = true, .wheel_lines = 2.0f});
    }
    // One move, then one button event (press or release) per frame; the pending action is cleared
    // afterwards.
    if (s.pointer_action != PointerAction::none) {
        move_to(s.pointer_point);
        events.push_back(SyntheticEvent{
            .kind = Kind::button, .point = s.pointer_point, .pressed = s.pointer_action == PointerAction::press});
        s.pointer_action = PointerAction::none;
    }
    // A batch click sets two frames in which Ctrl is not reset. Outside those frames, every call
    // emits a Ctrl-up modifiers event before any key.
    if (s.ctrl_click_frames > 0) {
        --s.ctrl_click_frames;
    } else {
        modifiers(false);
    }
    for (const SyntheticKey& k : s.key_queue) {
        // Each key is preceded by its own modifier state, so a Ctrl+Z and a plain key in the same
        // queue do not share Ctrl.
        modifiers(k.ctrl);
        events.push_back(SyntheticEvent{.kind = Kind::key, .pressed = true, .ctrl = k.ctrl, .key = k.key});
        events.push_back(SyntheticEvent{.kind = Kind::key, .pressed = false, .ctrl = k.ctrl, .key = k.key});
    }
    s.key_queue.clear();
    // batch_click is cleared even when cell_point is missing, so a click on an undrawn cell is
    // dropped rather than retried.
    if (std::exchange(s.batch_click, false) && s.cell_point) {
        modifiers(true);
        move_to(*s.cell_point);
        events.push_back(SyntheticEvent{.kind = Kind::button, .point = *s.cell_point, .pressed = true, .ctrl = true});
        events.push_back(SyntheticEvent{.kind = Kind::button, .point = *s.cell_point, .pressed = false, .ctrl = true});
        // Covers the two frames the window uses for the press after the move and for the release.
        s.ctrl_click_frames = 2;
    }
    return events;
}

bool synthetic_input_pending(const DiagnosticState& s) {
    // Mirrors the conditions of take_synthetic_input: the modifier reset alone, or a batch click
    // without a cell point, does not count as pending.
    return s.wheel_point || s.pointer_action != PointerAction::none || !s.key_queue.empty() ||
           (s.batch_click && s.cell_point);
}

std::string diagnostic_close_note_text(const DiagnosticState& state, std::uint64_t count, std::uint64_t undo,
                                       bool viewer_open) {
    return format_text("Diagnostic closed at stage {}: photos {}/{}, undo {}, viewer {}", state.step, count,
                       state.baseline_count, undo, yes_no(viewer_open));
}

std::string format_point_debug(const std::optional<Point>& point) {
    if (!point) return "None";
    // snprintf cuts the text at the buffer size rather than writing past it.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "Some([%.1f %.1f])", static_cast<double>(point->x),
                  static_cast<double>(point->y));
    return buffer;
}

}  // namespace tolvanex
