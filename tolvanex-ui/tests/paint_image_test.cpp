#include "paint_image.hpp"

#include <gtest/gtest.h>

using namespace tolvanex;

namespace {

struct Point {
    float x, y;
};

void expect_corners(const std::array<ImVec2, 4>& got, const std::array<Point, 4>& want, const char* what) {
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << what << " corner " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << what << " corner " << i;
    }
}

TEST(PaintImage, QuarterTurnsMoveTheImagesTopLeftClockwise) {
    const Rect rect{10, 20, 110, 70};  // the turned image's proportions
    // The image's top-left, top-right, bottom-right and bottom-left corners on screen.
    expect_corners(image_part_corners(rect, 0, 0, 0, 1, 1), {{{10, 20}, {110, 20}, {110, 70}, {10, 70}}}, "0");
    expect_corners(image_part_corners(rect, 1, 0, 0, 1, 1), {{{110, 20}, {110, 70}, {10, 70}, {10, 20}}}, "1");
    expect_corners(image_part_corners(rect, 2, 0, 0, 1, 1), {{{110, 70}, {10, 70}, {10, 20}, {110, 20}}}, "2");
    expect_corners(image_part_corners(rect, 3, 0, 0, 1, 1), {{{10, 70}, {10, 20}, {110, 20}, {110, 70}}}, "3");
    expect_corners(image_part_corners(rect, 5, 0, 0, 1, 1), {{{110, 20}, {110, 70}, {10, 70}, {10, 20}}}, "5");
}

TEST(PaintImage, TilesOfALargeImageMeetWithoutGapsInEveryTurn) {
    const Rect rect{0, 0, 100, 200};
    // The image's right half, turned a quarter: it lies in the rectangle's lower half.
    expect_corners(image_part_corners(rect, 1, 0.5f, 0, 1, 1), {{{100, 100}, {100, 200}, {0, 200}, {0, 100}}}, "1");
    // Unturned, the top band of a stack of bands.
    expect_corners(image_part_corners(rect, 0, 0, 0, 1, 0.25f), {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, "0");
    for (std::uint8_t turn = 0; turn < 4; ++turn) {
        const auto upper = image_part_corners(rect, turn, 0, 0, 1, 0.5f);
        const auto lower = image_part_corners(rect, turn, 0, 0.5f, 1, 1);
        // The upper band's bottom edge is the lower band's top edge.
        EXPECT_FLOAT_EQ(upper[3].x, lower[0].x);
        EXPECT_FLOAT_EQ(upper[3].y, lower[0].y);
        EXPECT_FLOAT_EQ(upper[2].x, lower[1].x);
        EXPECT_FLOAT_EQ(upper[2].y, lower[1].y);
    }
}

}  // namespace
