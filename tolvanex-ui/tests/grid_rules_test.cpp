/*
 * Table-driven tests pin down the pure rules behind the photo grid: the decode tier a cell asks
 * for, how a click's button, Ctrl and the inverted setting become a decision, where a cell's two
 * corner buttons sit, how an image is fitted into its cell, the resume fraction, prefetch and
 * look-ahead order, and the Ctrl-wheel resize. Each test feeds literal inputs and compares literal
 * outputs, so the tables double as the rules' specification. Two local helpers build contiguous
 * photo rows and print index lists as runs, so a look-ahead order reads as a short string.
 */
#include "grid_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace tolvanex;

namespace {

// NaN and infinity stand for sizes and wheel deltas that are not finite; several cases require a
// defined result from them.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// Tiers seen here are 160, 256, 320, 640, 800, 1600, 3200 and 4096. For example, 200x150 points at
// 1.5 pixels per point is 300x225 pixels, so a still takes 800 (past the 256 thumbnail) while a
// GIF takes 320; 2200x1000 at 2 is 4400 pixels, beyond 3200, so 4096. One NaN side leaves the
// choice to the other (NaN x 300 gives 800), while both NaN or an infinite width take 4096.
TEST(CellTier, SmallestTierThatCoversTheCellInPixels) {
    struct Case {
        const char* file;
        float width, height, ppp;
        std::uint32_t tier;
    };
    const Case cases[] = {
        {"a.jpg", 200, 150, 1.5f, 800},      {"a.GIF", 200, 150, 1.5f, 320},   {"a.gif", 100, 150, 1, 160},
        // A still cell that the thumbnail covers takes the thumbnail; a GIF animates at its own tier.
        {"a.jpg", 200, 150, 1, 256},         {"a.jpg", 256, 10, 1, 256},       {"a.jpg", 257, 10, 1, 800},
        {"a.jpg", 128, 96, 2, 256},          {"a.cr2", 100, 150, 1, 256},      {"a.gif", 200, 150, 1, 320},
        {"a.gif", 160, 100, 1, 160},         {"a.gif", 161, 100, 1, 320},      {"a.gif", 620, 100, 1, 640},
        {"a.jpg", 800, 10, 1, 800},          {"a.jpg", 801, 10, 1, 1600},      {"a.cr2", 1000, 1600, 2, 3200},
        {"a.jpg", 3200, 1, 1, 3200},         {"a.jpg", 3201, 1, 1, 4096},      {"a.jpg", 2200, 1000, 2, 4096},
        {"a.gif", 2200, 1000, 2, 4096},      {"a.jpg", nan_value, 300, 1, 800}, {"a.jpg", 900, nan_value, 1, 1600},
        {"a.jpg", nan_value, nan_value, 1, 4096}, {"a.jpg", inf_value, 10, 1, 4096},
        // Only the name's last extension counts, and a leading dot starts no extension.
        {"/p/anim.gif.jpg", 100, 100, 1, 256}, {"/p/.gif", 100, 100, 1, 256}, {"/p.gif/x.png", 100, 100, 1, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cell_tier(c.file, c.width, c.height, c.ppp), c.tier) << c.file << " " << c.width << "x" << c.height;
    }
}

// Without Ctrl, primary rejects and secondary keeps, and the inverted setting swaps the two;
// middle, and any button with Ctrl, rejects and goes through whatever the setting.
TEST(ClickDecision, ButtonCtrlAndInvertedTable) {
    struct Case {
        MouseButton button;
        bool ctrl, inverted;
        ClickDecision decision;
    };
    using enum MouseButton;
    const Case cases[] = {
        {primary, false, false, {true, false}},  {secondary, false, false, {false, false}},
        {primary, false, true, {false, false}},  {secondary, false, true, {true, false}},
        {middle, false, false, {true, true}},    {middle, false, true, {true, true}},
        {primary, true, false, {true, true}},    {secondary, true, false, {true, true}},
        {primary, true, true, {true, true}},     {secondary, true, true, {true, true}},
        {middle, true, true, {true, true}},
    };
    for (const Case& c : cases) {
        const ClickDecision d = click_decision(c.button, c.ctrl, c.inverted);
        // The inputs go into the failure message so a failing row can be told apart; the enum is
        // cast to int to be printable.
        EXPECT_EQ(d.reject, c.decision.reject) << int(c.button) << c.ctrl << c.inverted;
        EXPECT_EQ(d.through, c.decision.through) << int(c.button) << c.ctrl << c.inverted;
    }
}

// Buttons are 28 points with a 6-point margin. In the cell from x 100 to 300 and y 50 to 200,
// expand sits bottom right (300 - 6 = 294, 294 - 28 = 266) and rotate bottom left (100 + 6 = 106).
TEST(CellButtons, CornersAndTheNarrowCell) {
    const CellButtons wide = cell_buttons({100, 50, 300, 200});
    EXPECT_FLOAT_EQ(wide.expand.x0, 266);
    EXPECT_FLOAT_EQ(wide.expand.y0, 166);
    EXPECT_FLOAT_EQ(wide.expand.x1, 294);
    EXPECT_FLOAT_EQ(wide.expand.y1, 194);
    ASSERT_TRUE(wide.rotate);
    EXPECT_FLOAT_EQ(wide.rotate->x0, 106);
    EXPECT_FLOAT_EQ(wide.rotate->x1, 134);
    EXPECT_FLOAT_EQ(wide.rotate->y0, 166);

    // 74 points: 6 + 28 + 6 + 28 + 6, the narrowest cell with both buttons.
    EXPECT_TRUE(cell_buttons({0, 0, 74, 100}).rotate);
    EXPECT_FALSE(cell_buttons({0, 0, 73.9f, 100}).rotate);

    // A cell smaller than a button: the button shrinks to the cell.
    const CellButtons tiny = cell_buttons({0, 0, 20, 10});
    EXPECT_FLOAT_EQ(tiny.expand.x0, 0);
    EXPECT_FLOAT_EQ(tiny.expand.x1, 20);
    EXPECT_FLOAT_EQ(tiny.expand.y1, 10);
    EXPECT_FALSE(tiny.rotate);
}

// In the 300x200 cell, a 2000x3000 image scales by 200/3000 to 133.33 wide and is centred;
// rotation 1 turns it to 3000x2000, which fills the cell. 4000x1000 at rotation 3 becomes
// 1000x4000, scales by 0.05 to 50 wide and is centred at 125..175. 30x20 at rotation 2 keeps its
// shape and grows tenfold.
TEST(FittedImage, TurnedProportionsCentredAndEnlarged) {
    const Rect cell{0, 0, 300, 200};
    struct Case {
        float w, h;
        std::uint8_t rotation;
        Rect rect;
    };
    const Case cases[] = {
        {3000, 2000, 0, {0, 0, 300, 200}},
        {30, 20, 2, {0, 0, 300, 200}},                 // small images are enlarged
        {2000, 3000, 0, {300.0f / 2 - 200.0f / 3, 0, 150 + 200.0f / 3, 200}},
        {2000, 3000, 1, {0, 0, 300, 200}},             // a portrait turned a quarter fits the landscape cell
        {4000, 1000, 3, {125, 0, 175, 200}},
    };
    for (const Case& c : cases) {
        const Rect r = fitted_image_rect(cell, c.w, c.h, c.rotation);
        EXPECT_NEAR(r.x0, c.rect.x0, 1e-3) << c.w << "x" << c.h << " r" << int(c.rotation);
        EXPECT_NEAR(r.y0, c.rect.y0, 1e-3);
        EXPECT_NEAR(r.x1, c.rect.x1, 1e-3);
        EXPECT_NEAR(r.y1, c.rect.y1, 1e-3);
    }
}

TEST(ResumePoint, FractionOfTheTopRowScrolledAway) {
    // The cases fit (first - second) / (third - second) clamped to 0..1: 30 / 120 = 0.25. An empty
    // row from 100 to 100 gives 0 rather than a division by zero.
    EXPECT_FLOAT_EQ(row_fraction(130, 100, 220), 0.25f);
    EXPECT_EQ(row_fraction(90, 100, 220), 0);
    EXPECT_EQ(row_fraction(300, 100, 220), 1);
    EXPECT_EQ(row_fraction(100, 100, 100), 0);
}

TEST(Prefetch, TwoRowsInTheScrollDirection) {
    // A change under 0.1 keeps the previous direction (100.05 against 100); a larger rise means
    // down and a larger fall means up.
    EXPECT_TRUE(scroll_direction(true, 100.05f, 100));   // under 0.1: unchanged
    EXPECT_FALSE(scroll_direction(false, 100.05f, 100));
    EXPECT_FALSE(scroll_direction(true, 99.8f, 100));
    EXPECT_TRUE(scroll_direction(false, 100.2f, 100));

    struct Case {
        std::size_t first, end, count;
        bool down;
        std::size_t from, to;
    };
    // Going down, the two rows after the view, cut at the row count (6..8 of 20, 6..7 of 7, none
    // of 6); going up, the two before it, cut at row 0.
    const Case cases[] = {
        {3, 6, 20, true, 6, 8},   {3, 6, 7, true, 6, 7},  {3, 6, 6, true, 6, 6},
        {3, 6, 20, false, 1, 3},  {1, 6, 20, false, 0, 1}, {0, 6, 20, false, 0, 0},
    };
    for (const Case& c : cases) {
        const RowRange rows = prefetch_rows(c.first, c.end, c.count, c.down);
        EXPECT_EQ(rows.first, c.from) << c.first << ".." << c.end << (c.down ? " down" : " up");
        EXPECT_EQ(rows.end, c.to) << c.first << ".." << c.end << (c.down ? " down" : " up");
    }
}

namespace {

// Rows of `per_row` photos each.
std::vector<std::pair<std::uint64_t, std::uint64_t>> rows_of(std::size_t rows, std::uint64_t per_row) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    // Row r holds the half-open photo range from r * per_row to (r + 1) * per_row.
    for (std::uint64_t r = 0; r < rows; ++r) out.emplace_back(r * per_row, (r + 1) * per_row);
    return out;
}

// "first-last" for each run of consecutive photos, in order.
std::string runs(const std::vector<std::size_t>& photos) {
    std::string out;
    // Only ascending neighbours merge, so rows visited in descending order print one run each:
    // 3,4,5,0,1,2 gives "3-5 0-2".
    for (std::size_t i = 0; i < photos.size();) {
        std::size_t j = i;
        while (j + 1 < photos.size() && photos[j + 1] == photos[j] + 1) ++j;
        out += (out.empty() ? "" : " ") + std::to_string(photos[i]) + "-" + std::to_string(photos[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace

TEST(LookAhead, BeyondTheViewAndItsPrefetchRowsNearestFirstThenBehindIt) {
    struct Case {
        const char* name;
        std::size_t rows, per_row, first, end;
        bool down;
        const char* order;
    };
    // In "up", rows 6..7 are in view and 4..5 prefetched, so the look-ahead walks rows 3 down to 0
    // and then takes the rows behind, 8..9 (photos 24-29).
    const Case cases[] = {
        // Rows 2..3 in view, 4..5 prefetched: then 6..9, and 1, 0 behind (each row left to right).
        {"down", 10, 3, 2, 4, true, "18-29 3-5 0-2"},
        {"up", 10, 3, 6, 8, false, "9-11 6-8 3-5 0-2 24-29"},
        {"down at the end", 10, 3, 7, 10, true, "18-20 15-17 12-14 9-11 6-8 3-5 0-2"},
        {"up at the top", 10, 3, 0, 3, false, "9-29"},
        {"all in view", 4, 3, 0, 4, true, ""},
        {"no rows", 0, 3, 0, 0, true, ""},
        {"a view past the rows", 4, 3, 9, 12, true, "9-11 6-8 3-5 0-2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs(look_ahead_order(rows_of(c.rows, c.per_row), c.first, c.end, c.down)), c.order) << c.name;
    }

    // 1000 ahead and 250 behind at most, whole rows or not: 600 rows of 7, rows 300..302 in view.
    const auto photos = look_ahead_order(rows_of(600, 7), 300, 303, true);
    ASSERT_EQ(photos.size(), look_ahead_photos + look_behind_photos);
    EXPECT_EQ(runs(std::vector<std::size_t>(photos.begin(), photos.begin() + look_ahead_photos)), "2135-3134");
    EXPECT_EQ(photos[look_ahead_photos], 2093u) << "the row above the view, left to right";
    EXPECT_EQ(photos.back(), 1852u) << "the fifth photo of the 36th row above";
}

// 190 * exp(0.08) = 205.825 and 190 * exp(-0.08) = 175.392; sizes stay within 100..2400, so 2300
// at three lines up (about 2923) becomes 2400. Rounding to a thousandth makes a step up then down
// return exactly to 190.
TEST(CtrlWheel, ResizesWithinLimits) {
    // One line of 40 points scales by exp(0.08), kept to 1/1000 of a point.
    const float up = 205.825f, down = 175.392f;
    struct Case {
        float size, dy;
        float expected;
    };
    const Case cases[] = {
        {190, 40, up},
        {190, -40, down},
        {up, -40, 190},  // equal steps up and down come back without drift
        {2300, 120, 2400},
        {105, -120, 100},
        {190, 1e30f, 2400},
        {190, -1e30f, 100},
        // A delta that is not a number is ignored: the limits would not catch it.
        {190, nan_value, 190},
        {190, inf_value, 190},
        {190, -inf_value, 190},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(wheel_resized(c.size, c.dy), c.expected) << c.size << " " << c.dy;
    }
}

// Single up/down pairs must return exactly to the start; five steps each way only within 0.01 of
// it.
TEST(CtrlWheel, EqualStepsUpAndDownComeBackToTheSameSize) {
    for (const float start : {190.0f, 100.5f, 333.25f, 1200.5f}) {
        // A notch up and one down, again and again: exactly where it started.
        float size = start;
        for (int i = 0; i < 50; ++i) size = wheel_resized(wheel_resized(size, 40), -40);
        EXPECT_EQ(size, start);
        // Up and down in longer runs: within a hundredth of a point (nothing drifts away).
        size = start;
        for (int i = 0; i < 5; ++i) size = wheel_resized(size, 40);
        for (int i = 0; i < 5; ++i) size = wheel_resized(size, -40);
        EXPECT_NEAR(size, start, 0.01f);
    }
}

// Both edges count as inside; an empty rect and a NaN coordinate are outside.
TEST(CtrlWheel, GridAreaIncludesItsEdges) {
    const Rect grid{10, 20, 110, 220};
    EXPECT_TRUE(over_grid(grid, 10, 20));
    EXPECT_TRUE(over_grid(grid, 110, 220));
    EXPECT_FALSE(over_grid(grid, 110.5f, 100));
    EXPECT_FALSE(over_grid(grid, 50, 19.9f));
    EXPECT_FALSE(over_grid(Rect::nothing(), 0, 0));
    EXPECT_FALSE(over_grid(grid, nan_value, 100));
}

}  // namespace
