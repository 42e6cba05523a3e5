#include "shortcut_editor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <variant>

#include "support/headless_ui.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::HeadlessUi;
using tolvanex::testing::ScopedEnv;
using tolvanex::testing::TempDir;

namespace {

// An App without a folder, its settings in a fresh data folder, and frames that run the editor's
// step as the frame body does: inside the central panel, on the frame's input events.
class Editor : public ::testing::Test {
protected:
    void TearDown() override { drop_app(std::move(app)); }

    void frame(std::vector<InputEvent> events) {
        ui.context.set_events(std::move(events));
        ui.frame([&] {
            ImGui::Begin("##central_panel");
            shortcut_editor_step(*app, ui.context);
            dialog_shown = ImGui::IsPopupOpen("shortcut-editor");
            ImGui::End();
        });
    }

    bool has_key_events() const {
        return std::ranges::any_of(ui.context.events(),
                                   [](const InputEvent& e) { return std::holds_alternative<KeyEvent>(e); });
    }

    TempDir dir;
    ScopedEnv data{"LOCALAPPDATA", (dir / "data").string()};
    HeadlessUi ui;
    std::unique_ptr<App> app = new_app(ui.context, std::nullopt, std::nullopt, false);
    bool dialog_shown = false;
};

InputEvent press(Key key) { return key_event(key, true, {}); }

TEST_F(Editor, ACapturedKeyIsSavedAndReachesNothingElseOfTheFrame) {
    app->editor_open = true;
    app->capturing = action_keep;
    frame({press(Key::Space), TextEvent{U' '}, key_event(Key::Space, false, {}), PointerMoved{10, 10}});
    EXPECT_TRUE(dialog_shown);
    EXPECT_EQ(app->capturing, 255);
    EXPECT_EQ(app->settings.shortcuts.at("keep").key, "Space");
    EXPECT_EQ(load_settings(*app->settings_path).shortcuts, app->settings.shortcuts);
    // Key presses and releases are gone; text and pointer events stay for the toolkit.
    EXPECT_FALSE(has_key_events());
    EXPECT_EQ(ui.context.events().size(), 2u);

    // The next frame begins without a capture: its keys are left alone.
    frame({press(Key::K)});
    EXPECT_TRUE(has_key_events());
    EXPECT_EQ(app->settings.shortcuts.at("keep").key, "Space");
}

TEST_F(Editor, ARefusedKeyIsRemovedToo) {
    app->editor_open = true;
    app->capturing = action_keep;
    frame({press(Key::X), press(Key::Enter)});
    EXPECT_EQ(app->editor_message, "X is already used for Reject photo.");
    EXPECT_EQ(app->capturing, action_keep);
    EXPECT_FALSE(has_key_events());
    EXPECT_FALSE(std::filesystem::exists(*app->settings_path));  // nothing changed, nothing saved
}

TEST_F(Editor, EscapeCancelsACaptureAndALaterOneClosesTheDialog) {
    app->editor_open = true;
    frame({});
    EXPECT_TRUE(dialog_shown);
    app->capturing = action_undo;
    frame({press(Key::Escape)});
    EXPECT_TRUE(app->editor_open);
    EXPECT_TRUE(dialog_shown);
    EXPECT_EQ(app->capturing, 255);
    frame({press(Key::Escape)});
    EXPECT_FALSE(app->editor_open);
    EXPECT_FALSE(dialog_shown);  // the toolkit's popup follows the App's flag
    EXPECT_TRUE(app->settings.shortcuts.empty());
}

TEST_F(Editor, AFailedSaveRollsTheCaptureBack) {
    dir.write("not-a-folder");
    app->settings_path = dir / "not-a-folder" / "settings.json";
    app->settings.shortcuts = {{"keep", Shortcut{"J"}}};
    app->editor_open = true;
    app->capturing = action_keep;
    frame({press(Key::Space)});
    EXPECT_EQ(app->capturing, 255);
    EXPECT_EQ(app->settings.shortcuts, (ShortcutMap{{"keep", Shortcut{"J"}}}));
    ASSERT_TRUE(app->editor_message);
    EXPECT_TRUE(app->editor_message->starts_with("Could not save shortcuts: ")) << *app->editor_message;
}

// A file of a later version, or edited by hand, with keys of its own: a change in the editor
// writes every one of them back.
TEST_F(Editor, AChangeKeepsEveryShortcutThatNamesNoAction) {
    std::string document = R"({"shortcuts": {"keep": ["J"], )";
    for (int i = 0; i < 3000; ++i) {
        document += "\"plugin_action_" + std::to_string(i) + "\": {\"key\": \"F" + std::to_string(i % 12 + 1) +
                    "\", \"ctrl\": true, \"shift\": " + (i % 2 ? "true" : "false") + "}, ";
    }
    document += R"("zoom_in_later": ["Equal"]}})";
    const std::filesystem::path file = dir / "data" / "Tolvanex" / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    dir.write("data/Tolvanex/settings.json", document);
    const Settings before = load_settings(file);
    ASSERT_EQ(before.shortcuts.size(), 3002u);
    drop_app(std::move(app));
    app = new_app(ui.context, std::nullopt, std::nullopt, false);
    ASSERT_EQ(app->settings_path, file);

    app->editor_open = true;
    app->capturing = action_keep;
    frame({press(Key::Space)});
    EXPECT_FALSE(app->editor_message) << *app->editor_message;
    ShortcutMap expected = before.shortcuts;
    expected["keep"] = Shortcut{"Space"};
    const Settings saved = load_settings(file);
    EXPECT_EQ(saved.shortcuts.size(), 3002u);
    EXPECT_EQ(saved.shortcuts, expected);
    EXPECT_EQ(saved.shortcuts.at("plugin_action_2999"), (Shortcut{"F12", true, true, false}));
}

}  // namespace
