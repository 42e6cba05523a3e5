// The viewer at 100 % in real toolkit frames, its images decoded from real files by the workers'
// own decode as the frames ask for them: a raw file whose full image is its embedded preview, and
// a photo too large to be loaded whole. What it draws is read from the frame's draw lists.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog.hpp"
#include "support/engine_less_app.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"
#include "viewer.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;
namespace fx = tolvanex::testing;

namespace {

struct Quad {
    std::uint64_t texture;
    Rect rect;  // on screen, cut to the quad's clip rectangle
};

struct ViewerAtFullSize : ::testing::Test, tolvanex::testing::EngineLessApp {
    tolvanex::testing::TempDir dir;
    ThumbnailCache cache{dir / "cache"};
    std::vector<Quad> drawn;  // the textured quads of the last frame

    void show(const std::vector<fs::path>& files) {
        PhotoGroup photo;
        photo.files = files;
        photo.id = 1;
        app.photos = {photo};
        app.rotations = {0};
        app.folder = dir.path();
        app.viewer_open = true;
        app.selected = 0;
    }

    void draw() {
        app.texture_manager.clear_wanted();
        draw_viewer(app, ui.context);
    }
    // A frame as the frame body makes it: uploads first, the withdrawal of what was not asked last.
    void frame() {
        app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
        EngineLessApp::frame([&] {
            draw();
            app.texture_manager.withdraw_unwanted_requests();
        });
        read_quads();
    }
    void drag(ImVec2 from, ImVec2 to) {
        EngineLessApp::drag(from, to, ImGuiMouseButton_Left, [&] { draw(); });
    }

    // Decodes every pending request that `pick` takes, as a worker would, and hands the results
    // over; then frames until they are all up.
    void decode(const std::function<bool(const ImageKey&)>& pick) {
        const std::set<ImageKey> pending = app.texture_manager.requested();
        for (const ImageKey& key : pending) {
            if (!pick(key)) continue;
            DecodeOutcome outcome = *decode_job_outcome(cache, DecodeJob{key, app.texture_manager.generation(), 0, 3});
            while (!results.sender.try_send(DecodeResult{key, outcome, app.texture_manager.generation()})) frame();
        }
        for (int i = 0; i < 12; ++i) frame();
    }
    void decode_all() {
        decode([](const ImageKey&) { return true; });
    }

    std::optional<ImageKey> asked(ImageUse use) const {
        for (const ImageKey& key : app.texture_manager.requested()) {
            if (key.use() == use) return key;
        }
        return std::nullopt;
    }

    void read_quads() {
        drawn.clear();
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                    Rect box{1e9f, 1e9f, -1e9f, -1e9f};
                    for (unsigned k = 0; k < 6; ++k) {
                        const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i + k]].pos;
                        box = Rect{std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x), std::max(box.y1, p.y)};
                    }
                    box = Rect{std::max(box.x0, cmd.ClipRect.x), std::max(box.y0, cmd.ClipRect.y),
                               std::min(box.x1, cmd.ClipRect.z), std::min(box.y1, cmd.ClipRect.w)};
                    drawn.push_back(Quad{texture_of(cmd), box});
                }
            }
        }
    }

    // The textures of the loaded images of `path` that are the full image's own pixels.
    std::set<std::uint64_t> sharp_textures(const fs::path& path) {
        std::set<std::uint64_t> ids;
        for (const ImageKey& key : app.texture_manager.wanted()) {
            if (key.path() != path || (key.use() != ImageUse::centre && key.use() != ImageUse::tile && key.size() != native_size)) {
                continue;
            }
            const auto image = app.texture_manager.lookup_image(key);
            if (!image) continue;
            for (const TextureTile& tile : std::get<TextureHandle>(*image)->tiles()) ids.insert(tile.id);
        }
        return ids;
    }

    // The view's points, every 24 points, that no sharp picture of `path` covers.
    int soft_points(const fs::path& path) {
        const std::set<std::uint64_t> sharp = sharp_textures(path);
        int soft = 0;
        for (float y = 20; y < 800; y += 24) {
            for (float x = 20; x < 1220; x += 24) {
                const bool covered = std::ranges::any_of(drawn, [&](const Quad& q) {
                    return sharp.contains(q.texture) && q.rect.contains(x, y);
                });
                soft += covered ? 0 : 1;
            }
        }
        return soft;
    }

    // How far the photo pans at most from the centre: half its size on screen less the view's.
    Vec2 reach() {
        drag(ImVec2(620, 410), ImVec2(620 + 3000, 410 + 3000));
        const Vec2 far = app.pan;
        drag(ImVec2(620, 410), ImVec2(620 - 3000, 410 - 3000));
        app.pan = {};
        return far;
    }
};

// The view is the 1240 x 820 window less its padding: 1224 x 804 points at a pixel a point.
constexpr float view_width = 1224, view_height = 804;

}  // namespace

TEST_F(ViewerAtFullSize, ARawFileWithAFullSizePreviewShowsItsCentreFirstOverTheStandInAtTheFullGeometry) {
    // The raw file alone, and beside its JPEG (which fit mode shows, and whose screen image then
    // stands in): cameras write the two of the same picture.
    const fx::Rgba picture = fx::ramp(3000, 2000);
    const fs::path raw = dir / "IMG_1.DNG", jpeg = dir / "IMG_1.JPG";
    fx::write_dng_with_preview(raw, fx::jpeg_bytes(picture));
    fx::write_file(jpeg, fx::jpeg_bytes(picture));
    for (const std::vector<fs::path>& files : {std::vector<fs::path>{raw}, std::vector<fs::path>{raw, jpeg}}) {
        SCOPED_TRACE(files.size() == 1 ? "raw alone" : "raw beside its JPEG");
        app.texture_manager.begin_folder();
        show(files);
        app.native_zoom = false;
        frame();
        decode_all();  // the fitted photo, sharp
        ASSERT_FALSE(app.texture_manager.errors().size()) << app.texture_manager.errors().begin()->second;

        app.native_zoom = true;
        frame();
        const auto centre = asked(ImageUse::centre);
        ASSERT_TRUE(centre);
        EXPECT_EQ(centre->path(), raw);
        EXPECT_TRUE(app.texture_manager.requested().contains(ImageKey(raw, native_size)));
        // Before anything of the raw file is in, the stand-in pans as far as the full image will.
        const Vec2 full_reach{(3000 - view_width) / 2, (2000 - view_height) / 2};
        EXPECT_EQ(reach(), full_reach);

        // The centre alone comes in: drawn sharp over the whole view, at the same geometry.
        decode([&](const ImageKey& key) { return key == *centre; });
        EXPECT_FALSE(app.texture_manager.lookup_image(ImageKey(raw, native_size)));
        EXPECT_EQ(soft_points(raw), 0);
        EXPECT_EQ(reach(), full_reach);

        // The full image follows, and nothing moves.
        decode_all();
        EXPECT_TRUE(app.texture_manager.lookup_image(ImageKey(raw, native_size)));
        EXPECT_EQ(reach(), full_reach);
        EXPECT_EQ(soft_points(raw), 0);
    }
}

TEST_F(ViewerAtFullSize, APhotoOverTheStillsBudgetIsSharpWhereverThe100PercentViewIsPanned) {
    // 9000 x 8000: 288 MB of pixels, more than the 256 MiB the stills may take. It is never
    // decoded whole; the tiles in view are, as the view moves.
    const fs::path huge = dir / "PANO_1.JPG";
    fx::write_file(huge, fx::flat_jpeg_bytes(9000, 8000));
    show({huge});
    frame();
    decode_all();
    app.native_zoom = true;
    frame();
    decode_all();
    EXPECT_EQ(app.texture_manager.errors().at(ImageKey(huge, native_size)), over_budget_error);
    EXPECT_EQ(soft_points(huge), 0);

    // Dragged 800 points left, then as far down and right as it goes: sharp there too, with no
    // word of a refusal.
    for (const ImVec2 to : {ImVec2(620 - 800, 410), ImVec2(620 - 5000, 410 - 5000)}) {
        drag(ImVec2(620, 410), to);
        frame();
        decode_all();
        EXPECT_EQ(soft_points(huge), 0) << app.pan.x << "," << app.pan.y;
    }
    EXPECT_EQ(app.pan, (Vec2{-(9000 - view_width) / 2, -(8000 - view_height) / 2}));
    EXPECT_LE(app.texture_manager.stills_used(), app.texture_manager.stills_budget());
}
