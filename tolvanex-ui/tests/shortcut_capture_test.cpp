/*
 * Tests capture_shortcut, the step that reads one frame's input events while `capturing` holds an
 * action index and then stores, refuses or cancels, updating the map, the capture index and the
 * message together. A table of single frames checks each outcome against a map before and after.
 * Further tests chain frames to show three things: a refusal keeps the capture running,
 * close_on_escape closes the dialog only on an Escape from a frame that began idle, and the row
 * buttons end the capture. The last two tests write a settings file in a temporary folder to check
 * saving and rollback.
 */
#include "shortcut_capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;

namespace {

// The helpers build the event kinds a capture must tell apart; repeat differs from a plain press
// only in its fourth field, and unnamed_press carries no Key value at all.
InputEvent press(Key key, Modifiers modifiers = {}) { return key_event(key, true, modifiers); }
InputEvent repeat(Key key) { return KeyEvent{code_of_key(key), key, true, true, {}}; }
InputEvent release(Key key) { return key_event(key, false, {}); }
InputEvent unnamed_press() { return KeyEvent{0x15A, std::nullopt, true, false, {}}; }  // a key the table has no name for
InputEvent lone_modifier(Modifiers held) { return ModifiersEvent{held}; }
InputEvent text(char32_t codepoint) { return TextEvent{codepoint}; }

// Positional Modifiers fields run ctrl, shift, alt, super_key, so ctrl_alt_shift sets the first
// three and super_key only the last.
constexpr Modifiers ctrl{true, false, false, false};
constexpr Modifiers shift{false, true, false, false};
constexpr Modifiers super_key{false, false, false, true};
constexpr Modifiers ctrl_alt_shift{true, true, true, false};

// A Shortcut built from a key name alone has every modifier flag off; positional Shortcut flags
// run ctrl, shift, alt, so Shortcut{"J", false, true, false} is Shift+J.
Shortcut key(const char* name) { return Shortcut{name}; }

// One frame of a capture: the map and the action index it starts with, the frame's events, and the
// result, message and map expected after it.
struct CaptureCase {
    const char* what;
    ShortcutMap before;
    std::size_t capturing;
    std::vector<InputEvent> events;
    CaptureResult result;
    std::optional<std::string> message;
    ShortcutMap after;
};

TEST(ShortcutCapture, OneFrameOfKeysGivesAShortcutOrARefusal) {
    // The cases fix the conflict rules. An action's own default key is no conflict. Another
    // action's effective binding refuses the key and names the lowest-index holder, so a stored
    // "Right" conflicts as ArrowRight. An unassigned entry frees its key. Escape cancels whatever
    // the modifiers. Only the first plain press without Super decides; repeats, releases, text and
    // lone modifiers are skipped. A key without a name is refused as "Unknown key".
    const CaptureCase cases[] = {
        {"the action's own default is no conflict", {}, action_keep, {press(Key::K)}, CaptureResult::stored,
         std::nullopt, {{"keep", key("K")}}},
        {"X for keep", {}, action_keep, {press(Key::X)}, CaptureResult::refused, "X is already used for Reject photo.",
         {}},
        {"Space is free", {}, action_keep, {press(Key::Space)}, CaptureResult::stored, std::nullopt,
         {{"keep", key("Space")}}},
        {"Ctrl+Z", {}, action_keep, {press(Key::Z, ctrl)}, CaptureResult::refused, "Ctrl+Z is already used for Undo.",
         {}},
        {"Shift+R", {}, action_open, {press(Key::R, shift)}, CaptureResult::refused,
         "Shift+R is already used for Rotate left.", {}},
        {"R without Shift", {}, action_open, {press(Key::R)}, CaptureResult::refused,
         "R is already used for Rotate right.", {}},
        {"the lowest holder is named", {{"open", key("X")}}, action_keep, {press(Key::X)}, CaptureResult::refused,
         "X is already used for Reject photo.", {{"open", key("X")}}},
        {"a stored alias is the key it names", {{"zoom", key("Right")}}, action_keep, {press(Key::ArrowRight)},
         CaptureResult::refused, "ArrowRight is already used for Fit / 100%.", {{"zoom", key("Right")}}},
        {"an unassigned action never conflicts", {{"reject", Shortcut{}}}, action_keep, {press(Key::X)},
         CaptureResult::stored, std::nullopt, {{"reject", Shortcut{}}, {"keep", key("X")}}},
        {"modifiers in their fixed order", {}, action_open, {press(Key::F5, ctrl_alt_shift)}, CaptureResult::stored,
         std::nullopt, {{"open", Shortcut{"F5", true, true, true}}}},
        {"a free combination replaces the entry", {{"keep", key("J")}}, action_keep, {press(Key::K, ctrl)},
         CaptureResult::stored, std::nullopt, {{"keep", Shortcut{"K", true, false, false}}}},
        {"Escape with modifiers cancels", {}, action_keep, {press(Key::Escape, ctrl)}, CaptureResult::cancelled,
         std::nullopt, {}},
        {"Escape is never stored, even unbound", {{"collapse", Shortcut{}}}, action_open, {press(Key::Escape)},
         CaptureResult::cancelled, std::nullopt, {{"collapse", Shortcut{}}}},
        {"of two presses the first is taken", {}, action_open, {press(Key::F5), press(Key::F6)},
         CaptureResult::stored, std::nullopt, {{"open", key("F5")}}},
        {"a refused first press ends the frame", {}, action_keep, {press(Key::X), press(Key::Space)},
         CaptureResult::refused, "X is already used for Reject photo.", {}},
        {"repeats, releases and text are passed over", {}, action_open,
         {repeat(Key::K), release(Key::J), text(U'j'), press(Key::F7)},
         CaptureResult::stored, std::nullopt, {{"open", key("F7")}}},
        {"a lone modifier is no shortcut", {}, action_open, {lone_modifier(shift), press(Key::J, shift)},
         CaptureResult::stored, std::nullopt, {{"open", Shortcut{"J", false, true, false}}}},
        {"presses with Super are passed over", {}, action_open, {press(Key::J, super_key), press(Key::L)},
         CaptureResult::stored, std::nullopt, {{"open", key("L")}}},
        {"a key without a name", {}, action_open, {unnamed_press(), press(Key::L)}, CaptureResult::refused,
         "Unknown key", {}},
        {"no key press in the frame", {}, action_open, {release(Key::L)}, CaptureResult::none, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        ShortcutMap shortcuts = c.before;
        // capture_shortcut takes the index as a std::uint8_t, so the table's size_t is narrowed
        // here.
        auto capturing = static_cast<std::uint8_t>(c.capturing);
        // Seeding a message shows which outcomes write it: none leaves it alone, stored and
        // cancelled clear it, and refused replaces it.
        std::optional<std::string> message = "an earlier message";
        const CaptureResult result = capture_shortcut(shortcuts, capturing, message, c.events);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.result == CaptureResult::none) {
            EXPECT_EQ(message, "an earlier message") << c.what;
        } else {
            EXPECT_EQ(message, c.message) << c.what;
        }
        // Only stored and cancelled end the capture; a refusal or a frame without a press leaves
        // the index so the next frame goes on capturing.
        const bool ended = c.result == CaptureResult::stored || c.result == CaptureResult::cancelled;
        EXPECT_EQ(capturing, ended ? not_capturing : c.capturing) << c.what;
        EXPECT_EQ(shortcuts, c.after) << c.what;
    }
}

// With no capture running, even Escape and a free key are left alone and the map stays empty.
TEST(ShortcutCapture, NothingIsTakenWhileNoCaptureRuns) {
    ShortcutMap shortcuts;
    std::uint8_t capturing = not_capturing;
    std::optional<std::string> message;
    const std::vector<InputEvent> events{press(Key::K), press(Key::Escape)};
    EXPECT_EQ(capture_shortcut(shortcuts, capturing, message, events), CaptureResult::none);
    EXPECT_TRUE(shortcuts.empty());
    EXPECT_EQ(capturing, not_capturing);
}

// The refused X leaves action_keep capturing, so Space in the following frame is stored and the
// refusal message is cleared.
TEST(ShortcutCapture, ARefusalLeavesTheCaptureForTheNextFrame) {
    ShortcutMap shortcuts;
    std::uint8_t capturing = action_keep;
    std::optional<std::string> message;
    const std::vector<InputEvent> x{press(Key::X)};
    const std::vector<InputEvent> space{press(Key::Space)};
    EXPECT_EQ(capture_shortcut(shortcuts, capturing, message, x), CaptureResult::refused);
    EXPECT_EQ(capture_shortcut(shortcuts, capturing, message, space), CaptureResult::stored);
    EXPECT_EQ(message, std::nullopt);
    EXPECT_EQ(shortcuts, (ShortcutMap{{"keep", key("Space")}}));
    // The new binding is the one the key dispatch finds: K keeps nothing, Space keeps.
    EXPECT_EQ(action_for_key(shortcuts, Key::K, {}), std::nullopt);
    EXPECT_EQ(action_for_key(shortcuts, Key::Space, {}), action_keep);
}

TEST(ShortcutCapture, EscapeCancelsTheCaptureAndOnlyALaterEscapeCloses) {
    bool open = true;
    std::uint8_t capturing = action_keep;
    std::optional<std::string> message = "X is already used for Reject photo.";
    ShortcutMap shortcuts;
    const std::vector<InputEvent> escape{press(Key::Escape)};

    // The capture index must be read before capture_shortcut runs: close_on_escape uses it to tell
    // an Escape that cancelled a capture in this frame from one pressed while idle.
    std::uint8_t at_start = capturing;
    EXPECT_EQ(capture_shortcut(shortcuts, capturing, message, escape), CaptureResult::cancelled);
    close_on_escape(open, capturing, message, at_start, escape);
    EXPECT_TRUE(open);
    EXPECT_EQ(capturing, not_capturing);
    EXPECT_EQ(message, std::nullopt);

    // This frame starts idle, so capture_shortcut returns none and the same Escape now closes the
    // dialog.
    at_start = capturing;
    EXPECT_EQ(capture_shortcut(shortcuts, capturing, message, escape), CaptureResult::none);
    close_on_escape(open, capturing, message, at_start, escape);
    EXPECT_FALSE(open);
    EXPECT_TRUE(shortcuts.empty());
}

TEST(ShortcutCapture, ClosingEndsTheCaptureAndClearsTheMessage) {
    struct Case {
        const char* what;
        // The dialog may already be closed by its own button, in which case close_on_escape must
        // still end the capture and clear the message.
        bool open_after_dialog;  // false: "Done" was clicked
        std::uint8_t at_start;
        std::vector<InputEvent> events;
        bool open;
    };
    // Press, repeat and a press with Ctrl all close the dialog from an idle start; a release or
    // any other key leaves it open.
    const Case cases[] = {
        {"Escape while idle", true, not_capturing, {press(Key::Escape)}, false},
        {"a repeat of Escape counts", true, not_capturing, {repeat(Key::Escape)}, false},
        {"Escape with Ctrl counts", true, not_capturing, {press(Key::Escape, ctrl)}, false},
        {"a release of Escape does not", true, not_capturing, {release(Key::Escape)}, true},
        {"other keys do not", true, not_capturing, {press(Key::K)}, true},
        {"Done", false, action_keep, {}, false},
        {"Done in the frame of a capture's Escape", false, action_keep, {press(Key::Escape)}, false},
    };
    for (const auto& c : cases) {
        bool open = c.open_after_dialog;
        std::uint8_t capturing = action_zoom;  // a capture that a row started in this frame
        std::optional<std::string> message = "Unknown key";
        close_on_escape(open, capturing, message, c.at_start, c.events);
        EXPECT_EQ(open, c.open) << c.what;
        // Closing by either path resets the capture to not_capturing and drops the message;
        // staying open leaves both as they were.
        EXPECT_EQ(capturing, c.open ? static_cast<std::uint8_t>(action_zoom) : not_capturing) << c.what;
        EXPECT_EQ(message.has_value(), c.open) << c.what;
    }
}

TEST(ShortcutCapture, TheRowButtonsChangeTheMapAndEndTheCapture) {
    ShortcutMap shortcuts{{"keep", key("Space")}, {"open", key("O")}};
    std::uint8_t capturing = not_capturing;
    std::optional<std::string> message = "X is already used for Reject photo.";

    // start_capture clears any earlier message, and a second call moves the capture to the other
    // action.
    start_capture(capturing, message, action_zoom);
    EXPECT_EQ(capturing, action_zoom);
    EXPECT_EQ(message, std::nullopt);
    start_capture(capturing, message, action_undo);  // another row takes the capture over
    EXPECT_EQ(capturing, action_undo);

    message = "Unknown key";
    // Removing stores an unassigned entry for reject, so its row reads "Not assigned" and X
    // dispatches to nothing; it also ends the running capture.
    remove_shortcut(shortcuts, capturing, message, action_reject);
    EXPECT_EQ(capturing, not_capturing);
    EXPECT_EQ(message, std::nullopt);
    EXPECT_EQ(shortcut_text(shortcut_for_action(shortcuts, action_reject)), "Not assigned");
    EXPECT_EQ(action_for_key(shortcuts, Key::X, {}), std::nullopt);

    start_capture(capturing, message, action_keep);
    message = "Unknown key";
    // Restoring defaults empties the map rather than writing default entries, and ends the
    // capture.
    restore_default_shortcuts(shortcuts, capturing, message);
    EXPECT_TRUE(shortcuts.empty());
    EXPECT_EQ(capturing, not_capturing);
    EXPECT_EQ(message, std::nullopt);
    // Defaults come from the action table: before action_open each action has its default key with
    // the table's ctrl and shift flags, and from action_open on each is unassigned.
    for (std::size_t index = 0; index < action_count; ++index) {
        const Shortcut expected = index < action_open
                                      ? Shortcut{std::string(actions[index].default_key), actions[index].ctrl,
                                                 actions[index].shift, false}
                                      : Shortcut{};
        EXPECT_EQ(shortcut_for_action(shortcuts, index), expected) << index;
    }
}

TEST(ShortcutCapture, ASavedChangeIsInTheFileAndAFailedOneIsRolledBack) {
    tolvanex::testing::TempDir data;
    const auto file = data / "settings.json";
    Settings settings;
    settings.inverted = true;
    settings.shortcuts = {{"keep", key("Space")}};

    // A successful save returns no message and the file loads back with the same shortcuts.
    EXPECT_EQ(save_shortcuts_or_roll_back(settings, file, {}), std::nullopt);
    EXPECT_EQ(load_settings(file).shortcuts, settings.shortcuts);

    // A settings file below a regular file cannot be written by anyone, root included.
    data.write("not-a-folder");
    const auto unwritable = data / "not-a-folder" / "settings.json";
    const ShortcutMap before = settings.shortcuts;
    // Both the shortcuts and another setting change before the failing save, to show which of them
    // the rollback restores.
    settings.shortcuts["keep"] = key("J");
    settings.inverted = false;
    const auto message = save_shortcuts_or_roll_back(settings, unwritable, before);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("Could not save shortcuts: ")) << *message;
    // The message is the fixed prefix followed by the OS text for ENOTDIR, the error for a path
    // through a regular file.
    EXPECT_TRUE(message->ends_with(platform::os_error_text(ENOTDIR))) << *message;
    EXPECT_EQ(settings.shortcuts, before);  // the old binding is in force again
    EXPECT_FALSE(settings.inverted);        // the rest of the settings is not rolled back
}

TEST(ShortcutCapture, RestoredDefaultsAreSavedAsAnEmptyMap) {
    tolvanex::testing::TempDir data;
    const auto file = data / "settings.json";
    Settings settings;
    // Three entries are saved, including the unassigned "collapse", so the file's map is non-empty
    // before the restore.
    settings.shortcuts = {{"keep", key("Space")}, {"collapse", Shortcut{}}, {"open", key("O")}};
    ASSERT_EQ(save_shortcuts_or_roll_back(settings, file, {}), std::nullopt);
    ASSERT_EQ(load_settings(file).shortcuts.size(), 3u);

    std::uint8_t capturing = not_capturing;
    std::optional<std::string> message;
    const ShortcutMap before = settings.shortcuts;
    restore_default_shortcuts(settings.shortcuts, capturing, message);
    EXPECT_EQ(save_shortcuts_or_roll_back(settings, file, before), std::nullopt);
    EXPECT_TRUE(load_settings(file).shortcuts.empty());
    // The empty map still dispatches Escape to collapse, because defaults apply to every action
    // without an entry.
    EXPECT_EQ(action_for_key(load_settings(file).shortcuts, Key::Escape, {}), action_collapse);
}

}  // namespace
