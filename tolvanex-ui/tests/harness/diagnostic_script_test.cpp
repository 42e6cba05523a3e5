/*
 * Runs the diagnostic script stage by stage against a DiagnosticView, the state the program under
 * test reports, and checks each stage's StageEffects and the synthetic input it queues, which
 * take_synthetic_input drains once per frame. A correct run on six photos lasts 56 stages, with
 * widget points recorded beforehand. Each failing case alters one field of one stage's view and
 * expects a fixed text, with the stage's action left undone. Separate tests cover the order of
 * queued events, the pacing that decides when a stage may run, and the debug form of points.
 */
#include "harness/diagnostic_script.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvanex {
namespace {

using namespace std::chrono_literals;
using Kind = SyntheticEvent::Kind;

constexpr std::uint64_t photos = 6;
// Id of the third photo; the full run expects the gesture target to end up as this id.
constexpr PhotoId third = 42;

// The state a correct program is in when stage `stage` checks it, on a folder of six photos.
DiagnosticView passing_view(std::uint64_t stage) {
    // Fields set here hold at every stage; the switch lists only stages that expect something else
    // after earlier input, e.g. stage 3 sees one photo fewer and one undo entry after the K
    // pressed at stage 2.
    DiagnosticView v;
    v.count = photos;
    v.third_id = third;
    v.third_turns = 0;
    v.target_listed = true;
    v.target_turns = 0;
    v.thumbnail_size = 190;
    v.first_rect_width = 300;
    v.grid_centre = {640, 500};
    switch (stage) {
        // The comma operator chains several assignments into one statement per case.
        case 3: v.count = photos - 1, v.undo = 1, v.feedback_reject = false; break;
        case 7: v.count = photos - 3, v.undo = 1; break;
        case 11: v.viewer_open = true; break;
        case 13: v.viewer_open = true, v.native_zoom = true; break;
        case 15: v.viewer_open = true, v.selected_turns = 1, v.undo = 1; break;
        case 31: v.editor_open = true, v.capturing = true, v.editor_message = true; break;
        case 32: v.editor_open = true, v.saved_space_keeps = true; break;
        case 36: v.count = photos - 1, v.undo = 1; break;
        // Both stages expect all six photos gone with a single undo entry.
        case 39: case 42: v.count = 0, v.undo = 1; break;
        // Stage 43 asks for a 2400 thumbnail size; stage 44 passes on a 1200-wide first cell and
        // fails on 699.5.
        case 44: v.first_rect_width = 1200; break;
        case 46: v.thumbnail_size = 230; break;
        case 49: v.target_turns = 1, v.undo = 1; break;
        case 53: v.inverted = true, v.notice = true; break;
        case 55: v.notice = true; break;
        default: break;
    }
    return v;
}

DiagnosticState recorded_state() {
    // Points the script aims its clicks at; clearing one makes the stage that needs it send no
    // click.
    DiagnosticState s = new_diagnostic_state("/probe", HarnessInstant{});
    s.cell_point = Point{300, 200};
    s.collapse_point = Point{1200, 780};
    s.shortcuts_button_point = Point{20, 20};
    s.keep_shortcut_point = Point{600, 300};
    s.keep_all_point = Point{400, 20};
    s.reject_all_point = Point{440, 20};
    s.cell_rotate_point = Point{380, 150};
    s.mouse_glyph_point = Point{700, 20};
    return s;
}

// What one stage returned, with the input taken in the same frame.
struct Step {
    StageEffects effects;
    std::vector<SyntheticEvent> input;
};

// Runs stages 1 to `last`, each against its passing view unless `views` gives another.
std::map<std::uint64_t, Step> run_script(DiagnosticState& s, std::uint64_t last,
                                         const std::map<std::uint64_t, DiagnosticView>& views = {}) {
    std::map<std::uint64_t, Step> steps;
    for (std::uint64_t stage = 1; stage <= last; ++stage) {
        s.step = stage;
        const auto given = views.find(stage);
        Step step;
        // s.step is set first because run_stage acts on whichever stage it names.
        step.effects = run_stage(s, given != views.end() ? given->second : passing_view(stage));
        step.input = take_synthetic_input(s);
        // Stages are 700 ms apart: the window runs frames between them, each taking its input.
        for (int frame = 0; frame < 2; ++frame) take_synthetic_input(s);
        // Only the first take is kept; the frame drains are dropped, yet the batch click's Ctrl
        // release waits past them and arrives as the next stage's input.
        steps[stage] = step;
        // Stopping here makes the map's last key the stage that ended the run, which the failure
        // tests check.
        if (step.effects.failure || step.effects.passed || step.effects.close_note) break;
    }
    return steps;
}

// Expected events for one key tap: a bare modifiers event, modifiers with the Ctrl flag, then
// press and release carrying that flag.
std::vector<SyntheticEvent> key_events(Key key, bool ctrl) {
    return {{.kind = Kind::modifiers},
            {.kind = Kind::modifiers, .ctrl = ctrl},
            {.kind = Kind::key, .pressed = true, .ctrl = ctrl, .key = key},
            {.kind = Kind::key, .pressed = false, .ctrl = ctrl, .key = key}};
}

// Expected events for a press or release at p: move there, the button change, then a bare
// modifiers event.
std::vector<SyntheticEvent> button_events(Point p, bool pressed) {
    return {{.kind = Kind::pointer_moved, .point = p},
            {.kind = Kind::button, .point = p, .pressed = pressed},
            {.kind = Kind::modifiers}};
}

// A lone bare modifiers event, which a stage that queues no action yields.
const std::vector<SyntheticEvent> nothing = {{.kind = Kind::modifiers}};

TEST(DiagnosticScript, PassTextIsTheFixed251Bytes) {
    EXPECT_EQ(diagnostic_pass_text.size(), 251u);
    EXPECT_TRUE(diagnostic_pass_text.starts_with("Keyboard, batch click, undo, full screen"));
    EXPECT_TRUE(diagnostic_pass_text.ends_with("decision glow and mouse swap notice verified"));
}

TEST(DiagnosticScript, ACorrectProgramPassesWithTheInputAndScreenshotsOfEveryStage) {
    DiagnosticState s = recorded_state();
    // Every stage gets its passing view, so the run must reach 56 with no failure or early stop.
    const auto steps = run_script(s, 56);
    ASSERT_EQ(steps.size(), 56u);
    EXPECT_TRUE(steps.at(56).effects.passed);
    // The starting count is kept, and later texts print against it, as in photos=6/6.
    EXPECT_EQ(s.baseline_count, photos);

    std::vector<std::uint64_t> shots;
    for (const auto& [stage, step] : steps) {
        EXPECT_FALSE(step.effects.failure) << "stage " << stage << ": " << *step.effects.failure;
        if (step.effects.screenshot) shots.push_back(stage);
    }
    EXPECT_EQ(shots, (std::vector<std::uint64_t>{1, 3, 5, 7, 9, 11, 13, 15, 26, 32, 44, 49, 53}));

    // Stages missing from this map are not checked here; the batch click and wheel stages are
    // checked below.
    const std::map<std::uint64_t, std::vector<SyntheticEvent>> input = {
        {1, nothing},
        {2, key_events(Key::K, false)},
        {4, key_events(Key::Z, true)},
        {10, key_events(Key::Enter, false)},
        {12, key_events(Key::Z, false)},
        {14, key_events(Key::R, false)},
        {16, key_events(Key::Z, true)},
        {17, key_events(Key::Escape, false)},
        {18, button_events({300, 200}, true)},
        {19, nothing},
        {20, button_events({300, 200}, false)},
        {21, nothing},  // nothing to undo: the gesture sorted nothing
        {24, button_events({1200, 780}, true)},
        {25, button_events({1200, 780}, false)},
        {26, button_events({20, 20}, true)},
        {29, button_events({600, 300}, false)},
        {30, key_events(Key::X, false)},
        {31, key_events(Key::Space, false)},
        {34, key_events(Key::K, false)},
        {35, key_events(Key::Space, false)},
        {36, key_events(Key::Z, true)},
        {37, button_events({400, 20}, true)},
        {41, button_events({440, 20}, false)},
        {42, key_events(Key::Z, true)},
        {47, button_events({380, 150}, true)},
        {49, key_events(Key::Z, true)},
        {50, nothing},
        {52, button_events({700, 20}, false)},
        {53, button_events({700, 20}, true)},
        {55, nothing},
    };
    for (const auto& [stage, events] : input) EXPECT_EQ(steps.at(stage).input, events) << "stage " << stage;

    // The batch click: Ctrl held, pointer on the third cell, press and release with Ctrl.
    const std::vector<SyntheticEvent> batch = {
        {.kind = Kind::modifiers},
        {.kind = Kind::modifiers, .ctrl = true},
        {.kind = Kind::pointer_moved, .point = {300, 200}},
        {.kind = Kind::button, .point = {300, 200}, .pressed = true, .ctrl = true},
        {.kind = Kind::button, .point = {300, 200}, .pressed = false, .ctrl = true},
    };
    // The whole batch click leaves in one take, with Ctrl pressed before the pointer moves.
    EXPECT_EQ(steps.at(6).input, batch);
    // The Ctrl release arrives here, after the two dropped frames of stage 6.
    EXPECT_EQ(steps.at(7).input, nothing);
    EXPECT_EQ(steps.at(8).input, key_events(Key::Z, true));
    // The Ctrl+wheel step over the grid's centre, with the size reset first.
    EXPECT_EQ(steps.at(45).effects.thumbnail_size, 190.0f);
    // Index 1, because the wheel event follows a pointer move to the same point.
    EXPECT_EQ(steps.at(45).input.at(1), (SyntheticEvent{.kind = Kind::wheel, .point = {640, 500}, .ctrl = true,
                                                        .wheel_lines = 2.0f}));
    // Stage 46 puts the size back to 190 after the wheel grew it to 230.
    EXPECT_EQ(steps.at(43).effects.thumbnail_size, 2400.0f);
    EXPECT_EQ(steps.at(46).effects.thumbnail_size, 190.0f);
    // Stage 19 resizes the window and raises the UI zoom while the button pressed at stage 18 is
    // still held; stage 22 returns the zoom to 1.
    EXPECT_EQ(steps.at(19).effects.inner_size, (std::array<float, 2>{900, 620}));
    EXPECT_EQ(steps.at(19).effects.ui_zoom, 1.25f);
    EXPECT_EQ(steps.at(22).effects.ui_zoom, 1.0f);
    EXPECT_EQ(s.target, third);
    EXPECT_EQ(s.gesture_point, s.cell_point);
}

// At stage 21, one photo gone, one undo entry and the target no longer listed pass and get undone
// with Ctrl+Z; the same counts with the target still listed fail in the next test.
TEST(DiagnosticScript, GestureThatSortedTheAimedPhotoOnceIsUndone) {
    DiagnosticState s = recorded_state();
    DiagnosticView sorted_once = passing_view(21);
    sorted_once.count = photos - 1;
    sorted_once.undo = 1;
    sorted_once.target_listed = false;
    const auto steps = run_script(s, 21, {{21, sorted_once}});
    EXPECT_FALSE(steps.at(21).effects.failure);
    EXPECT_EQ(steps.at(21).input, key_events(Key::Z, true));
}

TEST(DiagnosticScript, FailedChecksWriteTheirTextsAndStop) {
    struct Case {
        std::uint64_t stage;
        // The captureless lambdas below convert to this plain function pointer.
        void (*change)(DiagnosticView&);
        const char* text;
    };
    // Each text reports values from the altered view, e.g. the stage 3 case with reject feedback
    // still on gives photos 5, history 1; stage 26 prints the recorded collapse point in
    // format_point_debug form.
    const Case cases[] = {
        {3, [](DiagnosticView& v) { v.feedback_reject = true; }, "Stage 3 failed: photos 5, history 1, viewer false, zoom false"},
        {3, [](DiagnosticView& v) { v.count = photos; }, "Stage 3 failed: photos 6, history 1, viewer false, zoom false"},
        {5, [](DiagnosticView& v) { v.undo = 1; }, "Stage 5 failed: photos 6, history 1, viewer false, zoom false"},
        {7, [](DiagnosticView& v) { v.count = photos - 2; }, "Stage 7 failed: photos 4, history 1, viewer false, zoom false"},
        {13, [](DiagnosticView& v) { v.native_zoom = false; }, "Stage 13 failed: photos 6, history 0, viewer true, zoom false"},
        {15, [](DiagnosticView& v) { v.selected_turns.reset(); }, "Stage 15 failed: photos 6, history 1, viewer true, zoom false"},
        {21, [](DiagnosticView& v) { v.count = photos - 1, v.undo = 1; },
         "Resize/scale changed the gesture target or caused repeated sorting"},
        {21, [](DiagnosticView& v) { v.count = photos - 2, v.undo = 2; },
         "Resize/scale changed the gesture target or caused repeated sorting"},
        {26, [](DiagnosticView& v) { v.viewer_open = true; },
         "Collapse changed sorting state: photos=6/6, undo=0, viewer=true, target=Some([1200.0 780.0])"},
        {31, [](DiagnosticView& v) { v.shortcut_overrides = 1; }, "Shortcut editor did not reject conflict or sorted while capturing"},
        {32, [](DiagnosticView& v) { v.capturing = true; }, "Remapping was not persisted or changed photos"},
        {32, [](DiagnosticView& v) { v.saved_space_keeps = false; }, "Remapping was not persisted or changed photos"},
        {35, [](DiagnosticView& v) { v.count = photos - 1; }, "Old shortcut still active or editor did not close"},
        {36, [](DiagnosticView& v) { v.count = photos; }, "New shortcut did not keep photo"},
        {39, [](DiagnosticView& v) { v.count = 1; }, "Batch icon failed at stage 39"},
        {42, [](DiagnosticView& v) { v.undo = 2; }, "Batch icon failed at stage 42"},
        {44, [](DiagnosticView& v) { v.first_rect_width.reset(); }, "Maximum size did not enlarge photos across the window"},
        {44, [](DiagnosticView& v) { v.first_rect_width = 699.5f; }, "Maximum size did not enlarge photos across the window"},
        {46, [](DiagnosticView& v) { v.ui_zoom = 1.1f; }, "Ctrl+wheel failed or changed UI scale/sorted a photo"},
        {46, [](DiagnosticView& v) { v.thumbnail_size = 190; }, "Ctrl+wheel failed or changed UI scale/sorted a photo"},
        {49, [](DiagnosticView& v) { v.target_turns = 0; }, "Rotate on photo failed at stage 49: turns Some(0), photos 6/6, undo 1"},
        {49, [](DiagnosticView& v) { v.target_listed = false, v.target_turns.reset(); },
         "Rotate on photo failed at stage 49: turns None, photos 6/6, undo 1"},
        {51, [](DiagnosticView& v) { v.undo = 1; }, "Rotate on photo failed at stage 51: turns Some(0), photos 6/6, undo 1"},
        {53, [](DiagnosticView& v) { v.notice = false; }, "Mouse swap notice failed at stage 53"},
        {55, [](DiagnosticView& v) { v.inverted = true; }, "Mouse swap notice failed at stage 55"},
    };
    for (const Case& c : cases) {
        DiagnosticState s = recorded_state();
        DiagnosticView view = passing_view(c.stage);
        c.change(view);
        const auto steps = run_script(s, c.stage, {{c.stage, view}});
        // The run must end at the altered stage, neither earlier nor later.
        ASSERT_EQ(steps.rbegin()->first, c.stage);
        const Step& step = steps.at(c.stage);
        EXPECT_EQ(step.effects.failure, c.text) << "stage " << c.stage;
        // The stage's action is not done.
        EXPECT_FALSE(step.effects.screenshot) << "stage " << c.stage;
        // A failing stage takes no screenshot and queues nothing beyond the bare modifiers event.
        EXPECT_EQ(step.input, nothing) << "stage " << c.stage;
    }
}

// With two photos the view reports no third photo; although stage 7 finds the grid empty with one
// undo entry, the run stops there with the general stage text.
TEST(DiagnosticScript, TwoPhotosFailTheBatchClickWithTheGenericText) {
    DiagnosticState s = recorded_state();
    std::map<std::uint64_t, DiagnosticView> views;
    for (std::uint64_t stage = 1; stage <= 7; ++stage) {
        views[stage] = passing_view(stage);
        views[stage].count = stage == 3 ? 1 : 2;
        views[stage].third_id.reset();
    }
    views[7].count = 0;
    views[7].undo = 1;
    const auto steps = run_script(s, 56, views);
    EXPECT_EQ(steps.rbegin()->first, 7u);
    EXPECT_EQ(steps.at(7).effects.failure, "Stage 7 failed: photos 0, history 1, viewer false, zoom false");
}

// With the viewer still open at stage 56, the verdict leaves the close note instead of passing;
// the note gives the stage, photos against the starting count, undo count and viewer state.
TEST(DiagnosticScript, VerdictWithAWrongFinalStateLeavesTheCloseNote) {
    DiagnosticState s = recorded_state();
    DiagnosticView open = passing_view(56);
    open.viewer_open = true;
    const auto steps = run_script(s, 56, {{56, open}});
    EXPECT_TRUE(steps.at(56).effects.close_note);
    EXPECT_FALSE(steps.at(56).effects.passed);
    EXPECT_EQ(diagnostic_close_note_text(s, 6, 0, true), "Diagnostic closed at stage 56: photos 6/6, undo 0, viewer true");
}

TEST(DiagnosticScript, UnrecordedWidgetInjectsNothing) {
    DiagnosticState s = recorded_state();
    // Without a recorded collapse point, stage 24 sets no pointer action and only the bare
    // modifiers event is taken.
    s.collapse_point.reset();
    s.step = 24;
    run_stage(s, passing_view(24));
    EXPECT_EQ(s.pointer_action, PointerAction::none);
    EXPECT_EQ(take_synthetic_input(s), nothing);
    s.cell_point.reset();
    // A batch click without a cell point is not reported pending, sends no click and clears the
    // flag, so it cannot fire later.
    s.batch_click = true;
    EXPECT_FALSE(synthetic_input_pending(s));
    EXPECT_EQ(take_synthetic_input(s), nothing);
    EXPECT_FALSE(s.batch_click);
}

TEST(DiagnosticScript, InputComesInOrderWheelButtonModifiersKeysBatch) {
    DiagnosticState s = recorded_state();
    // Every kind of input is queued at once to show the order in which they leave in a single
    // take.
    s.wheel_point = Point{5, 6};
    s.pointer_point = Point{7, 8};
    s.pointer_action = PointerAction::release;
    s.key_queue = {{Key::K, false}};
    s.batch_click = true;
    EXPECT_TRUE(synthetic_input_pending(s));
    const std::vector<SyntheticEvent> events = take_synthetic_input(s);
    std::vector<Kind> kinds;
    for (const SyntheticEvent& e : events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::pointer_moved, Kind::wheel, Kind::pointer_moved, Kind::button,
                                        Kind::modifiers, Kind::modifiers, Kind::key, Kind::key, Kind::modifiers,
                                        Kind::pointer_moved, Kind::button, Kind::button}));
    // The one take drains the whole queue.
    EXPECT_FALSE(synthetic_input_pending(s));
    // Ctrl stays held through the frames that deliver the click's press and release, then is let go.
    EXPECT_TRUE(take_synthetic_input(s).empty());
    EXPECT_TRUE(take_synthetic_input(s).empty());
    EXPECT_EQ(take_synthetic_input(s), nothing);
}

TEST(DiagnosticScript, PacingWaitsForIdleImagesAndTheStepInterval) {
    const HarnessInstant t0{};
    DiagnosticState s = new_diagnostic_state("/probe", t0);
    struct Case {
        HarnessClock::duration at;
        bool idle;
        std::uint64_t uploads, count;
        DiagnosticTurn turn;
        std::optional<HarnessClock::duration> wake_in;
    };
    // Nothing here moves last_step from t0, so each time counts from t0. At 100 ms an idle program
    // waits 600 ms more for the 700 ms interval. Past it, a busy program or 5 of 6 uploads waits
    // with no wake time, while 12 of 50 uploads or an empty folder may run. Past 45 s, even an
    // idle program times out.
    const Case cases[] = {
        {100ms, true, 6, 6, DiagnosticTurn::wait, 600ms},
        {700ms, true, 6, 6, DiagnosticTurn::run_step, std::nullopt},
        {900ms, false, 6, 6, DiagnosticTurn::wait, std::nullopt},
        {900ms, true, 5, 6, DiagnosticTurn::wait, std::nullopt},
        {900ms, true, 12, 50, DiagnosticTurn::run_step, std::nullopt},
        {900ms, true, 0, 0, DiagnosticTurn::run_step, std::nullopt},
        {45s, false, 0, 6, DiagnosticTurn::wait, std::nullopt},
        {45s + 1ms, true, 6, 6, DiagnosticTurn::timed_out, std::nullopt},
    };
    for (const Case& c : cases) {
        const DiagnosticPacing pacing = diagnostic_pacing(s, t0 + c.at, c.idle, c.uploads, c.count);
        EXPECT_EQ(pacing.turn, c.turn) << std::chrono::duration<double>(c.at).count();
        EXPECT_EQ(pacing.wake_in, c.wake_in) << std::chrono::duration<double>(c.at).count();
    }
    // A clock that reads before the last step counts as no time passed.
    s.last_step = t0 + 5s;
    EXPECT_EQ(diagnostic_pacing(s, t0 + 4s, true, 6, 6).wake_in, HarnessClock::duration(700ms));
}

TEST(DiagnosticScript, PointDebugFormHasOneDecimal) {
    EXPECT_EQ(format_point_debug(std::nullopt), "None");
    // One decimal each: -3.25 prints as -3.2 and 0.04 as 0.0.
    EXPECT_EQ(format_point_debug(Point{412.5f, 300}), "Some([412.5 300.0])");
    EXPECT_EQ(format_point_debug(Point{-3.25f, 0.04f}), "Some([-3.2 0.0])");
}

}  // namespace
}  // namespace tolvanex
