// The unchanged-frame rule: a frame is shown again only when its draw data differs from the last
// shown frame's, or when something forces it onto the screen.
#include "window/presented_frame.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "support/headless_ui.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;

namespace {

// One textured quad whose defaults draw the same data every frame; each field, changed alone,
// alters one part of the draw data, as the second test does case by case.
struct Quad {
    ImTextureID texture = texture_id(7);
    ImVec4 clip{0, 0, 100, 100};
    ImU32 colour = IM_COL32_WHITE;
    float left = 10;
    bool flipped_indices = false;  // the same vertices joined in another order
};

// One frame that draws `quad` on the background list.
void draw(tolvanex::testing::HeadlessUi& ui, const Quad& quad) {
    ui.frame([&] {
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        list.PushClipRect(ImVec2(quad.clip.x, quad.clip.y), ImVec2(quad.clip.z, quad.clip.w));
        list.PushTextureID(quad.texture);
        // Six indices and four vertices, two triangles over the four corners; the writes below
        // must fill exactly this many of each.
        list.PrimReserve(6, 4);
        // Indices count from the vertex the list had reached before this quad, since the
        // background list may already hold vertices.
        const auto base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
        const ImVec2 corners[] = {{quad.left, 10}, {50, 10}, {50, 50}, {quad.left, 50}};
        for (const ImVec2& corner : corners) list.PrimWriteVtx(corner, ImVec2(0, 0), quad.colour);
        // Both orders make the same square from the same vertices: the first splits it along
        // corners 0 to 2, the second along corners 1 to 3, so only the index buffer differs.
        const int order[2][6] = {{0, 1, 2, 0, 2, 3}, {0, 1, 3, 1, 2, 3}};
        for (const int i : order[quad.flipped_indices ? 1 : 0]) list.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
        // Popped in reverse order of the pushes, leaving the list's texture and clip stacks as
        // they were.
        list.PopTextureID();
        list.PopClipRect();
    });
}

}  // namespace

TEST(PresentedFrame, TheSameDrawDataIsNotShownAgainUnlessSomethingForcesIt) {
    tolvanex::testing::HeadlessUi ui;
    PresentedFrame presented;
    // Every call draws the same default quad, so only `causes` differs between calls.
    const auto present = [&](const FrameCauses& causes = {}) {
        draw(ui, Quad{});
        return presented.must_present(*ImGui::GetDrawData(), causes);
    };
    EXPECT_TRUE(present()) << "nothing is on the screen yet";
    EXPECT_FALSE(present());
    EXPECT_FALSE(present());

    struct Case {
        const char* name;
        FrameCauses causes;
    };
    // Each cause alone must force a present, and the plain call after it must not, so no cause
    // lingers into the next frame.
    const Case cases[] = {
        {"an expose event", {.exposed = true}},
        {"a resize", {.resized = true}},
        {"a change of full screen", {.fullscreen_changed = true}},
        {"a screenshot", {.screenshot = true}},
        {"a texture made, written or deleted", {.textures_changed = true}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(present(c.causes)) << c.name;
        EXPECT_FALSE(present()) << "after " << c.name;
    }
}

TEST(PresentedFrame, AnyDifferenceInTheDrawDataIsShown) {
    struct Case {
        const char* name;
        std::function<void(Quad&)> change;
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"another texture", [](Quad& q) { q.texture = texture_id(8); }, nullptr},
        {"another clip rectangle", [](Quad& q) { q.clip.w = 99; }, nullptr},
        {"another colour", [](Quad& q) { q.colour = IM_COL32(255, 255, 254, 255); }, nullptr},
        {"a moved vertex", [](Quad& q) { q.left = 10.5f; }, nullptr},
        {"other indices", [](Quad& q) { q.flipped_indices = true; }, nullptr},
        {"another display size", nullptr, [] { ImGui::GetIO().DisplaySize.x += 1; }},
    };
    // A fresh UI and tracker for each case, so no case compares against the frame an earlier case
    // left.
    for (const Case& c : cases) {
        tolvanex::testing::HeadlessUi ui;
        PresentedFrame presented;
        Quad quad;
        draw(ui, quad);
        ASSERT_TRUE(presented.must_present(*ImGui::GetDrawData(), {}));
        if (c.change) c.change(quad);
        // Runs between the two frames, so the second frame is drawn at the changed display size.
        if (c.setup) c.setup();
        draw(ui, quad);
        EXPECT_TRUE(presented.must_present(*ImGui::GetDrawData(), {})) << c.name;
        // A repeat of the second frame: false shows that the changed data became the last shown
        // frame.
        draw(ui, quad);
        EXPECT_FALSE(presented.must_present(*ImGui::GetDrawData(), {})) << c.name << ", twice";
    }
}
