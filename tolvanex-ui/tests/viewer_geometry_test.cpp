#include "viewer_geometry.hpp"

#include "grid_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace tolvanex;

namespace {

void expect_rect(const Rect& actual, const Rect& expected, const std::string& what) {
    EXPECT_FLOAT_EQ(actual.x0, expected.x0) << what;
    EXPECT_FLOAT_EQ(actual.y0, expected.y0) << what;
    EXPECT_FLOAT_EQ(actual.x1, expected.x1) << what;
    EXPECT_FLOAT_EQ(actual.y1, expected.y1) << what;
}

PhotoGroup group_of(std::initializer_list<const char*> files) {
    PhotoGroup group;
    for (const char* file : files) group.files.emplace_back(file);
    return group;
}

}  // namespace

TEST(ViewerGeometry, SizesThePhotoFittedOrAtOneHundredPercent) {
    struct Case {
        Vec2 image;
        std::uint8_t rotation;
        Vec2 view;
        bool native;
        float ppp;
        Vec2 expected;
    };
    const Case cases[] = {
        {{4000, 3000}, 1, {1000, 800}, false, 1, {600, 800}},   // turned: 3000 x 4000, s = 0.2
        {{4000, 3000}, 0, {1000, 800}, false, 1, {1000, 750}},  // width-bound
        {{4000, 3000}, 2, {1000, 800}, false, 2, {1000, 750}},  // a half turn keeps the proportions; ppp only at 100 %
        {{100, 50}, 0, {1000, 800}, false, 1, {1000, 500}},     // small photos are enlarged
        {{2000, 1000}, 0, {800, 600}, true, 2, {1000, 500}},    // one image pixel per physical pixel
        {{2000, 1000}, 3, {800, 600}, true, 2, {500, 1000}},
        {{2000, 1000}, 0, {800, 600}, true, 1.25f, {1600, 800}},
        {{4000, 3000}, 0, {0, 0}, false, 1, {0, 0}},            // no room at all
    };
    for (const Case& c : cases) {
        const Vec2 size = viewer_display_size(c.image, c.rotation, c.view, c.native, c.ppp);
        EXPECT_FLOAT_EQ(size.x, c.expected.x) << c.image.x << "x" << c.image.y << " r" << int(c.rotation);
        EXPECT_FLOAT_EQ(size.y, c.expected.y) << c.image.x << "x" << c.image.y << " r" << int(c.rotation);
    }
}

TEST(ViewerGeometry, ClampsThePanSoTheEdgeMeetsTheViewEdge) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vec2 pan;
        Vec2 display;
        Vec2 view;
        Vec2 expected;
    };
    const Case cases[] = {
        {{500, 50}, {1000, 500}, {800, 600}, {100, 0}},     // 100 % in a smaller view: +-100, vertically centred
        {{-500, -50}, {1000, 500}, {800, 600}, {-100, 0}},
        {{30, 0}, {1000, 500}, {800, 600}, {30, 0}},        // within the limits it stays
        {{40, -20}, {600, 800}, {1000, 800}, {0, 0}},       // fitted: back to the centre
        {{40, 20}, {nan, nan}, {1000, 800}, {0, 0}},        // no usable size: no pan
        {{nan, 5}, {2000, 2000}, {1000, 800}, {-500, 5}},   // a broken pan ends up inside the limits
    };
    for (const Case& c : cases) {
        const Vec2 pan = clamp_pan(c.pan, c.display, c.view);
        EXPECT_FLOAT_EQ(pan.x, c.expected.x) << c.pan.x << "," << c.pan.y;
        EXPECT_FLOAT_EQ(pan.y, c.expected.y) << c.pan.x << "," << c.pan.y;
    }
}

TEST(ViewerGeometry, CentresThePhotoOnTheViewMovedByThePan) {
    const Rect view{0, 40, 1000, 840};
    expect_rect(viewer_image_rect(view, {600, 800}, {0, 0}), {200, 40, 800, 840}, "centred");
    expect_rect(viewer_image_rect(view, {2000, 1000}, {-100, 50}), {-600, -10, 1400, 990}, "panned");
}

// The viewer's collapse and rotate buttons take the corners a grid cell's expand and rotate take.
TEST(ViewerGeometry, PlacesTheButtonsInTheBottomCornersWhileBothFit) {
    struct Case {
        Rect view;
        Rect collapse;
        std::optional<Rect> rotate;
    };
    const Case cases[] = {
        {{0, 40, 1000, 840}, {966, 806, 994, 834}, Rect{6, 806, 34, 834}},
        {{0, 0, 74, 100}, {40, 66, 68, 94}, Rect{6, 66, 34, 94}},  // 6 + 28 + 6 + 28 + 6: just fits
        {{0, 0, 73, 100}, {39, 66, 67, 94}, std::nullopt},       // narrower: no rotate button
        {{0, 0, 10, 10}, {0, 0, 10, 10}, std::nullopt},          // a tiny view: the button takes it all
        {{0, 0, 36, 100}, {4, 66, 32, 94}, std::nullopt},        // the inset shrinks to centre the button
    };
    for (const Case& c : cases) {
        const CellButtons buttons = cell_buttons(c.view);
        const std::string what = std::to_string(c.view.width()) + " wide";
        expect_rect(buttons.expand, c.collapse, what);
        ASSERT_EQ(buttons.rotate.has_value(), c.rotate.has_value()) << what;
        if (c.rotate) expect_rect(*buttons.rotate, *c.rotate, what);
    }
}

TEST(ViewerGeometry, TurnsTheTextureCornersClockwise) {
    using Corners = std::array<Vec2, 4>;  // top-left, top-right, bottom-right, bottom-left
    const Corners expected[] = {
        {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}},
        {Vec2{0, 1}, Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}},  // the image's top-left shows at the top-right
        {Vec2{1, 1}, Vec2{0, 1}, Vec2{0, 0}, Vec2{1, 0}},
        {Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}, Vec2{0, 0}},
    };
    for (std::uint8_t rotation = 0; rotation < 4; ++rotation) {
        EXPECT_EQ(uv_corners(rotation), expected[rotation]) << int(rotation);
    }
    EXPECT_EQ(uv_corners(5), expected[1]);  // whole turns make no difference
}

// Each tile drawn at its place with the turned corners shows the same image point at every corner
// as the whole image drawn as one quad would.
TEST(ViewerGeometry, TilesOfATurnedImageLandWhereTheWholeImageShowsThem) {
    constexpr std::uint32_t width = 300;
    constexpr std::uint32_t height = 200;
    struct Tile {
        std::uint32_t x, y, w, h;
    };
    const Tile tiles[] = {{0, 0, 128, 128}, {128, 0, 128, 128}, {256, 0, 44, 128},
                          {0, 128, 128, 72}, {128, 128, 128, 72}, {256, 128, 44, 72}};
    for (std::uint8_t rotation = 0; rotation < 4; ++rotation) {
        const bool odd = rotation % 2 == 1;
        const Rect target{10, 20, 10 + (odd ? 2.0f * height : 2.0f * width), 20 + (odd ? 2.0f * width : 2.0f * height)};
        const std::array<Vec2, 4> whole = uv_corners(rotation);
        auto image_point_at = [&](float sx, float sy) {  // bilinear over the whole image's quad
            const float fx = (sx - target.x0) / target.width();
            const float fy = (sy - target.y0) / target.height();
            const float u = whole[0].x * (1 - fx) * (1 - fy) + whole[1].x * fx * (1 - fy) + whole[2].x * fx * fy +
                            whole[3].x * (1 - fx) * fy;
            const float v = whole[0].y * (1 - fx) * (1 - fy) + whole[1].y * fx * (1 - fy) + whole[2].y * fx * fy +
                            whole[3].y * (1 - fx) * fy;
            return Vec2{u * width, v * height};
        };
        double covered = 0;
        for (const Tile& tile : tiles) {
            const Rect at = tile_target_rect(target, width, height, tile.x, tile.y, tile.w, tile.h, rotation);
            covered += double(at.width()) * at.height();
            const Vec2 corners[] = {{at.x0, at.y0}, {at.x1, at.y0}, {at.x1, at.y1}, {at.x0, at.y1}};
            for (std::size_t i = 0; i < 4; ++i) {
                const Vec2 uv = uv_corners(rotation)[i];
                const Vec2 shown = image_point_at(corners[i].x, corners[i].y);
                EXPECT_NEAR(shown.x, tile.x + uv.x * tile.w, 1e-3) << int(rotation) << " tile " << tile.x << "," << tile.y;
                EXPECT_NEAR(shown.y, tile.y + uv.y * tile.h, 1e-3) << int(rotation) << " tile " << tile.x << "," << tile.y;
            }
        }
        EXPECT_NEAR(covered, double(target.width()) * target.height(), 1e-1) << int(rotation);
    }
}

TEST(ViewerGeometry, ChoosesTheRawFileAtOneHundredPercentAndItsJpegWhenItFailed) {
    const PhotoGroup raw_and_jpeg = group_of({"/p/IMG_1.CR2", "/p/IMG_1.JPG"});
    const PhotoGroup raw_only = group_of({"/p/IMG_2.NEF"});
    const PhotoGroup jpeg_only = group_of({"/p/IMG_3.jpg"});
    const PhotoGroup raw_and_png = group_of({"/p/IMG_4.dng", "/p/IMG_4.png"});
    struct Case {
        const PhotoGroup* group;
        bool native;
        std::set<std::string> failed;
        const char* shown;
        bool note;
    };
    const Case cases[] = {
        {&raw_and_jpeg, false, {}, "/p/IMG_1.JPG", false},
        {&raw_and_jpeg, true, {}, "/p/IMG_1.CR2", false},
        {&raw_and_jpeg, true, {"/p/IMG_1.CR2"}, "/p/IMG_1.JPG", true},
        {&raw_and_jpeg, true, {"/p/IMG_1.CR2", "/p/IMG_1.JPG"}, "/p/IMG_1.JPG", true},  // note also while it fails too
        {&raw_and_jpeg, false, {"/p/IMG_1.JPG"}, "/p/IMG_1.JPG", false},  // fitted: no switching
        {&raw_only, true, {"/p/IMG_2.NEF"}, "/p/IMG_2.NEF", false},         // nothing to fall back on
        {&jpeg_only, true, {"/p/IMG_3.jpg"}, "/p/IMG_3.jpg", false},
        {&raw_and_png, true, {"/p/IMG_4.dng"}, "/p/IMG_4.dng", false},      // no JPEG: the first file is the raw one
    };
    for (const Case& c : cases) {
        const ViewerFile file = choose_viewer_file(
            *c.group, c.native, [&](const std::filesystem::path& path) { return c.failed.contains(path.string()); });
        EXPECT_EQ(file.path, c.shown) << c.group->files.front() << " native " << c.native;
        EXPECT_EQ(file.jpeg_instead_of_raw, c.note) << c.group->files.front() << " native " << c.native;
    }
}

TEST(ViewerGeometry, LoadsBothNeighboursAheadWithinTheListing) {
    struct Case {
        std::size_t selected;
        std::size_t count;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {0, 5, {0, 1}},  // the first photo asks for itself again
        {2, 5, {1, 3}},
        {4, 5, {3}},     // the last: only the previous one
        {0, 1, {0}},
        {0, 0, {}},
        {7, 5, {}},      // a selection past the end asks for nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neighbour_indices(c.selected, c.count), c.expected) << c.selected << " of " << c.count;
    }
}
