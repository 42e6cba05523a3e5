#include "viewer_geometry.hpp"

#include "grid_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "textures/texture_manager.hpp"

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

TEST(ViewerGeometry, TheNoteSaysWhatStandsInAndWhy) {
    const ViewerFile jpeg{"/p/IMG_1.JPG", true}, plain{"/p/IMG_2.jpg", false};
    const std::string refused = "An image of 65500 x 65500 pixels exceeds the decoding memory limit of 512 MiB";
    const std::string budget = "Animation exceeds the decoding work budget";
    EXPECT_EQ(viewer_note(plain, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(viewer_note(jpeg, refused, std::nullopt), "JPEG preview \u00b7 RAW native resolution unavailable");
    EXPECT_EQ(viewer_note(plain, refused, budget), "Full resolution unavailable \u00b7 " + refused);
    EXPECT_EQ(viewer_note(plain, std::nullopt, budget), "Shown as a still \u00b7 " + budget);
    // A raw file whose largest picture is shown already has nothing to add.
    EXPECT_EQ(viewer_note(plain, native_unavailable_error, std::nullopt), std::nullopt);
}

TEST(ViewerGeometry, LoadsBothNeighboursAndOneMoreInTheDirectionOfTravel) {
    struct Case {
        std::size_t selected;
        std::size_t count;
        bool forward;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {0, 5, true, {0, 1, 2}},  // the first photo asks for itself again
        {2, 5, true, {1, 3, 4}},
        {2, 5, false, {1, 3, 0}},
        {1, 5, false, {0, 2}},    // nothing before the first
        {3, 5, true, {2, 4}},     // nothing after the last
        {4, 5, true, {3}},        // the last: only the previous one
        {4, 5, false, {3, 2}},
        {0, 1, true, {0}},
        {0, 0, true, {}},
        {7, 5, true, {}},         // a selection past the end asks for nothing
        {7, 5, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neighbour_indices(c.selected, c.count, c.forward), c.expected)
            << c.selected << " of " << c.count << (c.forward ? " forward" : " backward");
    }
}

TEST(ViewerGeometry, TheScreenImageIsTheFittedPhotoRoundedUpToAStepOf256Pixels) {
    struct Case {
        float aspect;
        std::uint8_t rotation;
        Vec2 view;
        float pixels_per_point;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {1.5f, 0, {1920, 1080}, 1, 1792},     // fitted 1620 x 1080
        {1.5f, 0, {1921, 1075}, 1, 1792},     // a few pixels more or less: the same step
        {1.5f, 0, {1920, 1200}, 1, 2048},     // fitted 1800 x 1200
        {2.0f / 3.0f, 0, {1920, 1080}, 1, 1280},  // portrait: 720 x 1080
        {1.5f, 1, {1920, 1080}, 1, 1280},     // turned a quarter: as tall as the view
        {1.5f, 0, {960, 540}, 2, 1792},       // points at two pixels each
        {1.5f, 0, {1024, 1024}, 1, 1024},     // exactly a step stays
        {1.5f, 0, {10, 10}, 1, 256},          // never below one step
        {0.0f, 0, {1920, 1080}, 1, 1792},     // an unknown aspect counts as 3:2
        {1.5f, 0, {std::nanf(""), 1080}, 1, 256},
        {1.5f, 0, {1e9f, 1e9f}, 1, 65536},    // bounded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screen_request_side(c.aspect, c.rotation, c.view, c.pixels_per_point), c.expected)
            << c.aspect << " turned " << int(c.rotation) << " in " << c.view.x << "x" << c.view.y;
    }
}

TEST(ViewerGeometry, APartOfTheImageGoesWhereItsPixelsAreDrawnForEveryTurn) {
    // A 400 x 200 image drawn at half size; its part from (10, 20) to (110, 70). The image's
    // corner k is drawn at the rectangle's corner k + turns, clockwise.
    const Vec2 full{400, 200};
    const Rect part{10, 20, 110, 70};
    struct Case {
        std::uint8_t turns;
        Rect image, expected;
    };
    const Case cases[] = {
        {0, {100, 50, 300, 150}, {105, 60, 155, 85}},
        {1, {100, 50, 200, 250}, {165, 55, 190, 105}},
        {2, {100, 50, 300, 150}, {245, 115, 295, 140}},
        {3, {100, 50, 200, 250}, {110, 195, 135, 245}},
        {5, {100, 50, 200, 250}, {165, 55, 190, 105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.turns});
        const Rect got = image_part_rect(c.image, full, part, c.turns);
        EXPECT_FLOAT_EQ(got.x0, c.expected.x0);
        EXPECT_FLOAT_EQ(got.y0, c.expected.y0);
        EXPECT_FLOAT_EQ(got.x1, c.expected.x1);
        EXPECT_FLOAT_EQ(got.y1, c.expected.y1);
        // And back: the part of the image that shows there.
        const Rect back = screen_rect_part(c.image, full, c.expected, c.turns);
        EXPECT_FLOAT_EQ(back.x0, part.x0);
        EXPECT_FLOAT_EQ(back.y0, part.y0);
        EXPECT_FLOAT_EQ(back.x1, part.x1);
        EXPECT_FLOAT_EQ(back.y1, part.y1);
    }
    // The centre square covers the view either way up: its longest side, rounded up to 256.
    EXPECT_EQ(centre_request_side({1240, 820}, 1.0f), 1280u);
    EXPECT_EQ(centre_request_side({800, 1100}, 2.0f), 2304u);
    EXPECT_EQ(centre_request_side({std::nanf(""), 0}, 1.0f), 256u);
}
