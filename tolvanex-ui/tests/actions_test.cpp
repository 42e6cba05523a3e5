/*
 * Drives the action table and the key dispatcher against an app with no engine behind it. Each
 * test fills a listing with list(), runs actions by index through perform or feeds key events to
 * dispatch_keys, then checks the app's fields and the single command that sent() reports. Commands
 * that go to the engine are gated by app.busy, while browsing actions such as next, previous,
 * expand and collapse work regardless of it. The last test plays engine replies through
 * replies.sender and draws frames, so a provisional listing can be replaced by its final order.
 */
#include "actions.hpp"
#include "press_line.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "engine_link.hpp"
#include "grid.hpp"
#include "shortcuts.hpp"
#include "top_bar_text.hpp"
#include "support/engine_less_app.hpp"
#include "window/input.hpp"

using namespace tolvanex;

namespace {

struct ActionsTest : ::testing::Test, tolvanex::testing::EngineLessApp {
    // Runs the entry of the actions table at this index, such as action_keep, with the fixture's
    // app and UI context, as the tests below name actions by these constants.
    void perform(std::size_t index) { tolvanex::perform(app, index, ui.context); }
};

}  // namespace

TEST_F(ActionsTest, KeepAndRejectSendTheSelectedPhotoAndLightTheFolder) {
    list({10, 11, 12});
    app.selected = 2;  // the last photo
    app.pan = {40, 8};
    // Only the selected photo is decided: index 2 of the listing {10, 11, 12} is id 12, so the
    // SortCommand carries {12} with reject set.
    perform(action_reject);
    const auto command = sent();
    ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command));
    EXPECT_TRUE(std::get<SortCommand>(*command).reject);
    EXPECT_EQ(std::get<SortCommand>(*command).ids, std::vector<PhotoId>{12});
    ASSERT_TRUE(app.decision_feedback);
    EXPECT_TRUE(app.decision_feedback->reject);
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(app.pan, (Vec2{0, 0}));
    EXPECT_EQ(app.selected, 2u);  // the reply moves the selection, not the action
}

TEST_F(ActionsTest, WhileBusyNothingIsSentButThePanStillResets) {
    list({10, 11});
    app.busy = true;
    app.pan = {40, 8};
    // Every one of these would reach the engine, so with busy set none sends a command or shows
    // decision feedback, yet each still zeroes the pan.
    for (const std::size_t index : {action_keep, action_reject, action_undo, action_rotate_right, action_keep_all}) {
        perform(index);
    }
    EXPECT_FALSE(sent());
    EXPECT_FALSE(app.decision_feedback);
    EXPECT_EQ(app.pan, (Vec2{0, 0}));
    // Browsing does not wait for the engine.
    perform(action_next);
    EXPECT_EQ(app.selected, 1u);
    perform(action_expand);
    EXPECT_TRUE(app.viewer_open);
}

TEST_F(ActionsTest, AnEmptyListingDecidesNothingAndOpensNoViewer) {
    app.pan = {3, 4};
    app.selected = 0;
    // With no photos each of these fails its condition before doing anything, which is why the pan
    // of {3, 4} survives the whole loop.
    for (const std::size_t index : {action_keep, action_reject, action_rotate_right, action_rotate_left, action_expand,
                                    action_keep_all, action_reject_all, action_zoom}) {
        perform(index);
        EXPECT_FALSE(sent()) << actions[index].settings_key;
    }
    EXPECT_FALSE(app.viewer_open);
    EXPECT_EQ(app.pan, (Vec2{3, 4}));  // actions whose condition failed leave the pan alone
    EXPECT_TRUE(full_screen_commands().empty());

    // Stepping is clamped to the listing, so with nothing listed the selection stays at 0 both
    // ways.
    perform(action_next);
    EXPECT_EQ(app.selected, 0u);
    perform(action_previous);
    EXPECT_EQ(app.selected, 0u);
    // Collapse works whatever is shown.
    perform(action_collapse);
    EXPECT_TRUE(app.scroll_to_selected);
    EXPECT_EQ(full_screen_commands(), std::vector<bool>{false});
}

TEST_F(ActionsTest, StepsThroughTheListingWithoutLeavingIt) {
    list({1, 2, 3});
    struct Case {
        std::size_t from;
        std::size_t action;
        std::size_t to;
    };
    // The second and fourth cases sit at an end, index 2 for next and index 0 for previous, and
    // stay there, yet the pan still resets and the grid is still asked to scroll to the selection.
    const Case cases[] = {
        {0, action_next, 1}, {2, action_next, 2}, {1, action_previous, 0}, {0, action_previous, 0},
    };
    for (const Case& c : cases) {
        app.selected = c.from;
        app.pan = {9, 9};
        app.scroll_to_selected = false;
        perform(c.action);
        EXPECT_EQ(app.selected, c.to) << c.from << " " << actions[c.action].settings_key;
        EXPECT_EQ(app.pan, (Vec2{0, 0}));
        EXPECT_TRUE(app.scroll_to_selected);
    }
}

TEST_F(ActionsTest, TheViewerOpensFittedAndZoomsOnlyWhileOpen) {
    list({1, 2});
    // Zoom needs the viewer open, so in the grid it leaves native_zoom false.
    perform(action_zoom);
    EXPECT_FALSE(app.native_zoom);  // the grid has no 100 %

    app.native_zoom = true;
    app.pan = {5, 5};
    // Opening the viewer resets any earlier 100 % zoom and the pan, so it always opens fitted, and
    // asks for full screen once.
    perform(action_expand);
    EXPECT_TRUE(app.viewer_open);
    EXPECT_FALSE(app.native_zoom);
    EXPECT_EQ(app.pan, (Vec2{0, 0}));
    EXPECT_EQ(full_screen_commands(), std::vector<bool>{true});

    perform(action_zoom);
    EXPECT_TRUE(app.native_zoom);
    // Rows mean nothing in the viewer.
    app.selected = 1;
    // Up moves by grid rows, so while the viewer is open the selection stays at index 1.
    perform(action_up);
    EXPECT_EQ(app.selected, 1u);

    perform(action_collapse);
    EXPECT_FALSE(app.viewer_open);
    EXPECT_TRUE(app.scroll_to_selected);
    EXPECT_EQ(full_screen_commands(), std::vector<bool>{false});
}

TEST_F(ActionsTest, RotatesBothWaysAndSortsEveryPhotoAtOnce) {
    list({7, 8, 9});
    app.selected = 1;
    perform(action_rotate_left);
    auto command = sent();
    ASSERT_TRUE(command && std::holds_alternative<RotateCommand>(*command));
    EXPECT_FALSE(std::get<RotateCommand>(*command).clockwise);
    // Index 1 of {7, 8, 9} is id 8, and rotate left turns it with clockwise false.
    EXPECT_EQ(std::get<RotateCommand>(*command).id, 8u);
    EXPECT_FALSE(app.decision_feedback);  // a turn is no decision

    // The rotate left busy set; clearing it lets the batch command go out.
    app.busy = false;
    perform(action_keep_all);
    command = sent();
    ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command));
    EXPECT_FALSE(std::get<SortCommand>(*command).reject);
    // Keep all sends every id in listing order, not just the selected one.
    EXPECT_EQ(std::get<SortCommand>(*command).ids, (std::vector<PhotoId>{7, 8, 9}));
    ASSERT_TRUE(app.decision_feedback);
    EXPECT_FALSE(app.decision_feedback->reject);
}

TEST_F(ActionsTest, EveryMappedKeyPressRunsInOrderAndIsConsumed) {
    list({1, 2, 3});
    const Modifiers none{};
    KeyEvent repeat = key_event(Key::K, true, none);
    repeat.repeat = true;
    ui.context.set_events({
        repeat,                                       // a held key's repeat never acts
        key_event(Key::K, true, Modifiers{.shift = true}),  // modifiers must match exactly
        key_event(Key::Q, true, none),                // no action
        key_event(Key::K, false, none),               // a release
        key_event(Key::ArrowRight, true, none),       // the first mapped press
        key_event(Key::K, true, none),                // then the next, on the photo it selected
    });
    // Only the arrow and the last plain K act: the arrow moves the selection from 0 to 1, then K
    // keeps the photo now at index 1, id 2.
    dispatch_keys(app, ui.context);
    EXPECT_EQ(app.selected, 1u);
    const auto command = sent();
    ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command));
    EXPECT_EQ(std::get<SortCommand>(*command).ids, (std::vector<PhotoId>{2}));
    const std::vector<InputEvent>& left = ui.context.events();
    // Acting presses are removed from the input, so of six events the four that did nothing
    // remain.
    ASSERT_EQ(left.size(), 4u);
    for (const InputEvent& event : left) {
        const auto& key = std::get<KeyEvent>(event);
        EXPECT_FALSE(key.key == Key::ArrowRight) << "a dispatched press stays in the input";
        EXPECT_TRUE(key.repeat || !key.pressed || key.key != Key::K || key.modifiers.shift);
    }

    // A press while the keep is in flight waits for its reply; opening a folder forgets it.
    ui.context.set_events({key_event(Key::X, true, none)});
    // The keep above left busy set, so this X press is neither sent nor dropped but queued in
    // waiting_presses.
    dispatch_keys(app, ui.context);
    EXPECT_FALSE(sent());
    ASSERT_EQ(app.waiting_presses.size(), 1u);
    app.busy = false;
    // Opening a folder clears the queue and sends an Open, which leaves the app busy again, yet a
    // press made now is not queued either.
    request_open_folder(app, "/other");
    EXPECT_TRUE(app.waiting_presses.empty());
    ASSERT_TRUE(sent());  // the Open
    ui.context.set_events({key_event(Key::X, true, none)});
    dispatch_keys(app, ui.context);
    EXPECT_TRUE(app.waiting_presses.empty()) << "a press during the open is not kept for the new listing";
}

TEST_F(ActionsTest, CtrlZUndoesAndARebindingMovesTheKey) {
    list({1});
    ui.context.set_events({key_event(Key::Z, true, Modifiers{.ctrl = true})});
    // Ctrl with Z matches the undo binding exactly and sends an UndoCommand.
    dispatch_keys(app, ui.context);
    auto command = sent();
    ASSERT_TRUE(command);
    EXPECT_TRUE(std::holds_alternative<UndoCommand>(*command));

    // With K unbound, K keeps nothing; the new key keeps.
    app.busy = false;
    // An empty shortcut unbinds keep, and giving K to reject makes the same K press send a
    // SortCommand with reject set.
    app.settings.shortcuts["keep"] = Shortcut{""};
    app.settings.shortcuts["reject"] = Shortcut{"K"};
    ui.context.set_events({key_event(Key::K, true, Modifiers{})});
    dispatch_keys(app, ui.context);
    command = sent();
    ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command));
    EXPECT_TRUE(std::get<SortCommand>(*command).reject);
}

// The top bar's command buttons stay usable for the first 299 ms of a command and are off from 300.
TEST_F(ActionsTest, TheTopBarTurnsCommandButtonsOffFrom300Milliseconds) {
    list({1, 2, 3});
    // An undo depth of 2 gives the undo button something to undo, so only the command's age can
    // turn it off.
    app.undo_depth = 2;
    perform(action_keep);
    ASSERT_TRUE(app.busy && app.command_sent_at);
    const Instant sent = *app.command_sent_at;
    // Builds the top bar's enabling and the spinner's hover text at a given time after the keep
    // was sent, from command_slow and the app's current listing.
    const auto bar_at = [&](Clock::duration after) {
        const bool slow = command_slow(app, sent + after);
        return std::pair{top_bar_enabling(slow, app.folder.has_value(), app.photos.size(), app.undo_depth),
                         spinner_hover(slow, app.checking_copies)};
    };
    const auto [at_299, spinner_299] = bar_at(std::chrono::milliseconds(299));
    EXPECT_TRUE(at_299.open && at_299.batch && at_299.undo && at_299.folders);
    EXPECT_EQ(spinner_299, std::nullopt);
    const auto [at_300, spinner_300] = bar_at(std::chrono::milliseconds(300));
    // From 300 ms open, batch and undo are off while folders stays usable, and the spinner's hover
    // reads Working.
    EXPECT_FALSE(at_300.open || at_300.batch || at_300.undo);
    EXPECT_TRUE(at_300.folders);
    EXPECT_EQ(spinner_300, "Working\u2026");
}

TEST_F(ActionsTest, OpeningAKeptFolderThatIsNotThereYetSaysSo) {
    list({1});
    // A path under the test temp directory that is never created, so the kept folder it leads to
    // cannot exist.
    app.folder = ::testing::TempDir() + "tolvanex-no-such-folder";
    perform(action_open_kept);
    ASSERT_TRUE(app.status_message);
    EXPECT_TRUE(app.status_message->ends_with("is not available yet. Sort a photo into this folder first."))
        << *app.status_message;
    // Only a status message results; no command goes to the engine.
    EXPECT_FALSE(sent());
}

TEST_F(ActionsTest, NoShortcutWhileATextFieldTakesTheKeys) {
    list({10, 11});
    char text[16] = "";
    // A text field at the panel's top left, clicked into.
    const auto field = [&] { ImGui::InputText("##field", text, sizeof text); };
    // Clicking at (20, 16) lands in the field drawn at the panel's top left and gives it keyboard
    // focus, which the next frame reports as WantTextInput.
    click(ImVec2(20, 16), ImGuiMouseButton_Left, field);
    frame(field);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui.context.set_events({key_event(Key::K, true, {}), key_event(Key::Enter, true, {})});
    // The field is drawn in the same frame as the dispatch so it still holds focus when the keys
    // are checked; K keeps nothing and Enter opens no viewer.
    frame([&] {
        field();
        dispatch_keys(app, ui.context);
    });
    EXPECT_FALSE(sent());
    EXPECT_FALSE(app.viewer_open);
    EXPECT_EQ(ui.context.events().size(), 2u) << "the keys stay for the field";
}

TEST_F(ActionsTest, KRightAfterOpeningKeepsTheFirstCellOfTheFinalOrder) {
    // Named a to d, taken in the order c, a, d, b: the provisional listing is by name.
    const auto reply = [](std::vector<PhotoId> ids, bool final_order) {
        EngineReply r;
        for (const PhotoId id : ids) {
            // Each id names its file by letter from 'a', so id 3 gives /photos/c.jpg; the names
            // make the provisional listing {1, 2, 3, 4} be in name order.
            r.photos.push_back(PhotoGroup{{"/photos/" + std::string(1, static_cast<char>('a' + id - 1)) + ".jpg"}, id, 1.5f});
        }
        r.rotations.assign(ids.size(), 0);
        r.folder = "/photos";
        r.final_order = final_order;
        return r;
    };
    // A selection the user moved while the provisional listing showed stays on its photo.
    enum class Before { nothing, resume_elsewhere, moved_to_b, viewer_on_b };
    for (const Before before : {Before::nothing, Before::resume_elsewhere, Before::moved_to_b, Before::viewer_on_b}) {
        const bool resume_elsewhere = before == Before::resume_elsewhere;
        // The saved place belongs to another folder, so it does not apply to /photos and the
        // selection follows the final order as in the nothing case.
        if (resume_elsewhere) app.settings.resume = Resume{"/elsewhere", "/elsewhere/x.jpg", 2, 0.0f};
        const auto body = [&] {
            drain_engine_replies(app, ui.context);
            if (app.folder) show_grid(app, ui.context);
        };
        request_open_folder(app, "/photos");
        ASSERT_TRUE(sent());
        ASSERT_TRUE(replies.sender.send(reply({1, 2, 3, 4}, false)));
        // Three frames let the reply be drained and the grid drawn before any action runs.
        for (int i = 0; i < 3; ++i) frame(body);
        // From index 0, id 1, next selects id 2, file b, and the expected id is read after the
        // move so it stays 2 through the reorder.
        if (before == Before::moved_to_b || before == Before::viewer_on_b) perform(action_next);
        if (before == Before::viewer_on_b) perform(action_expand);
        // Without a move by the user, K must keep the front of the final order {3, 1, 4, 2}, which
        // is id 3.
        const PhotoId expected = before == Before::nothing || resume_elsewhere ? 3 : app.photos[app.selected].id;
        ASSERT_TRUE(replies.sender.send(reply({3, 1, 4, 2}, true)));
        for (int i = 0; i < 3; ++i) frame(body);
        ASSERT_EQ(app.photos.front().id, 3u);

        ui.context.set_events({key_event(Key::K, true, {})});
        frame([&] { dispatch_keys(app, ui.context); });
        const auto command = sent();
        ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command)) << resume_elsewhere;
        EXPECT_FALSE(std::get<SortCommand>(*command).reject);
        EXPECT_EQ(std::get<SortCommand>(*command).ids, std::vector<PhotoId>{expected}) << static_cast<int>(before);
        std::vector<PhotoId> rest = {3, 1, 4, 2};
        std::erase(rest, expected);
        // The listing that follows the keep, without the kept photo, is sent and drawn so the next
        // case opens from a settled app.
        ASSERT_TRUE(replies.sender.send(reply(rest, true)));
        frame(body);
        // The viewer_on_b case leaves the viewer open, and the next case starts from the grid.
        app.viewer_open = false;
    }
}
