// The viewer in real toolkit frames without a window: clicks and drags over the photo, its
// buttons, and the images it asks for.
#include "viewer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "actions.hpp"
#include "clicks.hpp"
#include "press_line.hpp"
#include "style.hpp"

#include "support/engine_less_app.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;

namespace {

struct ViewerTest : ::testing::Test, tolvanex::testing::EngineLessApp {
    void SetUp() override {
        list({10, 11, 12});
        app.viewer_open = true;
        app.selected = 1;
        // The shown photo's full image, 2000 x 1000 pixels, is loaded.
        load(app.photos[1].files[0], 2000, 1000);
        frame();
        ASSERT_FALSE(app.busy);
    }

    void load(const fs::path& file, std::uint32_t width, std::uint32_t height) {
        app.texture_manager.request_native_image(file);
        DecodedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 128), false};
        ASSERT_TRUE(results.sender.try_send(DecodeResult{ImageKey{file, native_size}, std::move(image),
                                                         app.texture_manager.generation()}));
        app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
        ASSERT_TRUE(app.texture_manager.lookup_image(ImageKey{file, native_size}));
    }

    // The viewer's part of a frame, as the frame body runs it.
    void draw() {
        note_button_presses(app, ui.context);
        app.texture_manager.clear_wanted();
        draw_viewer(app, ui.context);
        decide_click(app, ui.context);
    }
    void frame() {
        EngineLessApp::frame([&] { draw(); });
    }
    void click(ImVec2 at, int button) { drag(at, at, button); }
    void drag(ImVec2 from, ImVec2 to, int button) {
        EngineLessApp::drag(from, to, button, [&] { draw(); });
    }

    std::optional<SortCommand> sort_sent() {
        auto command = sent();
        if (!command || !std::holds_alternative<SortCommand>(*command)) return std::nullopt;
        return std::get<SortCommand>(*command);
    }

    const ImVec2 middle{620, 410};
};

}  // namespace

TEST_F(ViewerTest, ALeftClickRejectsARightClickKeepsAMiddleClickRejectsThrough) {
    struct Case {
        int button;
        bool inverted;
        bool reject;
        std::vector<PhotoId> ids;
    };
    const Case cases[] = {
        {ImGuiMouseButton_Left, false, true, {11}},
        {ImGuiMouseButton_Right, false, false, {11}},
        {ImGuiMouseButton_Left, true, false, {11}},   // swapped buttons
        {ImGuiMouseButton_Right, true, true, {11}},
        {ImGuiMouseButton_Middle, false, true, {10, 11}},  // every photo up to the shown one
        {ImGuiMouseButton_Middle, true, true, {10, 11}},
    };
    for (const Case& c : cases) {
        app.settings.inverted = c.inverted;
        app.busy = false;
        app.pan = {3, 3};
        click(middle, c.button);
        const auto sort = sort_sent();
        ASSERT_TRUE(sort) << c.button << " " << c.inverted;
        EXPECT_EQ(sort->reject, c.reject) << c.button << " " << c.inverted;
        EXPECT_EQ(sort->ids, c.ids) << c.button << " " << c.inverted;
        EXPECT_FALSE(sent()) << "one command per click";
        EXPECT_EQ(app.pan, (Vec2{0, 0}));
        ASSERT_TRUE(app.decision_feedback);
        EXPECT_EQ(app.decision_feedback->reject, c.reject);
        EXPECT_TRUE(app.viewer_open);
        EXPECT_EQ(app.selected, 1u);
    }
}

TEST_F(ViewerTest, NoDecisionInTheEditorAtOneHundredPercentOrAfterADragAndAClickWhileBusyWaits) {
    app.busy = true;
    click(middle, ImGuiMouseButton_Left);
    EXPECT_FALSE(sent());
    ASSERT_EQ(app.waiting_presses.size(), 1u);
    const auto* waiting = std::get_if<PhotoClick>(&app.waiting_presses.front());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->photo, app.photos[app.selected].id);
    app.waiting_presses.clear();
    app.busy = false;
    app.editor_open = true;
    click(middle, ImGuiMouseButton_Right);
    app.editor_open = false;
    drag(middle, ImVec2(middle.x + 60, middle.y), ImGuiMouseButton_Left);  // fitted: a drag is no click
    app.native_zoom = true;
    click(middle, ImGuiMouseButton_Left);
    EXPECT_FALSE(sent());
    EXPECT_FALSE(app.decision_feedback);
}

TEST_F(ViewerTest, AtOneHundredPercentADragPansUntilTheEdgeMeetsTheView) {
    app.native_zoom = true;
    frame();
    drag(middle, ImVec2(middle.x - 100, middle.y - 50), ImGuiMouseButton_Left);
    EXPECT_EQ(app.pan, (Vec2{-100, -50}));
    EXPECT_FALSE(sent());
    // The view is the window less its padding: 1224 x 804 points; the image is 2000 x 1000.
    drag(middle, ImVec2(middle.x + 900, middle.y + 400), ImGuiMouseButton_Left);
    EXPECT_EQ(app.pan, (Vec2{388, 98}));
    // Back to fit: centred in the same frame.
    app.native_zoom = false;
    frame();
    EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

TEST_F(ViewerTest, TheCollapseButtonGoesBackToTheGridAndDecidesNothing) {
    app.busy = true;  // waits for the reply to the command in flight
    click(ImVec2(1212, 792), ImGuiMouseButton_Left);
    EXPECT_TRUE(app.viewer_open);
    app.busy = false;
    perform_waiting(app, ui.context);
    EXPECT_FALSE(app.viewer_open);
    EXPECT_TRUE(app.scroll_to_selected);
    EXPECT_EQ(full_screen_commands(), std::vector<bool>{false});
    EXPECT_FALSE(sent());
}

TEST_F(ViewerTest, TheRotateButtonTurnsClockwiseAndWithShiftBack) {
    click(ImVec2(28, 792), ImGuiMouseButton_Left);
    auto command = sent();
    ASSERT_TRUE(command && std::holds_alternative<RotateCommand>(*command));
    EXPECT_TRUE(std::get<RotateCommand>(*command).clockwise);
    EXPECT_EQ(std::get<RotateCommand>(*command).id, 11u);
    EXPECT_FALSE(sent()) << "the click on the button is no decision on the photo";

    app.busy = false;
    set_modifiers(ImGui::GetIO(), Modifiers{.shift = true});
    click(ImVec2(28, 792), ImGuiMouseButton_Left);
    set_modifiers(ImGui::GetIO(), {});
    command = sent();
    ASSERT_TRUE(command && std::holds_alternative<RotateCommand>(*command));
    EXPECT_FALSE(std::get<RotateCommand>(*command).clockwise);

    app.busy = false;
    app.editor_open = true;
    click(ImVec2(28, 792), ImGuiMouseButton_Left);
    EXPECT_FALSE(sent());
}

TEST_F(ViewerTest, FittedAsksForScreenImagesAndAtOneHundredPercentForFullOnes) {
    // Whether the photo at `index` was asked for in the last frame at `native` size or, with
    // `native` clear, at a size for the screen.
    const auto asked = [&](std::size_t index, bool native) {
        return std::ranges::any_of(app.texture_manager.wanted(), [&](const ImageKey& key) {
            return key.path() == app.photos[index].files[0] &&
                   (native ? key.size() == native_size : key.for_screen());
        });
    };
    list({10, 11, 12, 13, 14});
    app.selected = 2;
    // At 100 % the neighbours are loaded ahead once the shown photo's full image is in.
    load(app.photos[2].files[0], 2000, 1000);
    struct Case {
        bool native;
        bool forward;
        std::vector<bool> expected;  // per photo
    };
    const Case cases[] = {
        {false, true, {false, true, true, true, true}},
        {false, false, {true, true, true, true, false}},
        {true, true, {false, true, true, true, true}},
        {true, false, {true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        app.native_zoom = c.native;
        app.stepping_forward = c.forward;
        frame();
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(asked(i, c.native), c.expected[i]) << i << (c.native ? " native" : " fitted")
                                                         << (c.forward ? " forward" : " backward");
            EXPECT_FALSE(asked(i, !c.native)) << i;
        }
        // Not loaded yet: queued, first as the thumbnail, then sharp.
        EXPECT_TRUE(app.texture_manager.requested().contains(ImageKey{app.photos[3].files[0], thumbnail_size}));
    }

    // Fitted, the size is the fitted photo's longest side in pixels, rounded up to a step of 256.
    app.native_zoom = false;
    frame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (const ImageKey& key : app.texture_manager.wanted()) {
        if (!key.for_screen()) continue;
        EXPECT_EQ(key.size() % 256, 0u);
        EXPECT_GE(key.size(), 0.9f * std::min(display.x, display.y * 1.5f));
        EXPECT_LT(key.size(), 256 + std::min(display.x, display.y * 1.5f));
    }

    // A step back turns the direction of preloading.
    perform(app, action_previous, ui.context);
    EXPECT_FALSE(app.stepping_forward);
    EXPECT_EQ(app.selected, 1u);
    perform(app, action_next, ui.context);
    EXPECT_TRUE(app.stepping_forward);

    // A selection past the end draws and asks for nothing.
    app.selected = 5;
    frame();
    EXPECT_TRUE(app.texture_manager.wanted().empty());
}

TEST_F(ViewerTest, AtOneHundredPercentAFailedRawShowsItsJpegInstead) {
    PhotoGroup pair;
    pair.files = {"/photos/IMG_20.CR2", "/photos/IMG_20.JPG"};
    pair.id = 20;
    app.photos[1] = pair;
    app.native_zoom = true;
    frame();
    const ImageKey raw{"/photos/IMG_20.CR2", native_size};
    const ImageKey jpeg{"/photos/IMG_20.JPG", native_size};
    EXPECT_TRUE(app.texture_manager.requested().contains(raw));
    EXPECT_FALSE(app.texture_manager.wanted().contains(jpeg));

    // The raw file's full image fails: from the next frame on the JPEG is asked for.
    ASSERT_TRUE(results.sender.try_send(DecodeResult{raw, DecodeFailure{"no decoder"}, app.texture_manager.generation()}));
    app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
    frame();
    EXPECT_TRUE(app.texture_manager.wanted().contains(jpeg));
    EXPECT_TRUE(app.texture_manager.requested().contains(jpeg));
    EXPECT_FALSE(app.texture_manager.wanted().contains(raw));

    // Fitted, the JPEG is the photo's file anyway, decoded for the screen.
    app.native_zoom = false;
    frame();
    EXPECT_TRUE(std::ranges::any_of(app.texture_manager.wanted(), [&](const ImageKey& key) {
        return key.path() == jpeg.path() && key.for_screen();
    }));
}

TEST_F(ViewerTest, AtOneHundredPercentARawFileHasItsJpegScreenImageStandIn) {
    PhotoGroup pair;
    pair.files = {"/photos/IMG_20.CR2", "/photos/IMG_20.JPG"};
    pair.id = 20;
    app.photos[1] = pair;
    // Fitted, the JPEG is decoded for the screen and shown.
    frame();
    const auto screen_key = std::ranges::find_if(app.texture_manager.wanted(), [](const ImageKey& key) {
        return key.path() == "/photos/IMG_20.JPG" && key.for_screen();
    });
    ASSERT_NE(screen_key, app.texture_manager.wanted().end());
    const ImageKey fitted = *screen_key;
    DecodedImage image{300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 90), false};
    ASSERT_TRUE(results.sender.try_send(DecodeResult{fitted, std::move(image), app.texture_manager.generation()}));
    app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
    ASSERT_TRUE(app.texture_manager.lookup_image(fitted));

    // At 100 % the raw file's full image loads, and the JPEG's screen image stands in meanwhile.
    app.native_zoom = true;
    frame();
    EXPECT_TRUE(app.texture_manager.requested().contains(ImageKey{"/photos/IMG_20.CR2", native_size}));
    EXPECT_TRUE(app.texture_manager.wanted().contains(fitted));
}

TEST_F(ViewerTest, AtOneHundredPercentTheCentreComesFirstAndTheStandInHasTheFullImagesGeometry) {
    list({10, 11, 12, 13});  // photo 11's full image stays loaded
    app.selected = 2;
    const fs::path file = app.photos[2].files[0];
    frame();
    const auto screen = std::ranges::find_if(app.texture_manager.wanted(), [&](const ImageKey& key) {
        return key.path() == file && key.for_screen();
    });
    ASSERT_NE(screen, app.texture_manager.wanted().end());
    const ImageKey fitted = *screen;
    const auto deliver = [&](const ImageKey& key, DecodedImage image) {
        ASSERT_TRUE(results.sender.try_send(DecodeResult{key, std::move(image), app.texture_manager.generation()}));
        app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
        ASSERT_TRUE(app.texture_manager.lookup_image(key));
    };
    // The screen image, a tenth of the 3000 x 2000 photo.
    deliver(fitted, DecodedImage{300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 90), true, 3000, 2000, 0, 0});

    // At 100 % the centre square is asked for before the full image.
    app.native_zoom = true;
    frame();
    const auto asked = std::ranges::find_if(app.texture_manager.requested(), [&](const ImageKey& key) {
        return key.path() == file && key.use() == ImageUse::centre;
    });
    ASSERT_NE(asked, app.texture_manager.requested().end());
    const ImageKey centre = *asked;
    EXPECT_GE(centre.size(), 1224u);  // it covers the 1224 x 804 point view
    EXPECT_TRUE(app.texture_manager.requested().contains(ImageKey{file, native_size}));
    // No neighbour's full image is decoded before this one's, but a loaded one is kept.
    EXPECT_TRUE(std::ranges::none_of(app.texture_manager.requested(), [&](const ImageKey& key) {
        return key.path() != file && key.size() == native_size;
    }));
    EXPECT_TRUE(app.texture_manager.wanted().contains(ImageKey{app.photos[1].files[0], native_size}));

    // The stand-in is drawn as large as the full image: it pans as far as the full image will.
    const Vec2 full_reach{(3000 - 1224) / 2.0f, (2000 - 804) / 2.0f};
    drag(middle, ImVec2(middle.x + 1000, middle.y + 700), ImGuiMouseButton_Left);
    EXPECT_EQ(app.pan, full_reach);

    // With the centre in, the geometry stays.
    const std::uint32_t side = centre.size();
    deliver(centre, DecodedImage{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 60), true, 3000,
                                  2000, (3000 - side) / 2, (2000 - side) / 2});
    frame();
    EXPECT_EQ(app.pan, full_reach);
    EXPECT_TRUE(app.texture_manager.wanted().contains(centre));
}

namespace {

// The glyphs painted in the viewer's note colour in the last frame.
std::size_t note_glyphs() {
    std::size_t vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) vertices += vertex.col == palette::amber.packed();
    }
    return vertices / 4;
}

// The glyphs a line of text paints: one for every character but the blank.
std::size_t glyphs_of(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += c != ' ' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

// Over the picture the viewer says why it is not the full image at 100 %, or why a GIF is still.
TEST_F(ViewerTest, TheNoteSaysWhyTheFullImageOrTheAnimationIsMissing) {
    const auto deliver = [&](const ImageKey& key, DecodeOutcome outcome) {
        ASSERT_TRUE(results.sender.try_send(DecodeResult{key, std::move(outcome), app.texture_manager.generation()}));
        app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
    };
    const auto screen_key_of = [&](const fs::path& file) {
        const auto found = std::ranges::find_if(app.texture_manager.wanted(), [&](const ImageKey& key) {
            return key.path() == file && key.for_screen();
        });
        return found != app.texture_manager.wanted().end() ? std::optional<ImageKey>(*found) : std::nullopt;
    };
    app.selected = 2;
    const fs::path photo = app.photos[2].files[0];
    frame();
    const auto fitted = screen_key_of(photo);
    ASSERT_TRUE(fitted);
    deliver(*fitted, DecodedImage{300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 90), true, 3000, 2000, 0, 0});
    frame();
    EXPECT_EQ(note_glyphs(), 0u);

    // The full image is refused: over the stand-in at 100 % the view says why.
    const std::string refused = "An image of 30000 x 20000 pixels exceeds the decoding memory limit of 512 MiB";
    app.native_zoom = true;
    frame();
    deliver(ImageKey{photo, native_size}, DecodeFailure{refused});
    frame();
    EXPECT_EQ(note_glyphs(), glyphs_of("Full resolution unavailable \u00b7 " + refused));
    app.native_zoom = false;
    frame();
    EXPECT_EQ(note_glyphs(), 0u);

    // A GIF shown as a still, fitted and at 100 %.
    const fs::path gif = "/photos/long.gif";
    app.photos[2] = PhotoGroup{{gif}, 77, 1.5f};
    frame();
    const auto gif_fitted = screen_key_of(gif);
    ASSERT_TRUE(gif_fitted);
    DecodedImage still{300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 90), true, 1200, 800, 0, 0};
    still.animation_error = "Animation exceeds the decoding work budget";
    deliver(*gif_fitted, still);
    frame();
    const std::size_t said = glyphs_of("Shown as a still \u00b7 Animation exceeds the decoding work budget");
    EXPECT_EQ(note_glyphs(), said);
    app.native_zoom = true;
    frame();
    still.width = 1200;
    still.height = 800;
    still.pixels.assign(1200 * 800 * 4, 90);
    still.reduced = false;
    deliver(ImageKey{gif, native_size}, std::move(still));
    frame();
    ASSERT_TRUE(app.texture_manager.lookup_image(ImageKey{gif, native_size}));
    EXPECT_EQ(note_glyphs(), said);
}
