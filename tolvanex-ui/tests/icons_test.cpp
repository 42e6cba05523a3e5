/*
 * Tests vector painting of the toolbar icons and the mouse glyph. A headless ImGui frame is
 * opened, and the vertices each paint call adds to the foreground draw list are captured. Shapes
 * are compared position by position across boxes and modes. The mouse glyph's Bézier flattening
 * and the triangulation of its non-convex outlines are checked separately through areas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "icons.hpp"
#include "mouse_glyph.hpp"

using namespace tolvanex;

namespace {

// An ImGui context with a built font atlas and no window: enough to paint into a draw list.
class Painting : public ::testing::Test {
protected:
    // NewFrame needs a built font atlas, a display size and a positive time step. IniFilename is
    // cleared so that no settings file is written.
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 1000);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::NewFrame();
    }
    void TearDown() override {
        // Closes the frame opened in SetUp before the context is destroyed.
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }

    // The vertices that `paint` adds to a draw list.
    template <class Paint>
    static std::vector<ImDrawVert> painted(Paint&& paint) {
        // The draw list is shared by every call in a test, so only vertices added after `before`
        // belong to this paint.
        ImDrawList& list = *ImGui::GetForegroundDrawList();
        const int before = list.VtxBuffer.Size;
        paint(list);
        return std::vector<ImDrawVert>(list.VtxBuffer.Data + before, list.VtxBuffer.Data + list.VtxBuffer.Size);
    }

    // Compares vertex by vertex in order, with a shifted by `shift`: positions within 1e-3 and
    // colours exactly equal.
    static bool same_shape(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b, ImVec2 shift) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::abs(a[i].pos.x + shift.x - b[i].pos.x) > 1e-3f || std::abs(a[i].pos.y + shift.y - b[i].pos.y) > 1e-3f ||
                a[i].col != b[i].col) {
                return false;
            }
        }
        return true;
    }

private:
    ImGuiContext* context_ = nullptr;
};

TEST_F(Painting, IconsKeepTheirSizeAboutTheCentreAndUseOneColour) {
    constexpr ImU32 colour = IM_COL32(88, 166, 255, 255);
    std::vector<std::vector<ImDrawVert>> shapes;
    for (int i = 0; i < icon_count; ++i) {
        const Icon icon = static_cast<Icon>(i);
        // The boxes are 28 and 64 points wide, centred on (50, 50) and (300, 200). Equal vertices
        // shifted by (250, 150) show the icon ignores the box size.
        const auto small = painted([&](ImDrawList& list) { paint_icon(list, Rect{36, 36, 64, 64}, icon, colour); });
        const auto large = painted([&](ImDrawList& list) { paint_icon(list, Rect{268, 168, 332, 232}, icon, colour); });
        ASSERT_FALSE(small.empty()) << i;
        EXPECT_TRUE(same_shape(small, large, ImVec2(250, 150))) << i;
        for (const ImDrawVert& vertex : small) {
            // 11 points and the widest stroke's half width with its anti-aliased fringe.
            EXPECT_LE(std::abs(vertex.pos.x - 50), 11 + 2.5f) << i;
            EXPECT_LE(std::abs(vertex.pos.y - 50), 11 + 2.5f) << i;
            // OR-ing the alpha mask forces alpha to 255, so only RGB is compared against the
            // opaque colour.
            EXPECT_EQ(vertex.col | IM_COL32_A_MASK, colour) << i;  // the fringe differs in alpha only
        }
        // Each icon is checked against every earlier one, so no two icons paint the same vertices.
        for (std::size_t j = 0; j < shapes.size(); ++j) EXPECT_FALSE(same_shape(shapes[j], small, ImVec2(0, 0))) << j << " " << i;
        shapes.push_back(small);
    }
}

TEST_F(Painting, RotateArcIsOpenOnTheRight) {
    // A zero-size box at the origin centres the icon on (0, 0), so atan2 and hypot give each
    // vertex's angle and radius about the centre.
    const auto arc = painted([](ImDrawList& list) { paint_icon(list, Rect{0, 0, 0, 0}, Icon::rotate, IM_COL32_WHITE); });
    // No stroke crosses the right-hand gap between the arc's ends (-31.5 to +42 degrees, less the
    // strokes' half widths and fringes) beyond the inner rectangle.
    for (const ImDrawVert& vertex : arc) {
        const float angle = std::atan2(vertex.pos.y, vertex.pos.x);
        const float radius = std::hypot(vertex.pos.x, vertex.pos.y);
        // Between -0.2 and 0.45 rad (about -11.5° to 25.8°, y pointing down) no vertex may lie
        // beyond radius 8.
        if (radius > 8 && angle > -0.2f && angle < 0.45f) ADD_FAILURE() << vertex.pos.x << "," << vertex.pos.y;
    }
}

TEST(MouseCurve, TenPointsEndingExactlyOnTheEnd) {
    std::vector<ImVec2> points{{17, 1}};
    // The start (17, 1) is already in the vector; the call appends 10 points, the last exactly on
    // the end (2, 14).
    ASSERT_TRUE(mouse_curve_to(points, {8, 1}, {2, 6}, {2, 14}));
    ASSERT_EQ(points.size(), 11u);
    EXPECT_EQ(points.front().x, 17);
    EXPECT_EQ(points.back().x, 2);
    EXPECT_EQ(points.back().y, 14);
    // t = 0.5: (P0 + 3 c1 + 3 c2 + end) / 8
    EXPECT_FLOAT_EQ(points[5].x, (17 + 24 + 6 + 2) / 8.0f);
    EXPECT_FLOAT_EQ(points[5].y, (1 + 3 + 18 + 14) / 8.0f);

    std::vector<ImVec2> empty;
    // With no start point the call fails and leaves the vector empty.
    const auto result = mouse_curve_to(empty, {0, 0}, {1, 1}, {2, 2});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Curve starts on the outline");
    EXPECT_TRUE(empty.empty());
}

// Shoelace formula, with the index wrapping to 0 to close the ring; the sign gives the winding, so
// opposite windings have opposite signs.
float polygon_area(const std::vector<ImVec2>& points) {
    float area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ImVec2 a = points[i], b = points[(i + 1) % points.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2;
}

TEST(MouseGlyph, OutlinesAndTheirTriangles) {
    MouseOutlines outlines = mouse_outlines();
    ASSERT_EQ(outlines.body.size(), 61u);
    // The body repeats its first point at the end and is popped before triangulating, leaving an
    // open ring of 60.
    EXPECT_EQ(outlines.body.back().x, outlines.body.front().x);
    EXPECT_EQ(outlines.body.back().y, outlines.body.front().y);
    ASSERT_EQ(outlines.left.size(), 31u);
    ASSERT_EQ(outlines.right.size(), 31u);
    EXPECT_EQ(outlines.left.back().x, 15.5f);
    EXPECT_EQ(outlines.left.back().y, 23);
    // Mirrored about x = 17, half the 34-wide design box: 34 − 4 = 30.
    EXPECT_EQ(outlines.right[10].x, 30);  // (4, 14) mirrored
    outlines.body.pop_back();

    // The outlines are not convex; the triangles must cover each one exactly once.
    std::vector<ImVec2> notch{{0, 0}, {10, 0}, {10, 10}, {5, 3}, {0, 10}};
    for (const std::vector<ImVec2>* polygon : {&outlines.body, &outlines.left, &outlines.right, &notch}) {
        const auto triangles = triangulate(*polygon);
        // An n-gon gives n − 2 triangles. Each triangle winds the same way as the polygon, and
        // together they sum to its area within 1e-4 relative.
        EXPECT_EQ(triangles.size(), polygon->size() - 2);
        const float area = polygon_area(*polygon);
        float sum = 0;
        for (const auto& [a, b, c] : triangles) {
            const float part = polygon_area(std::vector<ImVec2>{(*polygon)[a], (*polygon)[b], (*polygon)[c]});
            EXPECT_GT(part * area, 0) << "a triangle turned the other way";
            sum += part;
        }
        EXPECT_NEAR(sum, area, std::abs(area) * 1e-4f);
    }
}

TEST_F(Painting, GlyphStretchesCoordinatesButNotStrokes) {
    // A 34×46 box at the origin reproduces the design coordinates; a 17×23 box at (100, 200)
    // halves them.
    const auto design = painted([](ImDrawList& list) { paint_mouse_glyph(list, Rect{0, 0, 34, 46}, false); });
    const auto half = painted([](ImDrawList& list) { paint_mouse_glyph(list, Rect{100, 200, 117, 223}, false); });
    const MouseOutlines outlines = mouse_outlines();
    // The body's fill comes first: its corners as designed, and halved in the small box.
    ASSERT_GT(design.size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) {
        EXPECT_EQ(design[i].pos.x, outlines.body[i].x);
        EXPECT_EQ(design[i].pos.y, outlines.body[i].y);
        EXPECT_FLOAT_EQ(half[i].pos.x, 100 + outlines.body[i].x / 2);
        EXPECT_FLOAT_EQ(half[i].pos.y, 200 + outlines.body[i].y / 2);
    }
    // The 0.7-point outline right after the fill keeps its width: its inner and outer edges lie
    // about as far from the outline in both sizes.
    ASSERT_GT(half.size(), 61u);
    // Vertices 60 and 61 straddle the stroke; equal distances in both sizes mean the stroke width
    // is not scaled with the box.
    const float wide = std::hypot(design[60].pos.x - design[61].pos.x, design[60].pos.y - design[61].pos.y);
    const float narrow = std::hypot(half[60].pos.x - half[61].pos.x, half[60].pos.y - half[61].pos.y);
    EXPECT_NEAR(wide, narrow, 1e-3);
}

TEST_F(Painting, InvertedSwapsOnlyTheButtonColours) {
    // Both modes are painted in the same box, so only colours may differ.
    const auto normal = painted([](ImDrawList& list) { paint_mouse_glyph(list, Rect{0, 0, 68, 92}, false); });
    const auto inverted = painted([](ImDrawList& list) { paint_mouse_glyph(list, Rect{0, 0, 68, 92}, true); });
    ASSERT_EQ(normal.size(), inverted.size());
    // The constants carry alpha 0 to match colours with their alpha masked off.
    constexpr ImU32 red = IM_COL32(248, 81, 73, 0), green = IM_COL32(63, 185, 80, 0);
    int swapped = 0;
    for (std::size_t i = 0; i < normal.size(); ++i) {
        EXPECT_EQ(normal[i].pos.x, inverted[i].pos.x);
        EXPECT_EQ(normal[i].pos.y, inverted[i].pos.y);
        if (normal[i].col == inverted[i].col) continue;
        const ImU32 a = normal[i].col & ~IM_COL32_A_MASK, b = inverted[i].col & ~IM_COL32_A_MASK;
        // Every vertex whose colour differs trades red for green or green for red.
        EXPECT_TRUE((a == red && b == green) || (a == green && b == red));
        ++swapped;
    }
    // Requiring over 100 swapped vertices shows that whole button fills changed, not a stray
    // vertex.
    EXPECT_GT(swapped, 100);
}

}  // namespace
