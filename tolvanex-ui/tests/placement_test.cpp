/*
 * Table-driven tests of window placement. place_window turns a saved position and size in points
 * into a pixel placement, clamped into the work area of the monitor nearest the saved position.
 * update_window_record keeps the saved record in step with the live window. minimum_inner_size
 * gives the least inner size that the same clamping allows. Sizes scale by DPI / 96 with 96 as the
 * floor, 40 points of height stay free in the work area, and input that is not finite or has no
 * monitor gives no placement.
 */
#include "placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace tolvanex;

namespace {

// Builds a monitor from its full bounds and its work area, both given as left, top, right, bottom
// pixels; the default 96 DPI means one pixel per point.
MonitorArea monitor(PixelRect bounds, PixelRect work, float dpi = 96.0f) { return MonitorArea{bounds, work, dpi}; }

// A 1920 x 1080 monitor whose work area stops 40 pixels short of the bottom, so placements on it
// have 1040 pixels of height to work with.
const MonitorArea full_hd = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});

}  // namespace

TEST(PlaceWindow, ClampsSizeAndPositionIntoTheNearestWorkArea) {
    // Both non-finite values make place_window give no placement at all, not a clamped one.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each case holds a saved position and size in points, the monitors present, and the expected
    // pixel placement or nullopt. Worked edge case: a 1000 x 700 window saved at 1800, 1000 on
    // full_hd ends at x = 1920 - 1000 = 920 and y = 1040 - 700 - 40 = 300.
    const struct {
        const char* name;
        SavedPlacement saved;
        std::vector<MonitorArea> monitors;
        std::optional<WindowPlacement> expected;
    } cases[] = {
        {"a normal record is kept", {100, 50, 1240, 820}, {full_hd}, WindowPlacement{100, 50, 1240, 820}},
        {"too small grows to the minimum", {100, 50, 300, 200}, {full_hd}, WindowPlacement{100, 50, 820, 560}},
        {"too large shrinks to the work area, less 40 points of height", {0, 0, 5000, 5000}, {full_hd},
         WindowPlacement{0, 0, 1920, 1000}},
        {"at 144 DPI points become 1.5 pixels", {0, 0, 1240, 820},
         {monitor({0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 144.0f)}, WindowPlacement{0, 0, 1860, 1230}},
        {"a DPI below 96 counts as 96", {10, 10, 1000, 700}, {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 72.0f)},
         WindowPlacement{10, 10, 1000, 700}},
        {"right and bottom edges stay inside, 40 points kept for the title bar", {1800, 1000, 1000, 700}, {full_hd},
         WindowPlacement{920, 300, 1000, 700}},
        {"a detached monitor's position goes to the nearest one", {5000, -3000, 1000, 700},
         {full_hd, monitor({1920, 0, 3840, 1080}, {1920, 30, 3840, 1080})}, WindowPlacement{2840, 30, 1000, 700}},
        {"the nearest monitor is the one holding the point", {-1500, 200, 1000, 700},
         {full_hd, monitor({-1920, 0, 0, 1200}, {-1920, 0, 0, 1200})}, WindowPlacement{-1500, 200, 1000, 700}},
        {"a narrow work area wins over the minimum width", {0, 0, 1000, 700},
         {monitor({0, 0, 640, 1080}, {0, 0, 640, 1080})}, WindowPlacement{0, 0, 640, 700}},
        {"a low work area wins over the minimum height, never below 100 points", {0, 0, 1000, 700},
         {monitor({0, 0, 1920, 100}, {0, 0, 1920, 100})}, WindowPlacement{0, 0, 1000, 100}},
        {"huge coordinates saturate and still land inside", {3e10f, -3e10f, 1000, 700}, {full_hd},
         WindowPlacement{920, 0, 1000, 700}},
        {"halves round away from zero", {10.5f, 20.49f, 900.5f, 600.5f}, {full_hd},
         WindowPlacement{11, 20, 901, 601}},
        {"NaN leaves the window alone", {nan, 0, 1000, 700}, {full_hd}, std::nullopt},
        {"infinity leaves the window alone", {0, 0, inf, 700}, {full_hd}, std::nullopt},
        {"without monitors nothing moves", {0, 0, 1000, 700}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = place_window(c.saved, c.monitors);
        // Presence is compared first, so c.expected is only dereferenced when it holds a value.
        ASSERT_EQ(placed.has_value(), c.expected.has_value());
        if (!placed) continue;
        EXPECT_EQ(placed->x, c.expected->x);
        EXPECT_EQ(placed->y, c.expected->y);
        EXPECT_EQ(placed->inner_width, c.expected->inner_width);
        EXPECT_EQ(placed->inner_height, c.expected->inner_height);
    }
}

// Inner and outer are corner-to-corner rectangles: inner spans 1240 x 820 and outer starts at 100,
// 100. The expectations show that the record takes the outer top-left multiplied by the scale (100
// x 1.5 = 150) and the inner size unscaled. This happens only while the window is neither
// minimized, maximized nor full screen.
TEST(WindowRecord, FollowsTheNormalWindowOnly) {
    // A record from an earlier frame: position 5, 6, size 900 x 600, not maximized.
    const Window earlier{{5, 6}, {900, 600}, false};
    const Rect inner{110, 130, 1350, 950};
    const Rect outer{100, 100, 1360, 960};
    // The three flags after the rectangles are, in the order the case names show, minimized,
    // maximized and full screen. The longer initializer in the settling case sets further fields
    // after them.
    const struct {
        const char* name;
        std::optional<Window> before;
        ViewportInfo viewport;
        float scale;
        std::optional<Window> after;
    } cases[] = {
        {"normal: outer corner in pixels, inner size in points", earlier, {inner, outer, false, false, false}, 1.5f,
         Window{{150, 150}, {1240, 820}, false}},
        {"states not reported count as normal", std::nullopt, {inner, outer, {}, {}, {}}, 1.0f,
         Window{{100, 100}, {1240, 820}, false}},
        {"maximized keeps the last normal geometry", earlier, {inner, outer, false, true, false}, 1.0f,
         Window{{5, 6}, {900, 600}, true}},
        {"maximized before any record records nothing", std::nullopt, {inner, outer, false, true, false}, 1.0f,
         std::nullopt},
        {"minimized changes nothing", earlier, {inner, outer, true, false, false}, 1.0f, earlier},
        {"full screen changes nothing", earlier, {inner, outer, false, false, true}, 1.0f, earlier},
        {"settling after full screen changes nothing", earlier,
         {inner, outer, false, false, false, true, 1.0f, true}, 1.0f, earlier},
        {"without the outer rectangle nothing changes", earlier, {inner, std::nullopt, false, false, false}, 1.0f,
         earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // update_window_record changes the record in place, so each case starts from its own copy
        // of the before state.
        std::optional<Window> record = c.before;
        update_window_record(record, c.viewport, c.scale);
        EXPECT_EQ(record, c.after);
    }
}

// default_placement(x, y) is placed like any saved record. On an 820 x 560 work area the 820-point
// minimum width fits exactly and the height becomes 560 - 40 = 520. On full_hd the default 1240 x
// 820 stays where it was put.
TEST(PlaceWindow, TheDefaultSizeFitsASmallWorkArea) {
    // An 820 x 560 screen: the first start's window is as wide as the screen and 40 points lower.
    const MonitorArea small = monitor({0, 0, 820, 560}, {0, 0, 820, 560});
    EXPECT_EQ(place_window(default_placement(0, 0), {{small}}), (WindowPlacement{0, 0, 820, 520}));
    // Where the window system put it beyond the edge, it comes back inside.
    EXPECT_EQ(place_window(default_placement(300, 200), {{small}}), (WindowPlacement{0, 0, 820, 520}));
    // On a large screen the default stays as it is.
    EXPECT_EQ(place_window(default_placement(40, 30), {{full_hd}}), (WindowPlacement{40, 30, 1240, 820}));
}

// A window manager keeps the window at least at its minimum size: where the minimum is more than
// the work area holds, it shrinks to the limits of the placement, so that the window still fits.
TEST(PlaceWindow, TheMinimumSizeKeepsWithinTheWorkArea) {
    // 192 DPI doubles points, so the 820 x 560 minimum would be 1640 x 1120 pixels. It is cut to
    // the 1280-pixel width and to 1024 - 2 x 40 = 944 pixels of height.
    const MonitorArea at_two = monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 192.0f);
    // At 96 DPI a 280-pixel work area leaves 280 - 40 = 240 pixels, still above the 100-point
    // floor, so the minimum height is 240.
    const MonitorArea low = monitor({1920, 0, 3200, 600}, {1920, 0, 3200, 280});
    // Lies beside full_hd; the point 3300, 100 falls on it, so in the nearest-monitor case its
    // doubled scale decides the minimum.
    const MonitorArea at_two_beside = monitor({1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 192.0f);
    const struct {
        const char* name;
        std::vector<MonitorArea> monitors;
        std::int32_t x, y;
        std::optional<PixelSize> least;
    } cases[] = {
        {"a large screen keeps 820 x 560 points", {full_hd}, 10, 10, PixelSize{820, 560}},
        {"2 pixels per point on 1280 x 1024", {at_two}, 0, 0, PixelSize{1280, 944}},
        {"a low work area, but never below 100 points", {full_hd, low}, 2000, 10, PixelSize{820, 240}},
        {"the nearest monitor decides", {full_hd, at_two_beside}, 3300, 100, PixelSize{1280, 944}},
        {"no monitors", {}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // minimum_inner_size uses the monitor nearest x, y, and gives nullopt when there are no
        // monitors.
        EXPECT_EQ(minimum_inner_size(c.monitors, c.x, c.y), c.least);
        // The default size placed there is never below it.
        if (const auto placed = place_window(default_placement(c.x, c.y), c.monitors); placed && c.least) {
            EXPECT_GE(placed->inner_width, c.least->width);
            EXPECT_GE(placed->inner_height, c.least->height);
        }
    }
}
