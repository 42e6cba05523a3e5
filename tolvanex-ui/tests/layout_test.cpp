#include "layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace tolvanex;

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

std::vector<PhotoGroup> photos_of(const std::vector<float>& aspects) {
    std::vector<PhotoGroup> photos;
    for (std::size_t i = 0; i < aspects.size(); ++i) {
        photos.push_back(PhotoGroup{{"/photos/IMG_" + std::to_string(1000 + i) + ".JPG"}, 100 + i, aspects[i]});
    }
    return photos;
}

GridLayout layout_of(const std::vector<float>& aspects, float width, float target,
                     std::vector<std::uint8_t> rotations = {}) {
    if (rotations.empty()) rotations.assign(aspects.size(), 0);
    GridLayout layout;
    layout.dirty = true;
    build_grid_layout(layout, photos_of(aspects), rotations, width, target);
    return layout;
}

using Rows = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(GridLayout, EmptyListingHasNoRows) {
    const GridLayout layout = layout_of({}, 1000, 126.66667f);
    EXPECT_TRUE(layout.rects.empty());
    EXPECT_TRUE(layout.rows.empty());
    EXPECT_EQ(layout.total_height, 0);
    EXPECT_FALSE(layout.dirty);
    EXPECT_EQ(nearest_in_adjacent_row(layout, 0, true), 0u);
    EXPECT_EQ(nearest_in_adjacent_row(layout, 3, false), 3u);
}

TEST(GridLayout, LastRowIsNeverStretched) {
    const float target = 190 * 0.6666667f;
    const GridLayout layout = layout_of({1}, 1000, target);
    ASSERT_EQ(layout.rects.size(), 1u);
    EXPECT_FLOAT_EQ(layout.rects[0].x0, 0);
    EXPECT_FLOAT_EQ(layout.rects[0].y0, 0);
    EXPECT_FLOAT_EQ(layout.rects[0].x1, 126.66667f);
    EXPECT_FLOAT_EQ(layout.rects[0].y1, 126.66667f);
    EXPECT_FLOAT_EQ(layout.total_height, 126.66667f);
    EXPECT_EQ(layout.width, 1000);
    EXPECT_EQ(layout.target_height, target);
}

TEST(GridLayout, UnusableAspectsAreLaidOutAsThreeToTwo) {
    struct Case {
        float aspect;
        std::uint8_t rotation;
        float laid_out;
    };
    const Case cases[] = {{0, 0, 1.5f},         {-2, 0, 1.5f},       {inf_value, 0, 1.5f}, {nan_value, 0, 1.5f},
                          {0, 1, 1.5f},         {inf_value, 3, 1.5f}, {0.5f, 1, 2},       {0.5f, 3, 2},
                          {0.5f, 2, 0.5f},      {4, 1, 0.25f}};
    for (const Case& c : cases) {
        // Alone in the last row at the target height, so its width is the aspect times 100.
        const GridLayout layout = layout_of({c.aspect}, 5000, 100, {c.rotation});
        ASSERT_EQ(layout.rects.size(), 1u);
        EXPECT_FLOAT_EQ(layout.rects[0].width() / layout.rects[0].height(), c.laid_out)
            << "aspect " << c.aspect << " rotation " << int(c.rotation);
    }
}

TEST(GridLayout, TieBetweenHeightsKeepsThePhotoInTheRow) {
    // With the second photo the row is 64 high, without it 128: both 32 from the target of 96.
    const GridLayout tie = layout_of({8, 7.90625f}, 1024, 96);
    EXPECT_EQ(tie.rows, (Rows{{0, 2}}));
    EXPECT_FLOAT_EQ(tie.rects[1].y1, 64);
    // A slightly wider second photo makes the row with it lower, so farther from the target.
    const GridLayout farther = layout_of({8, 8}, 1024, 96);
    EXPECT_EQ(farther.rows, (Rows{{0, 1}, {1, 2}}));
    EXPECT_FLOAT_EQ(farther.rects[0].y1, 128);
}

TEST(GridLayout, PanoramaThatStartsARowStandsAlone) {
    const GridLayout layout = layout_of({12, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 20}, 1000, 100);
    EXPECT_EQ(layout.rows, (Rows{{0, 1}, {1, 7}, {7, 8}}));
    EXPECT_FLOAT_EQ(layout.rects[0].height(), 1000.0f / 12);
    EXPECT_FLOAT_EQ(layout.rects[0].x1, 1000);
    // The last photo, a panorama that starts the last row, is at most the target high.
    EXPECT_FLOAT_EQ(layout.rects[7].height(), 50);

    // After other photos of a row it joins by the closeness rule: 43 is nearer to 100 than 331.
    const GridLayout joined = layout_of({1.5f, 1.5f, 20}, 1000, 100);
    EXPECT_EQ(joined.rows, (Rows{{0, 3}}));
    EXPECT_FLOAT_EQ(joined.rects[2].height(), 988.0f / 23);
}

TEST(GridLayout, NarrowWidthGivesOnePhotoPerRow) {
    for (const float width : {0.5f, 1.0f, 6.0f}) {
        const GridLayout layout = layout_of({0.2f, 0.2f, 0.2f, 3}, width, 100);
        EXPECT_EQ(layout.rows, (Rows{{0, 1}, {1, 2}, {2, 3}, {3, 4}})) << width;
    }
}

TEST(GridLayout, TargetBelowOneIsOne) {
    const GridLayout layout = layout_of({1, 1}, 100, nan_value);
    EXPECT_EQ(layout.target_height, 1);
    const GridLayout low = layout_of({1, 1}, 100, -5);
    EXPECT_EQ(low.target_height, 1);
    EXPECT_EQ(low.rows, layout.rows);
}

// The shape every rebuild must have, over many generated listings and sizes.
TEST(GridLayout, RowsAreJustifiedAndGapsAreSixPoints) {
    std::mt19937 random(15);
    std::uniform_real_distribution<float> aspect(0.3f, 4.0f);
    std::uniform_real_distribution<float> width(100, 3000);
    std::uniform_real_distribution<float> target(66, 1600);
    for (int round = 0; round < 300; ++round) {
        std::vector<float> aspects(random() % 120);
        for (float& a : aspects) a = random() % 17 == 0 ? 9.0f : aspect(random);
        const float w = width(random), t = target(random);
        const GridLayout layout = layout_of(aspects, w, t);
        SCOPED_TRACE(testing::Message() << "round " << round << " W " << w << " T " << t);

        ASSERT_EQ(layout.rects.size(), aspects.size());
        std::uint64_t expected_start = 0;
        for (std::size_t r = 0; r < layout.rows.size(); ++r) {
            const auto [start, end] = layout.rows[r];
            ASSERT_EQ(start, expected_start);
            ASSERT_LT(start, end);
            expected_start = end;
            const Rect& first = layout.rects[start];
            EXPECT_EQ(first.x0, 0);
            // Content coordinates grow large: allow a few units in the last place.
            const float slack = std::max(1e-3f, first.y1 * 5e-7f);
            if (r > 0) {
                EXPECT_NEAR(first.y0, layout.rects[layout.rows[r - 1].first].y1 + 6, slack);
            }
            for (std::uint64_t k = start + 1; k < end; ++k) {
                EXPECT_EQ(layout.rects[k].y0, first.y0);
                EXPECT_EQ(layout.rects[k].y1, first.y1);
                EXPECT_NEAR(layout.rects[k].x0, layout.rects[k - 1].x1 + 6, 1e-3);
            }
            const float right = layout.rects[end - 1].x1;
            if (r + 1 < layout.rows.size()) {
                EXPECT_NEAR(right, w, w * 1e-5f);
            } else {
                EXPECT_LE(right, w * (1 + 1e-5f));
                EXPECT_LE(first.height(), layout.target_height + slack);
            }
        }
        EXPECT_EQ(expected_start, aspects.size());
        if (!aspects.empty()) {
            EXPECT_FLOAT_EQ(layout.total_height, layout.rects.back().y1);
        }
    }
}

TEST(GridLayout, OutdatedOnlyWhenDirtyOrSizeChanged) {
    GridLayout layout = layout_of({1, 2, 3}, 800, 120);
    EXPECT_FALSE(layout_outdated(layout, 800, 120));
    EXPECT_TRUE(layout_outdated(layout, 801, 120));
    EXPECT_TRUE(layout_outdated(layout, 800, 121));
    EXPECT_TRUE(layout_outdated(layout, nan_value, 120));
    EXPECT_TRUE(layout_outdated(layout, 800, nan_value));
    layout.dirty = true;
    EXPECT_TRUE(layout_outdated(layout, 800, 120));
    EXPECT_TRUE(layout_outdated(GridLayout{}, 1, 1));
}

// Rows of 1000 points at target 100: three photos of 3.3 per row, one wide row, then one photo.
class Neighbours : public ::testing::Test {
protected:
    void SetUp() override {
        layout = layout_of({3.3f, 3.3f, 3.3f, 9.9f, 1, 1, 1, 1, 1, 1, 1, 1, 1.5f}, 1000, 100);
        ASSERT_EQ(layout.rows, (Rows{{0, 3}, {3, 4}, {4, 13}}));
    }
    GridLayout layout;
};

TEST_F(Neighbours, StepsToTheNearestCentre) {
    struct Case {
        std::size_t from;
        bool down;
        std::size_t to;
    };
    const Case cases[] = {
        {0, true, 3},   {2, true, 3},   // a row of one photo
        {3, false, 1},  {3, true, 8},   // from the wide photo's centre (500) to the middle of the rows
        {5, false, 3},  {12, false, 3},
        {4, true, 4},   {12, true, 12},  // the last row
        {0, false, 0},  {2, false, 2},   // up from the first row looks at the first row
        {13, true, 13}, {99, false, 99},  // not laid out
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_in_adjacent_row(layout, c.from, c.down), c.to) << c.from << (c.down ? " down" : " up");
    }
}

TEST_F(Neighbours, TiesGoLeftAndDirtyLayoutsDoNotMove) {
    // Two photos of the row below at the same distance from the centre of photo 1.
    GridLayout tie;
    tie.rects = {{0, 0, 100, 10}, {100, 0, 200, 10}, {0, 20, 140, 30}, {160, 20, 300, 30}};
    tie.rows = {{0, 2}, {2, 4}};
    EXPECT_EQ(nearest_in_adjacent_row(tie, 1, true), 2u);
    layout.dirty = true;
    EXPECT_EQ(nearest_in_adjacent_row(layout, 0, true), 0u);
}

TEST_F(Neighbours, VisibleRowsByBisection) {
    // Row tops: 0, 100 + 6 ≈ 106 (height 1000/9.9), then the last row.
    const float second_top = layout.rects[3].y0;
    const float second_bottom = layout.rects[3].y1;
    struct Case {
        float top, bottom;
        std::size_t first, end;
    };
    const Case cases[] = {
        {0, 50, 0, 1},
        {0, second_top, 0, 2},                   // a row whose top is the view's bottom counts
        {layout.rects[0].y1, second_top, 0, 2},  // and a row whose bottom is the view's top
        {layout.rects[0].y1 + 1, second_top - 1, 1, 1},  // only the gap is in view
        {second_top + 1, second_bottom - 1, 1, 2},
        {0, 10000, 0, 3},
        {10000, 20000, 3, 3},
    };
    for (const Case& c : cases) {
        const VisibleRows rows = visible_rows(layout, c.top, c.bottom);
        EXPECT_EQ(rows.first, c.first) << c.top << ".." << c.bottom;
        EXPECT_EQ(rows.end, c.end) << c.top << ".." << c.bottom;
    }
    EXPECT_EQ(visible_rows(GridLayout{}, 0, 100).end, 0u);
}

// The forced scroll offset of a grid frame.
class ScrollTarget : public ::testing::Test {
protected:
    void SetUp() override {
        photos = photos_of({1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f});
        build_grid_layout(layout, photos, std::vector<std::uint8_t>(photos.size(), 0), 400, 120);
        ASSERT_GT(layout.rows.size(), 3u);
    }
    Resume resume_at(std::size_t index, float fraction, fs::path folder = "/photos") const {
        return Resume{std::move(folder), photos[index].files[0], 0, fraction};
    }
    float row_point(std::size_t index, float fraction) const {
        return layout.rects[index].y0 + fraction * layout.rects[index].height();
    }

    std::vector<PhotoGroup> photos;
    GridLayout layout;
    const fs::path folder = "/photos";
};

TEST_F(ScrollTarget, PendingResumeSelectsThePhotoAndItsPlaceInEveryFrame) {
    const float fractions[][2] = {{0.25f, 0.25f}, {1.7f, 1}, {-3, 0}};
    for (const auto& [given, used] : fractions) {
        const Resume resume = resume_at(7, given);
        ScrollInputs in;
        in.pending_resume = &resume;
        in.resume_on_open = true;
        in.selected = 2;
        const ScrollDecision out = choose_scroll_target(layout, folder, photos, in);
        EXPECT_EQ(out.selected, 7u);
        ASSERT_TRUE(out.target);
        EXPECT_FLOAT_EQ(*out.target, row_point(7, used)) << given;
        EXPECT_TRUE(out.resume_held);  // again in the next frame, in whatever layout it has
        EXPECT_FALSE(out.resume_on_open);
    }
    // While a command is in flight it waits; for another folder it is let go and nothing moves.
    const Resume resume = resume_at(7, 0.5f);
    ScrollInputs busy;
    busy.pending_resume = &resume;
    busy.busy = true;
    busy.selected = 2;
    ScrollDecision out = choose_scroll_target(layout, folder, photos, busy);
    EXPECT_TRUE(out.resume_held);
    EXPECT_FALSE(out.target);
    EXPECT_EQ(out.selected, 2u);
    const Resume elsewhere = resume_at(7, 0.5f, "/elsewhere");
    ScrollInputs other;
    other.pending_resume = &elsewhere;
    other.selected = 2;
    out = choose_scroll_target(layout, folder, photos, other);
    EXPECT_EQ(out.selected, 2u);
    EXPECT_FALSE(out.target);
    EXPECT_FALSE(out.resume_held);
}

TEST_F(ScrollTarget, FirstIdleFrameAfterAnOpen) {
    ScrollInputs in;
    in.resume_on_open = true;
    in.busy = true;
    ScrollDecision out = choose_scroll_target(layout, folder, photos, in);
    EXPECT_TRUE(out.resume_on_open);  // waits while the open is in flight
    EXPECT_FALSE(out.target);

    // Without a place to restore, or with another folder's: the top.
    in.busy = false;
    in.selected = 3;
    out = choose_scroll_target(layout, folder, photos, in);
    EXPECT_FALSE(out.resume_on_open);
    EXPECT_EQ(out.target, 0.0f);
    EXPECT_EQ(out.selected, 3u);
    const Resume elsewhere = resume_at(5, 0.5f, "/elsewhere");
    in.pending_resume = &elsewhere;
    out = choose_scroll_target(layout, folder, photos, in);
    EXPECT_EQ(out.target, 0.0f);
    EXPECT_EQ(out.selected, 3u);
}

TEST_F(ScrollTarget, SelectedPhotoThenBenchmarkWin) {
    ScrollInputs in;
    in.scroll_to_selected = true;
    in.selected = 6;
    EXPECT_EQ(choose_scroll_target(layout, folder, photos, in).target, layout.rects[6].y0);
    in.selected = 40;
    EXPECT_EQ(choose_scroll_target(layout, folder, photos, in).target, 0.0f);
    // The resume point selects, then the selection is what is scrolled to.
    const Resume resume = resume_at(8, 0.5f);
    in.pending_resume = &resume;
    EXPECT_EQ(choose_scroll_target(layout, folder, photos, in).target, layout.rects[8].y0);
    in.benchmark_offset = 1234.5f;
    EXPECT_EQ(choose_scroll_target(layout, folder, photos, in).target, 1234.5f);
    EXPECT_FALSE(choose_scroll_target(layout, folder, photos, ScrollInputs{}).target);
}

}  // namespace
