/*
 * Draws a mouse symbol in a 34 by 46 design space, scaled separately in x and y to the rect. Its
 * outlines are cubic Bézier segments flattened into points. They are concave, so they are filled
 * through this file's own ear-clipping triangulation and then stroked. The right button mirrors
 * the left, and `inverted` swaps which side shows keep and which shows reject.
 */
#include "mouse_glyph.hpp"

#include <cmath>

#include <imgui_internal.h>

namespace tolvanex {

namespace {

constexpr float design_width = 34;
constexpr float design_height = 46;
constexpr float outline_width = 0.7f;

constexpr ImU32 body_fill = IM_COL32(28, 35, 44, 255);
constexpr ImU32 body_stroke = IM_COL32(139, 152, 165, 255);
constexpr ImU32 reject_colour = IM_COL32(248, 81, 73, 255);
constexpr ImU32 keep_colour = IM_COL32(63, 185, 80, 255);
constexpr ImU32 wheel_colour = IM_COL32(210, 153, 34, 255);
constexpr ImU32 divider_colour = IM_COL32(40, 48, 57, 255);

// Replaces only the alpha byte, keeping the colour's RGB.
ImU32 with_alpha(ImU32 colour, unsigned alpha) {
    return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

// Twice the signed area: positive for one winding, negative for the other.
float doubled_area(ImVec2 a, ImVec2 b, ImVec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// The winding sign makes the test work for either orientation. Points on an edge count as inside,
// so a corner lying on an ear's edge blocks that ear.
bool inside_triangle(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c, float winding) {
    return doubled_area(a, b, p) * winding >= 0 && doubled_area(b, c, p) * winding >= 0 &&
           doubled_area(c, a, p) * winding >= 0;
}

// Each segment starts where the last one ended. The curve's error is discarded, as `points`
// already holds the start.
std::vector<ImVec2> curves(ImVec2 start, std::initializer_list<std::array<ImVec2, 3>> segments) {
    std::vector<ImVec2> points{start};
    for (const auto& [c1, c2, end] : segments) (void)mouse_curve_to(points, c1, c2, end);
    return points;
}

// The ImGui painter fills only convex polygons: fill through our own triangles instead.
void fill_polygon(ImDrawList& painter, std::span<const ImVec2> polygon, ImU32 colour) {
    const auto triangles = triangulate(polygon);
    if (triangles.empty()) return;
    const ImVec2 uv = painter._Data->TexUvWhitePixel;
    painter.PrimReserve(static_cast<int>(triangles.size() * 3), static_cast<int>(polygon.size()));
    // Read after PrimReserve, which may start a new vertex range in the draw list; the triangle
    // indices are relative to this base.
    const auto base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
    for (const ImVec2 point : polygon) painter.PrimWriteVtx(point, uv, colour);
    for (const auto& triangle : triangles) {
        for (const std::uint32_t index : triangle) painter.PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
    }
}

}  // namespace

// Flattens the cubic from the last point into 10 new points. t runs 0.1..0.9 through the Bernstein
// weights (at t 0.5 these are 0.125, 0.375, 0.375 and 0.125), and the tenth point is `end` itself,
// so chained curves join exactly.
std::expected<void, std::string> mouse_curve_to(std::vector<ImVec2>& points, ImVec2 c1, ImVec2 c2, ImVec2 end) {
    // With no start point nothing is added.
    if (points.empty()) return std::unexpected(std::string("Curve starts on the outline"));
    const ImVec2 p0 = points.back();
    for (int i = 1; i <= 10; ++i) {
        if (i == 10) {
            points.push_back(end);
            break;
        }
        const float t = static_cast<float>(i) / 10;
        const float u = 1 - t;
        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        points.emplace_back(a * p0.x + b * c1.x + c * c2.x + d * end.x, a * p0.y + b * c1.y + c * c2.y + d * end.y);
    }
    return {};
}

MouseOutlines mouse_outlines() {
    MouseOutlines outlines;
    // Six segments from the top centre (17,1) around the left side, the bottom and the right side
    // back to (17,1). That makes 61 points, the last repeating the first.
    outlines.body = curves({17, 1}, {{{{8, 1}, {2, 6}, {2, 14}}},
                                     {{{1, 19}, {1, 23}, {1, 29}}},
                                     {{{1, 40}, {8, 45}, {17, 45}}},
                                     {{{26, 45}, {33, 40}, {33, 29}}},
                                     {{{33, 23}, {33, 19}, {32, 14}}},
                                     {{{32, 6}, {26, 1}, {17, 1}}}});
    // The left button runs from (15.5,3) around to (15.5,23), 31 points; it is left open, and the
    // fill and the closed polyline join the ends.
    outlines.left = curves({15.5f, 3}, {{{{8, 3}, {4, 7}, {4, 14}}},
                                         {{{3.5f, 17}, {3, 19}, {3, 21}}},
                                         {{{6, 23}, {12, 24}, {15.5f, 23}}}});
    outlines.right.reserve(outlines.left.size());
    // Mirrored about x = 17, as x becomes 34 - x; this reverses the winding, which triangulate
    // detects from the area's sign.
    for (const ImVec2 point : outlines.left) outlines.right.emplace_back(design_width - point.x, point.y);
    return outlines;
}

// Returns index triples into `polygon`. Fewer than three points give none. The shoelace sum's sign
// sets the winding that every convexity test below is multiplied by.
std::vector<std::array<std::uint32_t, 3>> triangulate(std::span<const ImVec2> polygon) {
    std::vector<std::array<std::uint32_t, 3>> triangles;
    if (polygon.size() < 3) return triangles;
    float area = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const ImVec2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.y - b.x * a.y;
    }
    const float winding = area >= 0 ? 1.0f : -1.0f;

    // Ear clipping: cut off a convex corner whose triangle holds no other corner, until three are left.
    std::vector<std::uint32_t> left(polygon.size());
    for (std::uint32_t i = 0; i < left.size(); ++i) left[i] = i;
    std::size_t failures = 0;
    std::size_t at = 0;
    // failures counts corners tried since the last ear. A full round without one (a degenerate or
    // self-crossing outline) stops the loop, leaving that part unfilled.
    while (left.size() > 3 && failures < left.size()) {
        const std::size_t n = left.size();
        const std::uint32_t ia = left[(at + n - 1) % n], ib = left[at % n], ic = left[(at + 1) % n];
        const ImVec2 a = polygon[ia], b = polygon[ib], c = polygon[ic];
        // Only a strictly convex corner can be an ear; a collinear corner is skipped.
        bool ear = doubled_area(a, b, c) * winding > 0;
        for (std::size_t k = 0; ear && k < n; ++k) {
            const std::uint32_t other = left[k];
            if (other != ia && other != ib && other != ic && inside_triangle(polygon[other], a, b, c, winding)) ear = false;
        }
        if (ear) {
            triangles.push_back({ia, ib, ic});
            // After the erase, `at` points to the corner that followed the cut one.
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(at % n));
            failures = 0;
        } else {
            ++at;
            ++failures;
        }
        at %= left.size();
    }
    // The last three corners form the final triangle; if the loop stopped with more left, they are
    // not filled.
    if (left.size() == 3) triangles.push_back({left[0], left[1], left[2]});
    return triangles;
}

void paint_mouse_glyph(ImDrawList& painter, const Rect& rect, bool inverted) {
    // Separate x and y scales, so the glyph stretches to the rect's aspect.
    const float sx = rect.width() / design_width;
    const float sy = rect.height() / design_height;
    const auto place = [&](std::vector<ImVec2> points) {
        for (ImVec2& point : points) point = ImVec2(rect.x0 + point.x * sx, rect.y0 + point.y * sy);
        return points;
    };
    const MouseOutlines outlines = mouse_outlines();

    // The body's last point repeats its first; the fill takes the corners once.
    const auto body = place(outlines.body);
    // The body has 61 points and 60 corners; passing the repeat would add a zero-length edge to
    // both the fill and the outline.
    const std::span<const ImVec2> body_corners(body.data(), body.size() - 1);
    fill_polygon(painter, body_corners, body_fill);
    painter.AddPolyline(body_corners.data(), static_cast<int>(body_corners.size()), body_stroke, ImDrawFlags_Closed,
                        outline_width);

    const ImU32 left_colour = inverted ? keep_colour : reject_colour;
    const ImU32 right_colour = inverted ? reject_colour : keep_colour;
    // Each button is filled at alpha 115 of 255 and outlined opaque in the same colour.
    for (const auto& [outline, colour] : {std::pair{&outlines.left, left_colour}, std::pair{&outlines.right, right_colour}}) {
        const auto button = place(*outline);
        fill_polygon(painter, button, with_alpha(colour, 115));
        painter.AddPolyline(button.data(), static_cast<int>(button.size()), colour, ImDrawFlags_Closed, outline_width);
    }

    // The wheel is a 2.4 by 9 design-unit bar near the top, and a short divider line lies below it
    // between the buttons.
    const auto wheel = place({{15.8f, 9}, {18.2f, 18}});
    painter.AddRectFilled(wheel[0], wheel[1], wheel_colour, 1);
    const auto divider = place({{17, 26}, {17, 32}});
    painter.PathLineTo(divider[0]);
    painter.PathLineTo(divider[1]);
    painter.PathStroke(divider_colour, ImDrawFlags_None, outline_width);
}

}  // namespace tolvanex
