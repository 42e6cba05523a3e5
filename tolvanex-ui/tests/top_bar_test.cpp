// The top bar in real toolkit frames without a window: its clicks and what they change.
#include "top_bar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <variant>

#include "clicks.hpp"
#include "support/engine_less_app.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;

namespace {

// Centres of the controls in a 1240-point wide panel with the toolkit's 8-point padding, the
// right group laid out from the right edge (x 1232): shortcut editor, separator, reject all, keep
// all, mouse glyph, separator, then the grid's size glyph, slider, glyph and sort toggle or the
// viewer's fit / 100 % button.
const ImVec2 keep_all{1128, 24};
const ImVec2 mouse_glyph{1090, 24};
const ImVec2 sort_toggle{900, 24};
const ImVec2 zoom_button{1040, 24};
const ImVec2 shortcuts_button{1216, 24};

struct TopBarTest : ::testing::Test, tolvanex::testing::EngineLessApp {
    // The bar has been on the screen before the first click, as a person sees it first: a
    // toolkit gives a new window's first control the keyboard focus in its second frame.
    TopBarTest() { frame([&] { draw(); }); }

    bool slow = false;

    // The top bar's part of a frame; its clicks are decided as the frame body does, after the view.
    void draw() {
        note_button_presses(app, ui.context);
        draw_top_panel(app, ui.context, slow, Clock::now());
        decide_click(app, ui.context);
        note_frame_shown(app, Clock::now());
    }
    void click(ImVec2 at) {
        EngineLessApp::click(at, ImGuiMouseButton_Left, [&] { draw(); });
    }
};

}  // namespace

TEST_F(TopBarTest, TheMouseGlyphSwapsTheButtonsAndSaysSo) {
    click(mouse_glyph);
    EXPECT_TRUE(app.settings.inverted);
    ASSERT_TRUE(app.notice);
    EXPECT_EQ(app.notice->text, "Buttons swapped \u00b7 Left click: keep \u00b7 Right click: reject");
    click(mouse_glyph);
    EXPECT_FALSE(app.settings.inverted);
    EXPECT_EQ(app.notice->text, "Buttons swapped \u00b7 Left click: reject \u00b7 Right click: keep");
    EXPECT_FALSE(sent());
}

TEST_F(TopBarTest, TheSortToggleTurnsTheListingRoundWithoutACommand) {
    click(sort_toggle);  // nothing listed: only the setting flips
    EXPECT_TRUE(app.settings.newest_first);
    click(sort_toggle);
    EXPECT_FALSE(app.settings.newest_first);

    list({1, 2, 3});
    app.rotations = {0, 1, 2};
    app.selected = 2;
    app.undo_depth = 4;
    app.grid_layout.dirty = false;
    click(sort_toggle);
    EXPECT_TRUE(app.settings.newest_first);
    ASSERT_EQ(app.photos.size(), 3u);
    EXPECT_EQ(app.photos[0].id, 3u);
    EXPECT_EQ(app.photos[2].id, 1u);
    EXPECT_EQ(app.rotations, (std::vector<std::uint8_t>{2, 1, 0}));
    EXPECT_EQ(app.selected, 0u);
    EXPECT_TRUE(app.grid_layout.dirty);
    EXPECT_EQ(app.undo_depth, 4u);
    EXPECT_FALSE(sent());
}

TEST_F(TopBarTest, KeepAllSendsEveryPhotoUnlessACommandIsSlow) {
    list({5, 6});
    slow = true;
    click(keep_all);
    EXPECT_FALSE(sent());
    slow = false;
    click(keep_all);
    const auto command = sent();
    ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command));
    EXPECT_EQ(std::get<SortCommand>(*command).ids, (std::vector<PhotoId>{5, 6}));
    EXPECT_FALSE(std::get<SortCommand>(*command).reject);
}

TEST_F(TopBarTest, InTheViewerTheZoomButtonTogglesOneHundredPercent) {
    list({1});
    app.viewer_open = true;
    app.pan = {10, 10};
    click(zoom_button);
    EXPECT_TRUE(app.native_zoom);
    EXPECT_EQ(app.pan, (Vec2{0, 0}));
    click(zoom_button);
    EXPECT_FALSE(app.native_zoom);
}

TEST_F(TopBarTest, TheShortcutButtonOpensTheEditorEvenWhileSlow) {
    slow = true;
    click(shortcuts_button);
    EXPECT_TRUE(app.editor_open);
}

TEST_F(TopBarTest, TheSizeSliderNeverBecomesATextField) {
    // Between glyph 5 and glyph 6, right of the sort toggle.
    const ImVec2 slider{989, 24};
    list({1, 2});
    ImGuiIO& io = ImGui::GetIO();
    set_modifiers(io, Modifiers{.ctrl = true});  // Ctrl+click asks a slider for text input
    click(slider);
    set_modifiers(io, {});
    EXPECT_NE(app.settings.thumbnail_size, 190.0f) << "the click missed the slider";
    frame([&] { draw(); });
    EXPECT_FALSE(io.WantTextInput);
    EXPECT_EQ(ImGui::GetActiveID(), 0u);
}
