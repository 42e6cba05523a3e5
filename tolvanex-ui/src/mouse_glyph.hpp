#pragma once
// The two-button mouse that shows which button keeps and which rejects: designed in a box of
// 34 x 46 units and stretched over the caller's rectangle (stroke widths are not stretched).
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "geometry.hpp"

namespace tolvanex {

// Appends ten points of the cubic Bezier curve from the list's last point over `c1` and `c2` to
// `end` (which is appended exactly; the start is not repeated). Fails on an empty list.
std::expected<void, std::string> mouse_curve_to(std::vector<ImVec2>& points, ImVec2 c1, ImVec2 c2, ImVec2 end);

// The closed outlines of the glyph, in design units.
struct MouseOutlines {
    std::vector<ImVec2> body;   // 61 points, the last one repeats the first
    std::vector<ImVec2> left;   // 31 points, closed by a straight edge back to the first
    std::vector<ImVec2> right;  // the left button mirrored
};
MouseOutlines mouse_outlines();

// Triangles (indices into `polygon`) that fill a simple polygon, convex or not, given once
// around without repeating its first point.
std::vector<std::array<std::uint32_t, 3>> triangulate(std::span<const ImVec2> polygon);

// Paints the glyph over `rect`: the rejecting button red and the keeping one green, the left
// button rejecting unless `inverted`.
void paint_mouse_glyph(ImDrawList& painter, const Rect& rect, bool inverted);

}  // namespace tolvanex
